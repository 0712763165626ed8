// The fix a failed statement offers for a misspelled name: the name the error says does not exist, the
// one its hint proposes, and the rewrite of every use of the old name in the statement that failed.
// Uses are found the way the engine reads the text, so strings and comments are never touched.
import type { ErrorRecord } from '../transport';
import { splitStatements, usesMysqlRules } from './statements';

export interface FixSuggestion {
  from: string;
  to: string;
}

const MISSING = /\b(?:column|relation|table|function)\s+"([^"]+)"\s+does not exist/i;
const PROPOSED = /\bmeant?\b[^"]*"([^"]+)"/i;

export function suggestFix(error: Pick<ErrorRecord, 'message' | 'hint'> | null | undefined): FixSuggestion | null {
  const from = MISSING.exec(error?.message ?? '')?.[1];
  const proposed = PROPOSED.exec(error?.hint ?? '')?.[1];
  if (!from || !proposed) return null;
  const to = proposed.slice(proposed.lastIndexOf('.') + 1);
  return to && to !== from ? { from, to } : null;
}

interface Use {
  start: number;
  end: number;
  /** The quote character of a quoted use, none for a bare word. */
  quote: string | null;
}

const WORD = /[\p{L}\p{N}_$]/u;
const PLAIN_IDENTIFIER = /^[\p{L}_][\p{L}\p{N}_$]*$/u;
const BARE_SAFE = /^[a-z_][a-z0-9_$]*$/;
const DOLLAR_TAG = /^\$([A-Za-z_][A-Za-z0-9_]*)?\$/;

/** Where `name` is used in `text[from, to)`: quoted identifiers equal to it, or bare words equal to it
 * without regard to case when it is a plain identifier. */
export function findUses(text: string, from: number, to: number, name: string, engine: string): Use[] {
  const mysql = usesMysqlRules(engine);
  const postgres = !mysql && engine.toLowerCase() !== 'sqlite';
  const plain = PLAIN_IDENTIFIER.test(name);
  const lowered = name.toLowerCase();
  const uses: Use[] = [];
  let i = from;

  /** The end of a quoted run opened at `i`, with its content (doubled quotes undone). */
  const quoted = (quote: string, escapes: boolean): { end: number; content: string } => {
    let j = i + 1;
    let content = '';
    while (j < to) {
      const c = text[j];
      if (escapes && c === '\\') {
        content += text.slice(j, j + 2);
        j += 2;
        continue;
      }
      if (c === quote) {
        if (text[j + 1] === quote) {
          content += quote;
          j += 2;
          continue;
        }
        return { end: j + 1, content };
      }
      content += c;
      j += 1;
    }
    return { end: to, content };
  };

  const lineEnd = (at: number) => {
    while (at < to && text[at] !== '\n' && text[at] !== '\r') at += 1;
    return at;
  };

  while (i < to) {
    const c = text[i];
    const next = text[i + 1];
    if (c === '-' && next === '-' && (!mysql || i + 2 >= to || /\s/.test(text[i + 2]))) {
      i = lineEnd(i);
      continue;
    }
    if (c === '#' && mysql) {
      i = lineEnd(i);
      continue;
    }
    if (c === '/' && next === '*') {
      let depth = 1;
      i += 2;
      while (i < to && depth > 0) {
        if (text[i] === '*' && text[i + 1] === '/') {
          depth -= 1;
          i += 2;
        } else if (!mysql && text[i] === '/' && text[i + 1] === '*') {
          depth += 1;
          i += 2;
        } else i += 1;
      }
      continue;
    }
    if (c === "'") {
      const escapeString = postgres && /[eE]/.test(text[i - 1] ?? '') && !WORD.test(text[i - 2] ?? '');
      i = quoted("'", mysql || escapeString).end;
      continue;
    }
    if (c === '"' && mysql) {
      i = quoted('"', true).end;
      continue;
    }
    if (c === '"' || c === '`') {
      const run = quoted(c, false);
      if (run.content === name) uses.push({ start: i, end: run.end, quote: c });
      i = run.end;
      continue;
    }
    if (c === '$' && !mysql && !WORD.test(text[i - 1] ?? '')) {
      const tag = DOLLAR_TAG.exec(text.slice(i, to))?.[0];
      if (tag) {
        const close = text.indexOf(tag, i + tag.length);
        i = close < 0 || close + tag.length > to ? to : close + tag.length;
        continue;
      }
    }
    if (WORD.test(c)) {
      let j = i + 1;
      while (j < to && WORD.test(text[j])) j += 1;
      if (plain && text.slice(i, j).toLowerCase() === lowered) uses.push({ start: i, end: j, quote: null });
      i = j;
      continue;
    }
    i += 1;
  }
  return uses;
}

function written(use: Use, to: string, engine: string): string {
  const quote = use.quote ?? (BARE_SAFE.test(to) ? null : usesMysqlRules(engine) ? '`' : '"');
  return quote === null ? to : quote + to.split(quote).join(quote + quote) + quote;
}

export const FIX_MISMATCH = 'The editor no longer matches what was run, or it appears more than once. Edit it by hand.';
export const FIX_UNSPLIT = "The script has an unfinished string or comment, so I can't tell which statement to fix.";
export const fixNotFound = (name: string) => `Could not find “${name}” in the statement that failed. Edit it by hand.`;

export interface FixRequest {
  editorText: string;
  /** The SQL of the last current-statement run, none after a run-all. */
  lastRunSql: string | null;
  statementIndex: number;
  engine: string;
  suggestion: FixSuggestion;
}

/** The editor text with the fix applied and the number of names changed; throws with a message the
 * failure panel shows when the fix cannot be placed. */
export function applyFix(request: FixRequest): { text: string; changes: number } {
  const { editorText, lastRunSql, engine, suggestion } = request;
  let target = editorText;
  let at = 0;
  let index = request.statementIndex;
  if (lastRunSql !== null && lastRunSql !== editorText) {
    at = editorText.indexOf(lastRunSql);
    if (at < 0 || editorText.indexOf(lastRunSql, at + 1) >= 0) throw new Error(FIX_MISMATCH);
    target = lastRunSql;
    index = 0;
  }
  let statements;
  try {
    statements = splitStatements(target, engine);
  } catch {
    throw new Error(FIX_UNSPLIT);
  }
  const usesOf = (n: number) => {
    const s = statements[n];
    return s ? findUses(target, s.from, s.to, suggestion.from, engine) : [];
  };
  let uses = usesOf(index);
  if (uses.length === 0) {
    const holding = statements.map((_, n) => usesOf(n)).filter((u) => u.length > 0);
    if (holding.length !== 1) throw new Error(fixNotFound(suggestion.from));
    uses = holding[0];
  }
  let fixed = target;
  for (const use of [...uses].reverse()) {
    fixed = fixed.slice(0, use.start) + written(use, suggestion.to, engine) + fixed.slice(use.end);
  }
  return { text: editorText.slice(0, at) + fixed + editorText.slice(at + target.length), changes: uses.length };
}

export const fixedText = (changes: number) =>
  `Fixed in the editor (${changes} ${changes === 1 ? 'change' : 'changes'}). Check it, then press Run.`;
