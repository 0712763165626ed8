// The row viewer's JSON: what is shown for previews and bytes, and what a copy writes.
import { describe, expect, it } from 'vitest';
import type { ShownValue } from './cellText';
import { rowJsonText } from './rowJson';

describe('rowJsonText', () => {
  const headers = ['id', 'doc', 'blob', 'note', 'id'];
  const values: (ShownValue | undefined)[] = [
    { type: 'Number', value: '7' },
    { type: 'Json', value: '{"a":1}' },
    { type: 'Bytes', base64: 'AAEC', len: 2048, clip: { len: 2048 } },
    { type: 'Text', value: 'abc', clip: { len: null } },
    { type: 'Number', value: '8' },
  ];

  it('shows previews with their size and bytes as a length', () => {
    expect(JSON.parse(rowJsonText(headers, values, 'shown'))).toEqual({
      id: 8,
      doc: { a: 1 },
      blob: '2048 bytes [2 KB]',
      note: 'abc… […]',
    });
    expect(Object.keys(JSON.parse(rowJsonText(headers, values, 'shown')))).toEqual(['id', 'doc', 'blob', 'note']);
  });

  it('copies bytes as base64 with their length and a missing cell as null', () => {
    expect(JSON.parse(rowJsonText(['blob', 'gone'], [values[2]], 'copy'))).toEqual({
      blob: { base64: 'AAEC', len: 2048 },
      gone: null,
    });
  });
});
