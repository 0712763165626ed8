import { describe, expect, it } from 'vitest';
import { applyFix, FIX_MISMATCH, FIX_UNSPLIT, fixNotFound, suggestFix } from './sqlFix';

describe('suggestFix', () => {
  it.each([
    [
      'column "nme" does not exist',
      'Perhaps you meant to reference the column "users.name".',
      { from: 'nme', to: 'name' },
    ],
    ['ERROR: relation "usr" does not exist', 'Did you mean "users"?', { from: 'usr', to: 'users' }],
    ['Column "NME" Does Not Exist', 'You probably meant "u.nme2"', { from: 'NME', to: 'nme2' }],
    ['column "nme" does not exist', null, null],
    ['column "name" does not exist', 'Perhaps you meant "t.name".', null],
    ['no such column: nme', 'Perhaps you meant "name"', null],
  ])('%s / %s', (message, hint, expected) => {
    expect(suggestFix({ message, hint })).toEqual(expected);
  });
});

describe('applyFix', () => {
  const fix = (editorText: string, engine: string, to = 'name', statementIndex = 0, lastRunSql: string | null = null) =>
    applyFix({ editorText, lastRunSql, statementIndex, engine, suggestion: { from: 'nme', to } });

  it.each([
    [
      'postgres: strings, E-strings, nested comments and dollar quotes stay',
      'postgres',
      `SELECT nme, "nme", 'nme' /* nme /* nme */ nme */ FROM t WHERE NME = E'it\\'s nme' AND $$ nme $$ = $x$nme$x$ -- nme`,
      `SELECT name, "name", 'nme' /* nme /* nme */ nme */ FROM t WHERE name = E'it\\'s nme' AND $$ nme $$ = $x$nme$x$ -- nme`,
      'name',
      3,
    ],
    [
      'mysql: double quotes are strings, # comments, comments do not nest, --x is no comment',
      'mysql',
      'select nme, `nme`, "nme" from t # nme\n/* a /* b */ where nme--nme\n',
      'select name, `name`, "nme" from t # nme\n/* a /* b */ where name--name\n',
      'name',
      4,
    ],
    [
      'a name that needs quotes is quoted per engine',
      'postgres',
      'select nme, "nme" from t',
      'select "Full Name", "Full Name" from t',
      'Full Name',
      2,
    ],
    [
      'backquotes on mariadb, doubled inside',
      'mariadb',
      'select nme, `nme` from t',
      'select `a``b`, `a``b` from t',
      'a`b',
      2,
    ],
  ])('%s', (_, engine, text, expected, to, changes) => {
    expect(fix(text, engine, to)).toEqual({ text: expected, changes });
  });

  it('fixes the failed statement of a script, else the only statement that uses the name', () => {
    const script = 'select nme from a;\nselect nme from b;\nselect 1;';
    expect(fix(script, 'postgres', 'name', 1).text).toBe('select nme from a;\nselect name from b;\nselect 1;');
    expect(fix('select 1;\nselect nme from b;', 'postgres', 'name', 0).text).toBe('select 1;\nselect name from b;');
  });

  it('fixes the remembered statement inside a longer editor text', () => {
    const editor = 'select 1;\nselect nme from t;\n-- end';
    expect(fix(editor, 'sqlite', 'name', 0, 'select nme from t;').text).toBe('select 1;\nselect name from t;\n-- end');
  });

  it.each([
    ['the run SQL was edited away', 'select name from t;', 'select nme from t;', FIX_MISMATCH],
    ['the run SQL appears twice', 'select nme from t; select nme from t;', 'select nme from t;', FIX_MISMATCH],
    ['the script does not split', "select nme from t where x = 'open", null, FIX_UNSPLIT],
    ['two other statements use the name', 'select 1;\nselect nme;\nselect nme;', null, fixNotFound('nme')],
  ])('refuses when %s', (_, editor, lastRun, message) => {
    expect(() => fix(editor, 'postgres', 'name', 0, lastRun)).toThrow(message);
  });
});
