// The pure parts of the settings dialog: its sections, the page-size choices and the licence list.

export const SECTIONS = [
  { name: 'General', icon: 'sliders', description: 'How Vennart starts and remembers things.' },
  { name: 'Appearance', icon: 'sun', description: 'Paper by day, ink by night.' },
  { name: 'Editor & data', icon: 'code', description: 'How queries and cells behave.' },
  { name: 'Privacy', icon: 'lock', description: 'No account, no telemetry. What stays on this computer.' },
  { name: 'About', icon: 'info', description: null },
  { name: 'Shortcuts', icon: 'sparkle', description: 'Everything works with the mouse too.' },
] as const;

export type SectionName = (typeof SECTIONS)[number]['name'];
export type Page = SectionName | 'Licenses';

/** The section a request names; anything else, Licenses included, opens General. */
export function initialSection(requested: string | null | undefined): SectionName {
  return SECTIONS.find((s) => s.name === requested)?.name ?? 'General';
}

/** 25, 50, 100, 500 and the current page size, without duplicates, in ascending order. */
export function pageSizeOptions(current: number): number[] {
  return [...new Set([25, 50, 100, 500, current])].sort((a, b) => a - b);
}

/** The typed seconds: blank or not a number keeps the current value, a number is rounded into 5..600. */
export function takeClearSeconds(draft: string, current: number): number {
  const text = draft.trim();
  if (text === '') return current;
  const n = Number(text);
  if (!Number.isFinite(n)) return current;
  return Math.min(600, Math.max(5, Math.round(n)));
}

export interface LicenceEntry {
  ecosystem: string;
  name: string;
  version: string;
  license: string;
  label?: string;
}

export interface LicenceFile {
  generatedBy: string;
  featured: LicenceEntry[];
  dependencies: LicenceEntry[];
}

/** Fonts carry this in place of a version and are listed among the featured entries only. */
export const FONT_VERSION_MARK = 'font';

export interface LicenceRow {
  project: string;
  license: string;
}

/** Featured entries by label, then every versioned dependency; only those containing the search text. */
export function licenceRows(file: LicenceFile, search: string): LicenceRow[] {
  const rows = [
    ...file.featured.map((e) => ({ project: e.label ?? e.name, license: e.license })),
    ...file.dependencies
      .filter((e) => e.version && e.version !== FONT_VERSION_MARK)
      .map((e) => ({ project: `${e.name} ${e.version}`, license: e.license })),
  ];
  const wanted = search.toLowerCase();
  return rows.filter((r) => r.project.toLowerCase().includes(wanted));
}
