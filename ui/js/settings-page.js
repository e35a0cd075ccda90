// The Settings page: global hotkeys and pause keys, UI behaviour, and their save.

export function initSettingsPage() {}

// Takes the hotkey and UI fields of a get_settings answer into the page state
// and redraws the Settings, Burst and Cooldowns pages' controls.
export function takeUiSettings(settings) {}
