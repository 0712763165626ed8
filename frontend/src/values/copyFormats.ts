// The five copy formats and what each writes for a set of rows.
import type { CopyFormat } from '../stores/settings';
import { cellPlainText, ClippedValueError, isClipped, roundTripNumber, type ShownValue } from './cellText';
import { dialectOf, qualifiedName, quoteIdentifier, sqlLiteral } from './sqlText';

export const COPY_FORMAT_KEYS: Record<CopyFormat, string> = { TSV: 'T', CSV: 'C', JSON: 'J', Markdown: 'M', SQL: 'S' };

export function cellJsonValue(value: ShownValue | undefined): unknown {
  if (!value || value.type === 'Null') return null;
  if (value.type === 'Bool') return value.value;
  if (value.type === 'Bytes') return `\\x(${value.len} bytes)`;
  if (value.type === 'Number') {
    const n = roundTripNumber(value.value ?? '');
    return n === null ? value.value : n;
  }
  if (value.type === 'Json') {
    if (isClipped(value)) return value.value;
    try {
      return JSON.parse(value.value);
    } catch {
      return value.value;
    }
  }
  return value.value;
}

const PLAIN_NUMBER = /^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$/;

/** Keeps a spreadsheet from reading a field as a formula. */
export function formulaGuard(field: string): string {
  if (field === '' || !/^[=+\-@\t\r]/.test(field)) return field;
  return PLAIN_NUMBER.test(field) ? field : `'${field}`;
}

function delimited(field: string, separator: string): string {
  const guarded = formulaGuard(field);
  const needsQuotes = separator === '\t' ? /[\t"\r\n]/.test(guarded) : /[",\r\n]/.test(guarded);
  return needsQuotes ? `"${guarded.replace(/"/g, '""')}"` : guarded;
}

function markdownField(text: string): string {
  return text.replace(/\|/g, '\\|').replace(/\r?\n/g, '<br>');
}

function rowObject(headers: string[], row: (ShownValue | undefined)[]): Record<string, unknown> {
  const object: Record<string, unknown> = {};
  headers.forEach((name, i) => {
    // A later column of the same name replaces the value but keeps the first position.
    object[name] = cellJsonValue(row[i]);
  });
  return object;
}

export interface CopyRequest {
  format: CopyFormat;
  engine: string | null | undefined;
  headers: string[];
  rows: (ShownValue | undefined)[][];
  table?: { schema?: string | null; name?: string | null } | null;
  includeHeaders?: boolean;
  preview?: boolean;
}

export function buildCopyText(request: CopyRequest): string {
  const { format, headers, rows } = request;
  const includeHeaders = request.includeHeaders ?? true;
  if (!request.preview && rows.some((row) => row.some((value) => isClipped(value)))) {
    throw new ClippedValueError('A copied value');
  }
  switch (format) {
    case 'TSV':
    case 'CSV': {
      const separator = format === 'TSV' ? '\t' : ',';
      const lines = rows.map((row) =>
        headers.map((_, i) => delimited(cellPlainText(row[i]), separator)).join(separator),
      );
      if (includeHeaders) lines.unshift(headers.map((h) => delimited(h, separator)).join(separator));
      return lines.join('\n');
    }
    case 'Markdown': {
      const line = (fields: string[]) => `| ${fields.join(' | ')} |`;
      return [
        line(headers.map(markdownField)),
        line(headers.map(() => '---')),
        ...rows.map((row) => line(headers.map((_, i) => markdownField(cellPlainText(row[i]))))),
      ].join('\n');
    }
    case 'JSON':
      return JSON.stringify(
        rows.map((row) => rowObject(headers, row)),
        null,
        2,
      );
    case 'SQL': {
      const dialect = dialectOf(request.engine);
      const name = request.table?.name?.trim() ? request.table.name : null;
      const table = name ? qualifiedName(dialect, request.table?.schema, name) : quoteIdentifier(dialect, 'table_name');
      const columns = headers.map((h) => quoteIdentifier(dialect, h)).join(', ');
      return rows
        .map((row) => {
          const values = headers.map((_, i) => sqlLiteral(dialect, row[i])).join(', ');
          return `INSERT INTO ${table} (${columns}) VALUES (${values});`;
        })
        .join('\n');
    }
  }
}
