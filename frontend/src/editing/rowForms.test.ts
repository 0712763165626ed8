// The row editor's change rules and the new-row form's rules for columns the database fills.
import { describe, expect, it } from 'vitest';
import type { EditColumn } from '../values/editConversion';
import { buildNewRow, filledByDatabase, rowChanges } from './rowForms';

const col = (name: string, type_kind: string, type_name: string, over: Partial<EditColumn> = {}): EditColumn => ({
  name,
  type_kind,
  type_name,
  nullable: true,
  ...over,
});

describe('row editor changes', () => {
  const columns = [
    col('id', 'Number', 'int8', { nullable: false }),
    col('qty', 'Number', 'int4'),
    col('note', 'Text', 'text'),
    col('gone', 'Text', 'text'),
  ];
  const values = [
    { type: 'Number' as const, value: '1' },
    { type: 'Number' as const, value: '5' },
    { type: 'Text' as const, value: 'hi' },
    { type: 'Null' as const },
  ];

  it('clears a nullable integer to NULL, a text to empty, and keeps a NULL field without a change', () => {
    const changes = rowChanges(columns, columns, ['id'], values, { qty: '', note: '', gone: '' });
    expect(changes).toEqual([
      { col: 1, name: 'qty', value: { type: 'Null' }, previous: values[1] },
      { col: 2, name: 'note', value: { type: 'Text', value: '' }, previous: values[2] },
    ]);
  });

  it('leaves key columns alone and drops an edit that converts to the old value', () => {
    expect(rowChanges(columns, columns, ['id'], values, { id: '9', qty: ' 5' })).toEqual([]);
    expect(() => rowChanges(columns, columns, ['id'], values, { qty: 'x' })).toThrow('qty must be a valid number.');
  });
});

describe('new-row form', () => {
  it.each([
    ['postgres', 'bigserial', true],
    ['postgres', 'int8', true],
    ['postgres', 'numeric', false],
    ['mysql', 'bigint unsigned', true],
    ['mysql', 'decimal(10,2)', false],
    ['sqlite', 'INTEGER', true],
    ['sqlite', 'int', false],
  ] as const)('on %s a single %s key is filled by the database: %s', (dialect, type, filled) => {
    expect(filledByDatabase(dialect, col('id', 'Number', type, { nullable: false }), ['id'])).toBe(filled);
  });

  it('leaves a serial key out and asks for a key of type numeric', () => {
    const fields = { name: { text: 'x', nullToggled: false, touched: true } };
    const serial = [col('id', 'Number', 'bigserial', { nullable: false }), col('name', 'Text', 'text')];
    expect(buildNewRow('postgres', serial, ['id'], fields)).toEqual({
      columns: ['name'],
      values: [{ type: 'Text', value: 'x' }],
    });
    const numeric = [col('id', 'Number', 'numeric', { nullable: false }), col('name', 'Text', 'text')];
    expect(() => buildNewRow('postgres', numeric, ['id'], fields)).toThrow('Enter a value for id.');
  });

  it('gives NULL to empty nullable fields, an empty text to a cleared text field, and refuses NULL where not allowed', () => {
    const columns = [
      col('a', 'Number', 'int4'),
      col('b', 'Text', 'text', { nullable: false }),
      col('c', 'Text', 'text', { default_value: "'x'" }),
    ];
    expect(buildNewRow('postgres', columns, [], { b: { text: '', nullToggled: false, touched: true } })).toEqual({
      columns: ['a', 'b'],
      values: [{ type: 'Null' }, { type: 'Text', value: '' }],
    });
    expect(() => buildNewRow('postgres', columns, [], {})).toThrow('Enter a value for b.');
    expect(() => buildNewRow('postgres', columns, [], { b: { text: '', nullToggled: true, touched: false } })).toThrow(
      'b cannot be NULL.',
    );
  });
});
