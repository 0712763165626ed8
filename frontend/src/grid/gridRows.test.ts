import { describe, expect, it } from 'vitest';
import type { CellValue } from '../transport';
import { compareDecimal, rowMatches, sortRows } from './gridRows';

describe('grid rows', () => {
  const n = (value: string) => ({ type: 'Number' as const, value });
  it.each([
    ['9', '10', -1],
    ['-1', '9', -1],
    ['0', '-0.0', 0],
    ['12345678901234567890', '12345678901234567891', -1],
    ['1.000000000000000000001', '1.000000000000000000002', -1],
    ['-5', '-40', 1],
    ['1e3', '999', 1],
    ['abc', 'abd', -1],
  ])('compareDecimal(%s, %s) is %s', (a, b, sign) => {
    expect(Math.sign(compareDecimal(a, b))).toBe(sign);
  });

  it('sorts numbers by value with NULL first ascending and last descending', () => {
    const rows = ['9', null, '10', '-1'].map((v, i) => ({
      offset: i,
      values: [v === null ? { type: 'Null' as const } : n(v)],
    }));
    expect(sortRows(rows, 0, 'Number', 'asc').map((r) => r.offset)).toEqual([1, 3, 0, 2]);
    expect(sortRows(rows, 0, 'Number', 'desc').map((r) => r.offset)).toEqual([2, 0, 3, 1]);
  });

  it('keeps the exact order of long decimals among short ones', () => {
    const texts = [
      '12345678901234567891',
      '9',
      '1e3',
      '-1.5',
      '12345678901234567890',
      '0.1',
      '1000.0000000000000001',
      '-0',
      '999999999999999',
    ];
    const rows = texts.map((v, i) => ({ offset: i, values: [n(v)] }));
    const sorted = sortRows(rows, 0, 'Number', 'asc').map((r) => texts[r.offset]);
    expect(sorted).toEqual([
      '-1.5',
      '-0',
      '0.1',
      '9',
      '1e3',
      '1000.0000000000000001',
      '999999999999999',
      '12345678901234567890',
      '12345678901234567891',
    ]);
  });

  it('filters loaded rows: in ignores NULL values, not_in with a NULL hides every row', () => {
    const columns = [{ name: 'a', type_name: 'int', type_kind: 'Number' as const }];
    const spec = (op: 'in' | 'not_in', values: CellValue[]) => ({
      combinator: 'and' as const,
      rules: [{ column: 'a', op, value: null, values }],
      row_search: null,
    });
    expect(rowMatches([n('2')], columns, spec('in', [{ type: 'Null' }, n('2.0')]))).toBe(true);
    expect(rowMatches([n('3')], columns, spec('not_in', [{ type: 'Null' }, n('2')]))).toBe(false);
    expect(
      rowMatches([n('3')], columns, {
        combinator: 'and',
        rules: [{ column: 'a', op: 'like', value: { type: 'Text', value: '3%' } }],
        row_search: null,
      }),
    ).toBe(true);
    expect(
      rowMatches([{ type: 'Text', value: 'order_status' }], columns, {
        combinator: 'and',
        rules: [],
        row_search: 'os',
      }),
    ).toBe(true);
  });
});
