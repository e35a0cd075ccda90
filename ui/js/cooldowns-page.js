// The Cooldowns page: the Cooldown Holder block and the Protected Cooldowns list.

export function initCooldownsPage() {}
