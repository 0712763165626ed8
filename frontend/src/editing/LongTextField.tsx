// The value editor's field for a long or multi-line text. A text area lays out its whole text on every
// key, which for a value of a megabyte on one line took seconds; the code editor draws only the part in
// view, also of a single long wrapped line.
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
import { Compartment, EditorState } from '@codemirror/state';
import { EditorView, keymap } from '@codemirror/view';
import { useEffect, useRef } from 'react';

export interface LongTextFieldProps {
  value: string;
  label: string;
  disabled: boolean;
  invalid: boolean;
  onChange: (text: string) => void;
}

const look = EditorView.theme({
  '&': { height: '15rem', backgroundColor: 'var(--color-bg)', color: 'var(--color-ink)', fontSize: '12.5px' },
  '&.cm-focused': { outline: 'none' },
  '.cm-scroller': { fontFamily: 'var(--font-mono)', padding: '0.75rem 0.5rem' },
  '.cm-selectionBackground, &.cm-focused .cm-selectionBackground': { backgroundColor: 'var(--color-soft)' },
});

const lockState = (disabled: boolean) => [EditorState.readOnly.of(disabled), EditorView.editable.of(!disabled)];

export default function LongTextField({ value, label, disabled, invalid, onChange }: LongTextFieldProps) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const lock = useRef(new Compartment());
  const labelling = useRef(new Compartment());
  // The text this field last reported: the parent hands it back, and comparing a megabyte again is waste.
  const reported = useRef(value);
  const latest = useRef(onChange);
  latest.current = onChange;

  useEffect(() => {
    view.current = new EditorView({
      parent: host.current!,
      state: EditorState.create({
        doc: value,
        extensions: [
          history(),
          keymap.of([...defaultKeymap, ...historyKeymap]),
          EditorView.lineWrapping,
          look,
          lock.current.of(lockState(disabled)),
          labelling.current.of(
            EditorView.contentAttributes.of({
              'aria-label': label,
              spellcheck: 'false',
              autocorrect: 'off',
              autocapitalize: 'off',
            }),
          ),
          EditorView.updateListener.of((update) => {
            if (!update.docChanged) return;
            reported.current = update.state.doc.toString();
            latest.current(reported.current);
          }),
        ],
      }),
    });
    return () => {
      view.current?.destroy();
      view.current = null;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the field is made once; the effects below carry later changes of its value, lock and label
  }, []);

  useEffect(() => {
    const v = view.current;
    if (!v || value === reported.current) return;
    reported.current = value;
    v.dispatch({ changes: { from: 0, to: v.state.doc.length, insert: value } });
  }, [value]);

  useEffect(() => {
    view.current?.dispatch({ effects: lock.current.reconfigure(lockState(disabled)) });
  }, [disabled]);

  useEffect(() => {
    view.current?.dispatch({
      effects: labelling.current.reconfigure(
        EditorView.contentAttributes.of({
          'aria-label': label,
          'aria-invalid': invalid ? 'true' : 'false',
          spellcheck: 'false',
          autocorrect: 'off',
          autocapitalize: 'off',
        }),
      ),
    });
  }, [label, invalid]);

  return (
    <div
      ref={host}
      data-ui="input"
      aria-disabled={disabled || undefined}
      className="overflow-hidden rounded-2xl border border-line aria-disabled:opacity-50 [&:has([aria-invalid=true])]:border-danger"
    />
  );
}
