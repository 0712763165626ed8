// Writes /dependency-licenses.json at build time: every npm package whose code, styles or fonts end up in
// the bundle, with the version and licence its installed package.json declares, and the few projects the
// About page names first.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Plugin } from 'vite';

interface Entry {
  ecosystem: string;
  name: string;
  version: string;
  license: string;
  label?: string;
}

// Fonts carry this in place of a version: the settings dialog lists them among the featured entries.
const FONT_VERSION_MARK = 'font';

const FEATURED: { name: string; label: string }[] = [
  { name: 'react', label: 'React' },
  { name: '@codemirror/view', label: 'CodeMirror' },
  { name: '@radix-ui/react-dialog', label: 'Radix UI Dialog' },
  { name: 'zustand', label: 'zustand' },
  { name: 'tailwindcss', label: 'Tailwind CSS' },
  { name: '@tanstack/react-virtual', label: 'TanStack Virtual' },
  { name: '@dagrejs/dagre', label: 'dagre' },
  { name: '@fontsource/figtree', label: 'Figtree font' },
  { name: '@fontsource/jetbrains-mono', label: 'JetBrains Mono font' },
];

// The style sheet pulls these in through CSS, which the module graph does not always show.
const ALWAYS_SHIPPED = ['tailwindcss', '@fontsource/figtree', '@fontsource/jetbrains-mono'];

/** The package a file inside node_modules belongs to (the innermost one), or null. */
export function packageOf(path: string): string | null {
  const parts = path.replace(/\\/g, '/').split('/');
  const at = parts.lastIndexOf('node_modules');
  if (at < 0 || at + 1 >= parts.length) return null;
  const first = parts[at + 1];
  if (first.startsWith('@')) return at + 2 < parts.length ? `${first}/${parts[at + 2]}` : null;
  return first;
}

function licenceText(manifest: Record<string, unknown>): string {
  const license = manifest.license;
  if (typeof license === 'string' && license !== '') return license;
  if (license && typeof license === 'object' && typeof (license as { type?: unknown }).type === 'string') {
    return (license as { type: string }).type;
  }
  const licenses = manifest.licenses;
  if (Array.isArray(licenses))
    return licenses
      .map((l) => (l as { type?: string }).type ?? '')
      .filter(Boolean)
      .join(' OR ');
  return 'UNKNOWN';
}

export function dependencyLicenses(root: string): Plugin {
  const readManifest = (name: string): Record<string, unknown> =>
    JSON.parse(readFileSync(join(root, 'node_modules', name, 'package.json'), 'utf8')) as Record<string, unknown>;
  const entryOf = (name: string): Entry => {
    const manifest = readManifest(name);
    const font = name.startsWith('@fontsource/');
    return {
      ecosystem: font ? 'font' : 'npm',
      name,
      version: font ? FONT_VERSION_MARK : String(manifest.version ?? ''),
      license: licenceText(manifest),
    };
  };
  return {
    name: 'dependency-licenses',
    apply: 'build',
    generateBundle(_options, bundle) {
      const names = new Set<string>(ALWAYS_SHIPPED);
      const paths: string[] = [...this.getModuleIds()];
      for (const output of Object.values(bundle)) {
        if (output.type === 'chunk') paths.push(...Object.keys(output.modules));
        else paths.push(...(output.originalFileNames ?? []));
      }
      for (const path of paths) {
        const name = packageOf(path);
        if (name) names.add(name);
      }
      const dependencies = [...names].sort().map(entryOf);
      const featured = FEATURED.map(({ name, label }) => {
        const entry = entryOf(name);
        return { ...entry, label: entry.version === FONT_VERSION_MARK ? label : `${label} ${entry.version}` };
      });
      this.emitFile({
        type: 'asset',
        fileName: 'dependency-licenses.json',
        source: `${JSON.stringify({ generatedBy: 'vennart build (installed npm packages)', featured, dependencies }, null, 2)}\n`,
      });
    },
  };
}
