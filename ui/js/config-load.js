// Loading a configuration by name or id, one load at a time.

export async function loadConfiguration(name) {}
