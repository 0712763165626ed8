import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ColumnMeta } from '../transport';
import type { ShownValue } from '../values/cellText';
import { downloadText, exportSelection, gridCopyText, type GridCopySource } from './gridCopy';
import { columnTrack, readUserWidths, widthsKey } from './columnWidths';

const columns: ColumnMeta[] = [
  { name: 'id', type_name: 'int', type_kind: 'Number' },
  { name: 'name', type_name: 'text', type_kind: 'Text' },
];
const rows = [1, 2, 3].map((id) => ({
  offset: id - 1,
  values: [
    { type: 'Number', value: String(id) },
    { type: 'Text', value: `n${id}` },
  ] as ShownValue[],
}));
const source = (over: Partial<GridCopySource> = {}): GridCopySource => ({
  columns,
  rows,
  selected: new Set(),
  focusedRow: null,
  focusedCol: null,
  engine: 'sqlite',
  table: null,
  ...over,
});

describe('grid copy scopes', () => {
  it.each([
    ['Cell', 'Select a cell to copy.'],
    ['Row', 'Select a row to copy.'],
    ['Column', 'Select a column to copy.'],
    ['Selected rows', 'Select rows to copy.'],
  ] as const)('an empty %s scope fails with "%s"', (scope, message) => {
    expect(() => gridCopyText(source(), { scope, format: 'TSV', includeHeaders: true })).toThrow(message);
  });

  it('copies the selected rows in display order and a cell as its plain text', () => {
    const chosen = source({ selected: new Set([2, 0]), focusedRow: 1, focusedCol: 1 });
    expect(gridCopyText(chosen, { scope: 'Selected rows', format: 'CSV', includeHeaders: true })).toBe(
      'id,name\n1,n1\n3,n3',
    );
    expect(gridCopyText(chosen, { scope: 'Cell', format: 'CSV', includeHeaders: true })).toBe('n2');
    expect(gridCopyText(chosen, { scope: 'Column', format: 'TSV', includeHeaders: false })).toBe('n1\nn2\nn3');
  });
});

describe('selection export', () => {
  it('names the chosen path only when the file was written, and the download otherwise', async () => {
    const download = vi.fn(async () => false);
    const picked = vi.fn(async () => '/home/me/out/picked.csv');
    expect(await exportSelection(source({ selected: new Set([0, 1]) }), picked, download)).toBe(
      'Exported 2 rows · download of picked.csv started',
    );
    expect(download).toHaveBeenCalledWith('id,name\n1,n1\n2,n2', 'picked.csv', '/home/me/out/picked.csv');
    expect(await exportSelection(source({ focusedRow: 2 }), picked, async () => true)).toBe(
      'Exported 1 row · /home/me/out/picked.csv',
    );
    expect(await exportSelection(source(), async () => null, download)).toBe(
      'Exported 3 rows · download of selection-3.csv started',
    );
    expect(await exportSelection(source({ rows: [] }), picked, download)).toBe('Nothing to export');
  });
});

describe('column widths', () => {
  it('keys user widths by tab and column names and reads only sound widths', () => {
    const key = widthsKey('tab-1', ['id', 'name']);
    expect(key).toBe('vennart:colw:tab-1::id\u0000name');
    expect(widthsKey(null, ['id'])).toBe('vennart:colw:anon::id');
    sessionStorage.setItem(key, JSON.stringify({ id: 140, name: 'wide', email: -3 }));
    expect(readUserWidths(key)).toEqual({ id: 140 });
    sessionStorage.setItem(key, '{broken');
    expect(readUserWidths(key)).toEqual({});
    expect(readUserWidths('vennart:colw:none')).toEqual({});
  });

  it.each([
    ['email', 'Text', false, false, 'minmax(220px,1.4fr)'],
    ['notes', 'Text', true, false, 'minmax(220px,1fr)'],
    ['notes', 'Number', true, false, '220px'],
    ['email', 'Text', true, true, '220px'],
  ] as const)('track of %s (%s, last %s, user width %s)', (name, kind, last, user, track) => {
    expect(columnTrack({ name, type_name: '', type_kind: kind }, 220, last, user)).toBe(track);
  });
});

describe('selection download', () => {
  beforeEach(() => {
    URL.createObjectURL = vi.fn(() => 'blob:selection');
    URL.revokeObjectURL = vi.fn();
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => undefined);
  });

  it('is written to the chosen path only through the window shell, which says when it is written', async () => {
    expect(await downloadText('a', 'x.csv', '/tmp/x.csv')).toBe(false);
    const saveNextDownload = vi.fn(async () => true);
    window.__VENNART__ = { invoke: vi.fn(), saveNextDownload };
    expect(await downloadText('a', 'x.csv', null)).toBe(false);
    expect(saveNextDownload).not.toHaveBeenCalled();
    expect(await downloadText('a', 'x.csv', '/tmp/x.csv')).toBe(true);
    expect(saveNextDownload).toHaveBeenCalledWith('/tmp/x.csv');
    window.__VENNART__ = { invoke: vi.fn(), saveNextDownload: vi.fn(() => Promise.reject('No space left on device')) };
    await expect(downloadText('a', 'x.csv', '/tmp/x.csv')).rejects.toThrow('Export failed: No space left on device');
  });
});
