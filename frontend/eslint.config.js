// The front end's lint: TypeScript's recommended rules, the rules of hooks, and the folder layers
// (no import cycle between files or folders).
import js from '@eslint/js';
import tseslint from 'typescript-eslint';
import reactHooks from 'eslint-plugin-react-hooks';
import { importX } from 'eslint-plugin-import-x';
import { readdirSync } from 'node:fs';
import { folderLayers, layerOrder } from './layers.js';

layerOrder(folderLayers);
const folders = readdirSync(`${import.meta.dirname}/src`, { withFileTypes: true })
  .filter((entry) => entry.isDirectory())
  .map((entry) => entry.name);
for (const folder of folders) {
  if (!(folder in folderLayers)) throw new Error(`src/${folder} has no entry in layers.js`);
}
// Every folder may import itself and the folders its entry lists; any other arrow between folders fails.
const layerZones = folders.map((folder) => ({
  target: `./src/${folder}`,
  from: folders.filter((other) => other !== folder && !folderLayers[folder].includes(other)).map((other) => `./src/${other}`),
  message: `src/${folder} may import only ${folderLayers[folder].join(', ') || 'no other folder'} (layers.js).`,
}));

export default tseslint.config(
  { ignores: ['dist/', 'node_modules/'] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    rules: {
      // An underscore marks a name kept on purpose (a rest sibling left out, a parameter a signature needs),
      // as the compiler's own unused checks allow.
      '@typescript-eslint/no-unused-vars': [
        'error',
        { argsIgnorePattern: '^_', varsIgnorePattern: '^_', ignoreRestSiblings: true },
      ],
    },
  },
  {
    files: ['src/**/*.{ts,tsx}'],
    plugins: { 'react-hooks': reactHooks, 'import-x': importX },
    settings: importX.flatConfigs.typescript.settings,
    rules: {
      // The two rules of hooks. The plugin's other rules check what the React Compiler needs, which this
      // project does not use.
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      'import-x/no-cycle': 'error',
      'import-x/no-restricted-paths': [
        'error',
        { basePath: import.meta.dirname, zones: layerZones.filter((zone) => zone.from.length > 0) },
      ],
    },
  },
);
