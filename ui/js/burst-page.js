// The Burst page: the burst hotkey and the ordered burst sequence.

export function initBurstPage() {}
