// SQL and JSON colouring: the text cut into pieces, each with the tone it is drawn in.

export type Tone = 'comment' | 'string' | 'number' | 'keyword' | 'key' | 'null';
export interface Piece {
  text: string;
  tone?: Tone;
}

const LIMIT = 20000;

const KEYWORDS = [
  'SELECT',
  'FROM',
  'WHERE',
  'ORDER BY',
  'GROUP BY',
  'LIMIT',
  'OFFSET',
  'INSERT INTO',
  'VALUES',
  'UPDATE',
  'SET',
  'DELETE',
  'CREATE TABLE',
  'CREATE UNIQUE INDEX',
  'CREATE INDEX',
  'CREATE VIEW',
  'CREATE',
  'ALTER TABLE',
  'ALTER',
  'ADD COLUMN',
  'ADD CONSTRAINT',
  'ADD',
  'DROP COLUMN',
  'DROP TABLE',
  'DROP INDEX',
  'DROP CONSTRAINT',
  'DROP VIEW',
  'DROP',
  'RENAME',
  'MODIFY',
  'TRUNCATE',
  'GRANT',
  'REVOKE',
  'FOREIGN KEY',
  'REFERENCES',
  'PRIMARY KEY',
  'KEY',
  'NOT NULL',
  'NOT',
  'NULL',
  'DEFAULT',
  'CONSTRAINT',
  'CHECK',
  'UNIQUE',
  'ON DELETE',
  'ON UPDATE',
  'ON',
  'CASCADE',
  'RESTRICT',
  'IF',
  'TABLE',
  'INDEX',
  'VIEW',
  'COLUMN',
  'TO',
  'DESC',
  'ASC',
  'AND',
  'OR',
  'AS',
  'USING',
  'IN',
  'LIKE',
  'ILIKE',
  'IS',
  'TRUE',
  'FALSE',
  'BETWEEN',
  'EXISTS',
  'JOIN',
  'LEFT',
  'RIGHT',
  'INNER',
  'OUTER',
  'FULL',
  'CROSS',
  'HAVING',
  'DISTINCT',
  'UNION',
  'ALL',
  'CASE',
  'WHEN',
  'THEN',
  'ELSE',
  'END',
  'RETURNING',
  'WITH',
  'AUTO_INCREMENT',
  'SERIAL',
];

const keywordAlternation = [...KEYWORDS]
  .sort((a, b) => b.length - a.length)
  .map((k) => k.replace(/ /g, '\\s+'))
  .join('|');

// Groups: 1 block comment, 2 line comment, 3 string, 4 double-quoted, 5 backquoted, 6 number,
// 7 aggregate, 8 keyword.
const SQL_PATTERN = new RegExp(
  [
    '(\\/\\*[\\s\\S]*?(?:\\*\\/|$))',
    '(--[^\\n]*)',
    "('(?:[^']|'')*')",
    '("(?:[^"]|"")*")',
    '(`(?:[^`]|``)*`)',
    '(\\b\\d+(?:\\.\\d+)?\\b)',
    '(\\b(?:COUNT|MAX|MIN|SUM|AVG)(?=\\s*\\())',
    `(\\b(?:${keywordAlternation})\\b)`,
  ].join('|'),
  'gi',
);

const SQL_TONES: (Tone | undefined)[] = [
  undefined,
  'comment',
  'comment',
  'string',
  undefined,
  undefined,
  'number',
  'keyword',
  'keyword',
];

function cut(text: string, pattern: RegExp, toneOf: (m: RegExpExecArray) => Piece[]): Piece[] {
  if (text.length > LIMIT) return [{ text }];
  const pieces: Piece[] = [];
  let last = 0;
  pattern.lastIndex = 0;
  for (let m = pattern.exec(text); m !== null; m = pattern.exec(text)) {
    if (m[0] === '') {
      pattern.lastIndex += 1;
      continue;
    }
    if (m.index > last) pieces.push({ text: text.slice(last, m.index) });
    pieces.push(...toneOf(m));
    last = m.index + m[0].length;
  }
  if (last < text.length) pieces.push({ text: text.slice(last) });
  return pieces;
}

export function colourSql(text: string): Piece[] {
  return cut(text, SQL_PATTERN, (m) => {
    const group = m.findIndex((g, i) => i > 0 && g !== undefined);
    const tone = SQL_TONES[group];
    return [tone ? { text: m[0], tone } : { text: m[0] }];
  });
}

// Groups: 1 string, 2 colon after a key, 3 number, 4 true/false, 5 null.
const JSON_PATTERN = /("(?:[^"\\]|\\.)*")(\s*:)?|(-?\b\d+(?:\.\d+)?(?:[eE][+-]?\d+)?\b)|\b(true|false)\b|\b(null)\b/g;

export function colourJson(text: string): Piece[] {
  return cut(text, JSON_PATTERN, (m) => {
    if (m[1] !== undefined) {
      return m[2] !== undefined ? [{ text: m[1], tone: 'key' }, { text: m[2] }] : [{ text: m[1], tone: 'string' }];
    }
    if (m[3] !== undefined || m[4] !== undefined) return [{ text: m[0], tone: 'number' }];
    return [{ text: m[0], tone: 'null' }];
  });
}
