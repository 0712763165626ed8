// The SQL editor: CodeMirror with the engine's dialect and schema completion. Its run keys take
// precedence over every other binding, completion included. Loaded on first use, outside the entry chunk.
import { autocompletion, closeBrackets } from '@codemirror/autocomplete';
import { defaultKeymap, history, historyKeymap, insertNewlineAndIndent } from '@codemirror/commands';
import { MySQL, PostgreSQL, SQLite, sql, type SQLDialect } from '@codemirror/lang-sql';
import { HighlightStyle, syntaxHighlighting } from '@codemirror/language';
import { Compartment, EditorState, Prec } from '@codemirror/state';
import { EditorView, keymap, lineNumbers } from '@codemirror/view';
import { tags } from '@lezer/highlight';
import { useEffect, useRef } from 'react';

export interface RunRequest {
  /** The SQL to run: the selection, or the statement at the cursor. */
  text: string | null;
  /** The selection's line range (1-based), none without a selection. */
  lines: [number, number] | null;
  cursor: number;
  all: boolean;
}

export interface QueryEditorProps {
  value: string;
  engine: string;
  completionSchema: Record<string, Record<string, never[]>>;
  defaultSchema: string | null;
  autocomplete: boolean;
  fontSize: number;
  wordWrap: boolean;
  dark: boolean;
  focusSerial: number;
  onChange: (text: string) => void;
  onRun: (request: RunRequest) => void;
  /** Hands the workspace the run-current action while the editor lives. */
  registerRun?: (run: (() => void) | null) => void;
}

function dialectOf(engine: string): SQLDialect {
  const e = engine.toLowerCase();
  if (e === 'mysql' || e === 'mariadb') return MySQL;
  if (e === 'sqlite') return SQLite;
  return PostgreSQL;
}

const highlight = HighlightStyle.define([
  { tag: tags.keyword, color: 'var(--color-accent)', fontWeight: '600' },
  { tag: [tags.string, tags.special(tags.string)], color: 'var(--color-ok)' },
  { tag: tags.number, color: 'var(--color-warn)' },
  { tag: [tags.comment, tags.lineComment, tags.blockComment], color: 'var(--color-mute)' },
]);

function look(fontSize: number, dark: boolean) {
  return EditorView.theme(
    {
      '&': { backgroundColor: 'var(--color-sheet)', color: 'var(--color-ink)', fontSize: `${fontSize}px` },
      '&.cm-focused': { outline: 'none' },
      '.cm-scroller': {
        fontFamily: 'var(--font-mono)',
        lineHeight: '28px',
        maxHeight: '45vh',
      },
      // A scroll bar of its own takes room beside the text; the window's overlay bars covered the last
      // line under a long one.
      '.cm-scroller::-webkit-scrollbar': { width: '14px', height: '14px' },
      '.cm-scroller::-webkit-scrollbar-thumb': {
        backgroundColor: 'var(--color-line)',
        border: '4px solid var(--color-sheet)',
        borderRadius: '9999px',
      },
      '.cm-scroller::-webkit-scrollbar-track, .cm-scroller::-webkit-scrollbar-corner': {
        backgroundColor: 'transparent',
      },
      '.cm-gutters': { backgroundColor: 'var(--color-sheet)', border: 'none', fontSize: '11px' },
      '.cm-lineNumbers .cm-gutterElement': { paddingRight: '16px', textAlign: 'right' },
      '.cm-activeLine, .cm-activeLineGutter': { backgroundColor: 'transparent' },
      '.cm-selectionBackground, &.cm-focused .cm-selectionBackground': { backgroundColor: 'var(--color-soft)' },
    },
    { dark },
  );
}

export default function QueryEditor(props: QueryEditorProps) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const latest = useRef(props);
  latest.current = props;
  const language = useRef(new Compartment());
  const completion = useRef(new Compartment());
  const styling = useRef(new Compartment());
  const wrapping = useRef(new Compartment());

  useEffect(() => {
    const run = (all: boolean) => (v: EditorView) => {
      const range = v.state.selection.main;
      let text: string | null = null;
      let lines: [number, number] | null = null;
      if (!all && !range.empty) {
        text = v.state.sliceDoc(range.from, range.to);
        const first = v.state.doc.lineAt(range.from).number;
        const endLine = v.state.doc.lineAt(range.to);
        const last = range.to === endLine.from && endLine.number > first ? endLine.number - 1 : endLine.number;
        lines = [first, last];
      }
      latest.current.onRun({ text, lines, cursor: range.head, all });
      return true;
    };
    const state = EditorState.create({
      doc: props.value,
      extensions: [
        Prec.highest(
          keymap.of([
            { key: 'Enter', run: insertNewlineAndIndent },
            { key: 'Shift-Enter', run: insertNewlineAndIndent },
            { key: 'Mod-Enter', run: run(false) },
            { key: 'Mod-Shift-Enter', run: run(true) },
          ]),
        ),
        lineNumbers(),
        history(),
        closeBrackets(),
        keymap.of([...defaultKeymap, ...historyKeymap]),
        language.current.of(
          sql({
            dialect: dialectOf(props.engine),
            schema: props.completionSchema,
            defaultSchema: props.defaultSchema ?? undefined,
            upperCaseKeywords: false,
          }),
        ),
        completion.current.of(autocompletion({ activateOnTyping: props.autocomplete })),
        styling.current.of(look(props.fontSize, props.dark)),
        wrapping.current.of(props.wordWrap ? EditorView.lineWrapping : []),
        syntaxHighlighting(highlight),
        EditorView.contentAttributes.of({
          'aria-label': 'SQL query',
          spellcheck: 'false',
          autocorrect: 'off',
          autocapitalize: 'off',
          autocomplete: 'off',
        }),
        EditorView.updateListener.of((update) => {
          if (update.docChanged) latest.current.onChange(update.state.doc.toString());
        }),
      ],
    });
    view.current = new EditorView({ state, parent: host.current! });
    latest.current.registerRun?.(() => view.current && run(false)(view.current));
    return () => {
      latest.current.registerRun?.(null);
      view.current?.destroy();
      view.current = null;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the editor is made once; the effects below carry later changes of its settings and text
  }, []);

  useEffect(() => {
    const v = view.current;
    if (v && v.state.doc.toString() !== props.value) {
      v.dispatch({ changes: { from: 0, to: v.state.doc.length, insert: props.value } });
    }
  }, [props.value]);

  useEffect(() => {
    view.current?.dispatch({
      effects: language.current.reconfigure(
        sql({
          dialect: dialectOf(props.engine),
          schema: props.completionSchema,
          defaultSchema: props.defaultSchema ?? undefined,
          upperCaseKeywords: false,
        }),
      ),
    });
  }, [props.engine, props.completionSchema, props.defaultSchema]);

  useEffect(() => {
    view.current?.dispatch({
      effects: [
        completion.current.reconfigure(autocompletion({ activateOnTyping: props.autocomplete })),
        styling.current.reconfigure(look(props.fontSize, props.dark)),
        wrapping.current.reconfigure(props.wordWrap ? EditorView.lineWrapping : []),
      ],
    });
  }, [props.autocomplete, props.fontSize, props.dark, props.wordWrap]);

  useEffect(() => {
    if (props.focusSerial > 0) view.current?.focus();
  }, [props.focusSerial]);

  return (
    <div
      ref={host}
      onMouseDown={(e) => {
        if (e.target === host.current) {
          e.preventDefault();
          view.current?.focus();
        }
      }}
    />
  );
}
