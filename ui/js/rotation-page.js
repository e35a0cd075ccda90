// The Rotation page: mode toggle, Load/Save Config buttons, and the rule list.

export function initRotationPage() {}

// Marks Edit AOE or Edit ST after the current mode.
export function markModeButtons() {}
