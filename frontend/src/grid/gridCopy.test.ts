// A copy of rows holding previews writes the whole values, or refuses; never the start of a value.
import { describe, expect, it, vi } from 'vitest';
import type { ShownValue } from '../values/cellText';
import { copyFromGrid, type GridCopySource } from './gridCopy';

const clipped: ShownValue = { type: 'Text', value: 'abc', clip: { len: 9 } };

function source(loadFull?: GridCopySource['loadFull']): GridCopySource {
  return {
    columns: [
      { name: 'id', type_name: 'int', type_kind: 'Number' },
      { name: 'body', type_name: 'text', type_kind: 'Text' },
    ],
    rows: [
      { offset: 0, values: [{ type: 'Number', value: '1' }, clipped] },
      {
        offset: 1,
        values: [
          { type: 'Number', value: '2' },
          { type: 'Text', value: 'short' },
        ],
      },
    ],
    selected: new Set([0, 1]),
    focusedRow: 0,
    focusedCol: 1,
    engine: 'postgres',
    table: { schema: 'public', name: 'notes' },
    loadFull,
  };
}

describe('copyFromGrid with previews', () => {
  it('loads the previews of the scope in full before writing SQL literals', async () => {
    // jsdom has no system clipboard: a list of written texts stands in for it.
    const written: string[] = [];
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: async (text: string) => void written.push(text), readText: async () => written.at(-1) ?? '' },
    });
    const loadFull = vi.fn(async (rows: GridCopySource['rows'], cols: number[]) =>
      rows.map((r) => ({
        ...r,
        values: r.values.map((v, c) =>
          cols.includes(c) && r.offset === 0 && c === 1 ? { type: 'Text' as const, value: 'abcdefghi' } : v,
        ),
      })),
    );
    await copyFromGrid(source(loadFull), { scope: 'Selected rows', format: 'SQL', includeHeaders: true });
    expect(loadFull).toHaveBeenCalledWith(source().rows, [0, 1]);
    expect(written[0]).toContain(`VALUES (1, 'abcdefghi');`);
    expect(written[0]).not.toContain(`'abc'`);
  });

  it('refuses without a way to load them', async () => {
    await expect(copyFromGrid(source(), { scope: 'Cell', format: 'SQL', includeHeaders: true })).rejects.toThrow(
      'Cannot use this value: the full value is unavailable here.',
    );
  });
});
