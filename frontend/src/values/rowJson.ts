// One row as a JSON object keyed by column name: the shown form of the row viewer and the copy form
// of its "Copy JSON".
import { cellJsonValue } from './copyFormats';
import { clippedLength, formatByteSize, isClipped, type ShownValue } from './cellText';

const SHOWN_JSON_LIMIT = 200_000;

function sizeNote(value: ShownValue): string {
  const len = clippedLength(value);
  return len === null ? '[…]' : `[${formatByteSize(len)}]`;
}

function shownValue(value: ShownValue): unknown {
  if (value.type === 'Bytes') return `${value.len} bytes${isClipped(value) ? ` ${sizeNote(value)}` : ''}`;
  if (isClipped(value) && value.type !== 'Null' && value.type !== 'Bool') return `${value.value}… ${sizeNote(value)}`;
  if (value.type === 'Json' && value.value.length > SHOWN_JSON_LIMIT) return value.value;
  return cellJsonValue(value);
}

function copiedValue(value: ShownValue): unknown {
  if (value.type === 'Bytes') return { base64: value.base64, len: value.len };
  return cellJsonValue(value);
}

export function rowJsonText(headers: string[], values: (ShownValue | undefined)[], form: 'shown' | 'copy'): string {
  const object: Record<string, unknown> = {};
  headers.forEach((name, i) => {
    const value = values[i] ?? { type: 'Null' };
    object[name] = form === 'shown' ? shownValue(value) : copiedValue(value);
  });
  return JSON.stringify(object, null, 2);
}
