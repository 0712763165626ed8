// The folders of src/ and, for each, the folders it may import: a folder not listed is refused by the lint.
// Lower folders come first; the list must stay free of cycles (the lint config checks that when it loads).
// `ui/` and `transport/` import no feature folder; `app/` composes the window from every feature.
export const folderLayers = {
  transport: [],
  keys: [],
  editor: [],
  test: [],
  startup: [],
  stores: ['transport', 'keys'],
  persist: ['transport', 'stores'],
  ui: ['transport', 'keys', 'stores'],
  values: ['transport', 'stores'],
  fullvalue: ['transport', 'values'],
  kit: ['transport', 'stores', 'ui'],
  update: ['transport', 'stores', 'ui'],
  workspace: ['transport', 'keys', 'stores', 'persist', 'ui', 'values', 'fullvalue'],
  transaction: ['transport', 'keys', 'stores', 'ui', 'workspace'],
  wax: ['transport', 'keys', 'stores', 'ui', 'values', 'fullvalue', 'workspace'],
  editing: ['transport', 'stores', 'ui', 'values', 'fullvalue', 'workspace', 'wax'],
  grid: ['transport', 'keys', 'stores', 'ui', 'values', 'workspace', 'wax', 'editing'],
  links: ['transport', 'stores', 'ui', 'workspace'],
  structure: ['transport', 'stores', 'ui', 'values', 'workspace'],
  transfer: ['transport', 'stores', 'ui', 'kit', 'workspace'],
  files: ['transport', 'stores', 'ui', 'kit', 'workspace', 'transfer'],
  connection: ['transport', 'stores', 'ui', 'workspace'],
  shelf: ['transport', 'keys', 'stores', 'ui', 'workspace', 'connection'],
  search: ['transport', 'keys', 'stores', 'ui', 'workspace', 'shelf'],
  settings: ['transport', 'keys', 'stores', 'persist', 'ui', 'workspace', 'update'],
  app: [
    'transport',
    'keys',
    'editor',
    'stores',
    'persist',
    'ui',
    'values',
    'update',
    'workspace',
    'transaction',
    'wax',
    'editing',
    'grid',
    'links',
    'structure',
    'transfer',
    'files',
    'connection',
    'shelf',
    'search',
    'settings',
  ],
};

/** The folders in an order where each comes after every folder it may import; throws on a cycle. */
export function layerOrder(layers) {
  const order = [];
  const state = new Map();
  const visit = (folder, path) => {
    if (state.get(folder) === 'done') return;
    if (state.get(folder) === 'open') throw new Error(`Folder layers form a cycle: ${[...path, folder].join(' → ')}`);
    if (!(folder in layers)) throw new Error(`Folder layers name an unknown folder: ${folder}`);
    state.set(folder, 'open');
    for (const below of layers[folder]) visit(below, [...path, folder]);
    state.set(folder, 'done');
    order.push(folder);
  };
  for (const folder of Object.keys(layers)) visit(folder, []);
  return order;
}
