// The small SQL text helpers shared by the copy format SQL and the previews: dialect, identifier quoting,
// qualified names and literals.
import type { ShownValue } from './cellText';

export type Dialect = 'postgres' | 'mysql' | 'sqlite';

export function dialectOf(engine: string | null | undefined): Dialect {
  const name = (engine ?? '').toLowerCase();
  if (name === 'mysql' || name === 'mariadb') return 'mysql';
  if (name === 'sqlite') return 'sqlite';
  return 'postgres';
}

export function quoteIdentifier(dialect: Dialect, name: string): string {
  if (dialect === 'mysql') return '`' + name.replace(/`/g, '``') + '`';
  return '"' + name.replace(/"/g, '""') + '"';
}

export function qualifiedName(dialect: Dialect, schema: string | null | undefined, table: string): string {
  const s = (schema ?? '').trim();
  if (s === '' || (dialect === 'sqlite' && s === 'main')) return quoteIdentifier(dialect, table);
  return `${quoteIdentifier(dialect, s)}.${quoteIdentifier(dialect, table)}`;
}

export function stringLiteral(dialect: Dialect, text: string): string {
  const body = dialect === 'mysql' ? text.replace(/\\/g, '\\\\') : text;
  return `'${body.replace(/'/g, "''")}'`;
}

const NUMERIC = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;

export function isNumericLiteral(text: string): boolean {
  return text.length >= 1 && text.length <= 64 && NUMERIC.test(text);
}

function base64Hex(base64: string): string {
  try {
    const bytes = atob(base64);
    let hex = '';
    for (let i = 0; i < bytes.length; i++) hex += bytes.charCodeAt(i).toString(16).padStart(2, '0');
    return hex;
  } catch {
    return '';
  }
}

export function sqlLiteral(dialect: Dialect, value: ShownValue | undefined): string {
  if (!value || value.type === 'Null') return 'NULL';
  if (value.type === 'Bool') {
    if (dialect === 'postgres') return value.value ? 'TRUE' : 'FALSE';
    return value.value ? '1' : '0';
  }
  if (value.type === 'Bytes') {
    const hex = base64Hex(value.base64);
    return dialect === 'postgres' ? `'\\x${hex}'` : `X'${hex}'`;
  }
  if (value.type === 'Number') {
    const trimmed = (value.value ?? '').trim();
    return isNumericLiteral(trimmed) ? trimmed : stringLiteral(dialect, value.value ?? '');
  }
  return stringLiteral(dialect, value.value ?? '');
}
