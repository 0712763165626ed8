import { describe, expect, it } from 'vitest';
import type { ResultPage } from '../transport';
import {
  cellGridText,
  ClippedValueError,
  epochHint,
  formatByteSize,
  formatDuration,
  isLargeValue,
  longDateTime,
  markClippedCells,
  type ShownValue,
} from './cellText';
import { buildCopyText, cellJsonValue } from './copyFormats';
import { isNumericLiteral, qualifiedName, sqlLiteral } from './sqlText';

const text = (value: string): ShownValue => ({ type: 'Text', value });
const num = (value: string): ShownValue => ({ type: 'Number', value });

describe('value texts', () => {
  it('shows a long multi-line text as 300 characters with blanks for the breaks', () => {
    const shown = cellGridText(text('ab\n\ncd '.repeat(200)));
    expect(shown).toHaveLength(300);
    expect(shown).not.toMatch(/\n/);
    expect(shown.startsWith('ab cd ab cd')).toBe(true);
  });

  it('marks cut cells as previews without touching null, bool or the original rows', () => {
    const rows: ShownValue[][] = [[text('x'.repeat(10)), { type: 'Null' }, { type: 'Bool', value: true }]];
    const page = {
      rows,
      cell_truncations: [
        { row: 0, col: 0, len: 5000 },
        { row: 0, col: 1, len: 3 },
        { row: 0, col: 2, len: null },
      ],
    } as unknown as ResultPage;
    const marked = markClippedCells(page);
    expect((marked.rows[0][0] as ShownValue).clip).toEqual({ len: 5000 });
    expect((marked.rows[0][1] as ShownValue).clip).toBeUndefined();
    expect((marked.rows[0][2] as ShownValue).clip).toBeUndefined();
    expect(rows[0][0].clip).toBeUndefined();
    expect(isLargeValue(marked.rows[0][0] as ShownValue)).toBe(true);
  });

  it.each([
    [-1, ''],
    [Number.NaN, ''],
    [0, '0 B'],
    [1023.4, '1023 B'],
    [1536, '1.5 KB'],
    [12_582_912, '12 MB'],
    [10 * 1024, '10 KB'],
    [3 * 1024 ** 4, '3.0 TB'.replace('.0', '')],
  ])('formatByteSize(%s) is "%s"', (n, expected) => {
    expect(formatByteSize(n)).toBe(expected);
  });

  it.each([
    [-5, ''],
    [999.4, '999 ms'],
    [1234, '1.2s'],
    [12_600, '13s'],
    [125_400, '2m 5s'],
  ])('formatDuration(%s) is "%s"', (ms, expected) => {
    expect(formatDuration(ms)).toBe(expected);
  });

  it.each([
    ['1700000000', 'Number', true, '2023'],
    ['1700000000000', 'Text', true, '2023'],
    ['170000000', 'Number', false, null],
    ['17000000000', 'Number', false, null],
    ['1700000000.5', 'Number', false, null],
    ['', 'Text', false, null],
  ])('epochHint of %s in a %s column', (value, kind, hinted, year) => {
    const hint = epochHint(num(value), kind, true, 'UTC');
    expect(hint !== null).toBe(hinted);
    if (hint) {
      expect(hint.utc).toContain(year as string);
      expect(hint.utc).toMatch(/UTC/);
    }
  });

  it('gives no epoch hint when switched off, for a Time column, or for a Time value', () => {
    expect(epochHint(num('1700000000'), 'Number', false)).toBeNull();
    expect(epochHint(num('1700000000'), 'Time', true)).toBeNull();
    expect(epochHint({ type: 'Time', value: '1700000000' }, 'Text', true)).toBeNull();
  });
});

describe('long date format', () => {
  it.each([
    ['2024-03-05T15:07:00Z', { date: '5 Mar 2024', time: '3:07 pm' }],
    ['2024-03-05 09:07:00+00', { date: '5 Mar 2024', time: '9:07 am' }],
    ['2024-12-24 23:30:00.123456+00:00', { date: '24 Dec 2024', time: '11:30 pm' }],
    ['2024-03-05', null],
    ['15:07:00', null],
    ['not a date', null],
    ['2024-13-45 10:00:00Z', null],
  ])('%s', (input, expected) => {
    expect(longDateTime(input, 'UTC')).toEqual(expected);
  });
});

describe('SQL literals', () => {
  it.each([
    ['1.', true],
    ['.5', true],
    ['-3e10', true],
    ['+7', true],
    ['.', false],
    ['1e', false],
    ['1.2.3', false],
    ['0x1F', false],
    ['NaN', false],
    ['-', false],
    ['1'.repeat(65), false],
  ])('numeric literal test of %s is %s', (t, ok) => {
    expect(isNumericLiteral(t)).toBe(ok);
  });

  it('writes each kind in each dialect', () => {
    expect(sqlLiteral('postgres', { type: 'Bool', value: true })).toBe('TRUE');
    expect(sqlLiteral('sqlite', { type: 'Bool', value: false })).toBe('0');
    expect(sqlLiteral('mysql', text("a\\b'c"))).toBe("'a\\\\b''c'");
    expect(sqlLiteral('postgres', text('a\\b'))).toBe("'a\\b'");
    expect(sqlLiteral('postgres', num('1e'))).toBe("'1e'");
    expect(sqlLiteral('postgres', { type: 'Bytes', base64: 'AP8=', len: 2 })).toBe("'\\x00ff'");
    expect(sqlLiteral('sqlite', { type: 'Bytes', base64: '!!!', len: 2 })).toBe("X''");
    expect(qualifiedName('sqlite', 'main', 't')).toBe('"t"');
    expect(qualifiedName('mysql', ' shop ', 'o`rders')).toBe('`shop`.`o``rders`');
  });
});

describe('buildCopyText', () => {
  const headers = ['id', '@note', 'amount'];
  const rows: ShownValue[][] = [
    [num('1'), text('=SUM(A1)'), num('-12.5e3')],
    [num('2'), text('tab\there "q"'), { type: 'Null' }],
    [num('3'), text('a|b\r\nc'), num('+7')],
  ];
  const copy = (format: Parameters<typeof buildCopyText>[0]['format'], extra = {}) =>
    buildCopyText({ format, engine: 'postgres', headers, rows, ...extra });

  it('TSV guards formulas, quotes tabs and quotes, and has no trailing line feed', () => {
    expect(copy('TSV')).toBe(
      ["id\t'@note\tamount", "1\t'=SUM(A1)\t-12.5e3", '2\t"tab\there ""q"""\tNULL', '3\t"a|b\r\nc"\t+7'].join('\n'),
    );
    expect(copy('TSV', { includeHeaders: false }).startsWith("1\t'=SUM")).toBe(true);
  });

  it('CSV quotes commas, quotes and breaks but not a lone tab', () => {
    expect(copy('CSV')).toBe(
      [
        "id,'@note,amount",
        "1,'=SUM(A1),-12.5e3",
        '2,tab\there "q",NULL'.replace('tab\there "q"', '"tab\there ""q"""'),
        '3,"a|b\r\nc",+7',
      ].join('\n'),
    );
    expect(
      buildCopyText({ format: 'CSV', engine: null, headers: ['a'], rows: [[text('x\ty')]], includeHeaders: false }),
    ).toBe('x\ty');
  });

  it('Markdown escapes bars and turns line breaks into <br>', () => {
    expect(copy('Markdown')).toBe(
      [
        '| id | @note | amount |',
        '| --- | --- | --- |',
        '| 1 | =SUM(A1) | -12.5e3 |',
        '| 2 | tab\there "q" | NULL |',
        '| 3 | a\\|b<br>c | +7 |',
      ].join('\n'),
    );
  });

  it('JSON keeps numbers only when they read back unchanged and parses Json values', () => {
    const values: ShownValue[] = [
      num('42'),
      num('1.50'),
      num('007'),
      num('12345678901234567890'),
      num('1e400'),
      { type: 'Json', value: '[1,2]' },
      { type: 'Json', value: '{bad' },
      { type: 'Bytes', base64: '', len: 9 },
    ];
    expect(values.map(cellJsonValue)).toEqual([
      42,
      '1.50',
      '007',
      '12345678901234567890',
      '1e400',
      [1, 2],
      '{bad',
      '\\x(9 bytes)',
    ]);
    expect(
      JSON.parse(
        buildCopyText({
          format: 'JSON',
          engine: null,
          headers: ['a', 'a', 'b'],
          rows: [[num('1'), num('2'), { type: 'Null' }]],
        }),
      ),
    ).toEqual([{ a: 2, b: null }]);
  });

  it('SQL names the table, or "table_name" without a schema when none is known', () => {
    expect(copy('SQL').split('\n')[0]).toBe(
      `INSERT INTO "table_name" ("id", "@note", "amount") VALUES (1, '=SUM(A1)', -12.5e3);`,
    );
    expect(
      buildCopyText({
        format: 'SQL',
        engine: 'sqlite',
        headers: ['a', 'b'],
        rows: [[text('x')]],
        table: { schema: 'main', name: 'notes' },
      }),
    ).toBe(`INSERT INTO "notes" ("a", "b") VALUES ('x', NULL);`);
    expect(
      buildCopyText({
        format: 'SQL',
        engine: 'mysql',
        headers: ['a'],
        rows: [[text('c:\\')]],
        table: { schema: 'shop', name: 't' },
      }),
    ).toBe("INSERT INTO `shop`.`t` (`a`) VALUES ('c:\\\\');");
  });

  it('refuses a clipped value unless building a preview', () => {
    const clipped: ShownValue = { type: 'Text', value: 'abc', clip: { len: 9000 } };
    const request = { format: 'TSV' as const, engine: null, headers: ['a'], rows: [[clipped]] };
    expect(() => buildCopyText(request)).toThrow(ClippedValueError);
    expect(() => buildCopyText(request)).toThrow('A copied value is only a preview of a larger value.');
    expect(buildCopyText({ ...request, preview: true })).toBe('a\nabc');
  });
});
