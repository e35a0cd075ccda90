// The rule list of the Rotation page.

export function drawRules() {}
