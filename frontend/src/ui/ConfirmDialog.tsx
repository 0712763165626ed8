import { useRef, useState, type KeyboardEvent } from 'react';
import { Button } from './Button';
import { DialogFrame } from './DialogFrame';
import { Checkbox, Field, TextInput } from './forms';
import { Icon } from './Icon';
import { Notice } from './Notice';
import { SqlBlock } from './SqlBlock';
import type { ConfirmOptions, PromptOptions } from '../stores/rootStore';

const CHANGE_ICONS = { del: 'trash', new: 'plus', edit: 'pencil' } as const;
const SHOWN_CHANGES = 6;

export function ConfirmDialog({
  options,
  onConfirm,
  onCancel,
  onSecondary,
}: {
  options: ConfirmOptions;
  /** The confirm action; when it returns a promise the button is busy until it settles. */
  onConfirm: () => void | Promise<void>;
  onCancel: () => void;
  onSecondary?: () => void;
}) {
  const {
    title,
    subtitle,
    message,
    confirmLabel = 'Confirm',
    cancelLabel = 'Cancel',
    confirmIcon,
    danger,
    tone,
    requireText,
    acknowledgement,
    sql,
    changes = [],
    secondary,
    width = '32rem',
  } = options;
  const icon = options.icon ?? (danger ? 'trash' : 'shield');
  const noteTone = options.noteTone ?? (danger ? 'danger' : 'info');
  const noteIcon = options.noteIcon ?? (danger ? 'alert' : 'shield');
  const changeCount = options.changeCount ?? changes.length;
  const [typed, setTyped] = useState('');
  const [acknowledged, setAcknowledged] = useState(false);
  const [running, setRunning] = useState(false);
  const runningRef = useRef(false);

  const blocked =
    (requireText !== undefined && typed.trim() !== requireText.trim()) ||
    (acknowledgement !== undefined && !acknowledged) ||
    running;

  const confirm = async () => {
    if (blocked || runningRef.current) return;
    runningRef.current = true;
    const result = onConfirm();
    if (result instanceof Promise) {
      setRunning(true);
      try {
        await result;
      } finally {
        runningRef.current = false;
        setRunning(false);
      }
    } else {
      runningRef.current = false;
    }
  };

  return (
    <DialogFrame
      title={title}
      description={subtitle}
      icon={icon}
      tone={tone ?? (danger ? 'danger' : undefined)}
      width={width}
      onClose={onCancel}
      footer={
        <>
          {secondary && (
            <Button quiet onClick={onSecondary}>
              {secondary.label}
            </Button>
          )}
          <span className="flex-1" />
          <Button kind={secondary ? 'ghost' : 'quiet'} onClick={onCancel}>
            {cancelLabel}
          </Button>
          <Button kind={danger ? 'danger' : 'primary'} disabled={blocked} busy={running} onClick={confirm}>
            {confirmIcon && <Icon name={confirmIcon} />}
            {confirmLabel}
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-4 pb-2">
        {message && (
          <Notice tone={noteTone} icon={noteIcon}>
            {message}
          </Notice>
        )}
        {changeCount > 0 && (
          <ul className="flex flex-col gap-1.5 text-[13px]">
            {changes.slice(0, SHOWN_CHANGES).map((c, i) => (
              <li key={i} className="flex items-center gap-2">
                <Icon name={CHANGE_ICONS[c.kind]} className={c.kind === 'del' ? 'text-danger' : 'text-mute'} />
                <span className="truncate">{c.text}</span>
              </li>
            ))}
            {changeCount > SHOWN_CHANGES && <li className="text-mute">and {changeCount - SHOWN_CHANGES} more</li>}
          </ul>
        )}
        {requireText !== undefined && (
          <Field
            label={
              <>
                Type <b className="font-mono">{requireText}</b> to confirm
              </>
            }
          >
            <TextInput
              aria-label="Confirm name"
              placeholder={requireText}
              value={typed}
              onChange={(e) => setTyped(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') void confirm();
              }}
            />
          </Field>
        )}
        {acknowledgement !== undefined && (
          <Checkbox label={acknowledgement} checked={acknowledged} onChange={setAcknowledged} />
        )}
        {sql !== undefined && (
          <div>
            <div className="mb-2 text-xs font-semibold text-mute">This will run</div>
            <SqlBlock sql={sql} />
          </div>
        )}
      </div>
    </DialogFrame>
  );
}

export function PromptDialog({
  options,
  onConfirm,
  onCancel,
}: {
  options: PromptOptions;
  onConfirm: (text: string) => void;
  onCancel: () => void;
}) {
  const {
    title,
    label = 'Name',
    initialValue = '',
    confirmLabel = 'Save',
    placeholder,
    description = 'Enter to keep · Esc to cancel',
    disableUnchanged,
  } = options;
  const [text, setText] = useState(initialValue);
  const disabled = text.trim() === '' || (Boolean(disableUnchanged) && text.trim() === initialValue.trim());
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
      e.preventDefault();
      if (!disabled) onConfirm(text);
    }
  };
  return (
    <DialogFrame
      title={title}
      description={description}
      width="28rem"
      onClose={onCancel}
      footer={
        <>
          <span className="flex-1" />
          <Button quiet onClick={onCancel}>
            Cancel
          </Button>
          <Button primary disabled={disabled} onClick={() => onConfirm(text)}>
            {confirmLabel}
          </Button>
        </>
      }
    >
      <Field label={label}>
        <TextInput
          ref={(el) => {
            // The text is selected once, when the dialog has put the focus in the field.
            if (el && !el.dataset.selected) {
              el.dataset.selected = '1';
              requestAnimationFrame(() => el.select());
            }
          }}
          value={text}
          placeholder={placeholder}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={onKeyDown}
        />
      </Field>
    </DialogFrame>
  );
}
