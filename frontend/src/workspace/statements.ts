// Splitting a script into statements the way each engine reads it: strings, quoted identifiers,
// comments and PostgreSQL's dollar quotes hide their semicolons.

export interface Statement {
  text: string;
  /** Offset of the first non-blank character. */
  from: number;
  /** Offset of the ending semicolon, or the text's length. */
  to: number;
}

export const UNTERMINATED = 'Unterminated SQL string, identifier, or comment.';

export class SplitError extends Error {
  constructor() {
    super(UNTERMINATED);
    this.name = 'SplitError';
  }
}

export const usesMysqlRules = (engine: string | null | undefined) => {
  const e = (engine ?? '').toLowerCase();
  return e === 'mysql' || e === 'mariadb';
};

const isWordChar = (c: string | undefined) => c !== undefined && /[A-Za-z0-9_$]/.test(c);
const isBlank = (c: string | undefined) => c === undefined || /\s/.test(c);
const DOLLAR_TAG = /^\$([A-Za-z_][A-Za-z0-9_]*)?\$/;

type State =
  | { kind: 'code' }
  | { kind: 'line' }
  | { kind: 'block'; depth: number }
  | { kind: 'dollar'; tag: string }
  | { kind: 'quoted'; quote: string; escapes: boolean };

export function splitStatements(text: string, engine: string | null | undefined = 'postgres'): Statement[] {
  const mysql = usesMysqlRules(engine);
  const postgres = (engine ?? 'postgres') === 'postgres';
  const out: Statement[] = [];
  let state: State = { kind: 'code' };
  let start = 0;
  let content = false;

  const end = (at: number) => {
    if (content) {
      const raw = text.slice(start, at);
      const lead = raw.length - raw.trimStart().length;
      out.push({ text: raw.trim(), from: start + lead, to: at });
    }
    start = at + 1;
    content = false;
  };

  let i = 0;
  while (i < text.length) {
    const c = text[i];
    const next = text[i + 1];
    switch (state.kind) {
      case 'line':
        if (c === '\n' || c === '\r') state = { kind: 'code' };
        i += 1;
        continue;
      case 'block':
        if (c === '*' && next === '/') {
          state = state.depth > 1 ? { kind: 'block', depth: state.depth - 1 } : { kind: 'code' };
          i += 2;
        } else if (c === '/' && next === '*' && !mysql) {
          state = { kind: 'block', depth: state.depth + 1 };
          i += 2;
        } else i += 1;
        continue;
      case 'dollar':
        if (text.startsWith(state.tag, i)) {
          i += state.tag.length;
          state = { kind: 'code' };
        } else i += 1;
        continue;
      case 'quoted':
        if (c === '\\' && state.escapes) {
          i += 2;
        } else if (c === state.quote) {
          if (next === state.quote) i += 2;
          else {
            state = { kind: 'code' };
            i += 1;
          }
        } else i += 1;
        continue;
      case 'code':
        break;
    }

    if (c === '-' && next === '-' && (!mysql || isBlank(text[i + 2]))) {
      state = { kind: 'line' };
      i += 2;
    } else if (c === '#' && mysql) {
      state = { kind: 'line' };
      i += 1;
    } else if (c === '/' && next === '*') {
      state = { kind: 'block', depth: 1 };
      i += 2;
    } else if (c === "'") {
      const prev = text[i - 1];
      const escapeString = postgres && (prev === 'e' || prev === 'E') && !isWordChar(text[i - 2]);
      state = { kind: 'quoted', quote: "'", escapes: mysql || escapeString };
      content = true;
      i += 1;
    } else if (c === '"' || c === '`') {
      state = { kind: 'quoted', quote: c, escapes: false };
      content = true;
      i += 1;
    } else if (c === '$' && postgres && !isWordChar(text[i - 1])) {
      const tag = DOLLAR_TAG.exec(text.slice(i, i + 256));
      if (tag) {
        state = { kind: 'dollar', tag: tag[0] };
        content = true;
        i += tag[0].length;
      } else {
        content = true;
        i += 1;
      }
    } else if (c === ';') {
      end(i);
      i += 1;
    } else {
      if (!isBlank(c)) content = true;
      i += 1;
    }
  }
  if (state.kind !== 'code' && state.kind !== 'line') throw new SplitError();
  end(text.length);
  return out;
}

/** The statement at the cursor: the first that ends at or after it, else the last; empty when none. */
export function statementAtCursor(
  text: string,
  cursor: number,
  engine: string | null | undefined = 'postgres',
): string {
  const statements = splitStatements(text, engine);
  if (statements.length === 0) return '';
  return (statements.find((s) => s.to >= cursor) ?? statements[statements.length - 1]).text;
}
