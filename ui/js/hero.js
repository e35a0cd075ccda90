// The hero shown in the sidebar footer.

export function showHero() {}
