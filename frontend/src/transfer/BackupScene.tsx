// The "Backup" scene of the Files dialog: a SQL script of any database, or a copy of a SQLite file.
import { useRef, useState } from 'react';
import {
  ErrorNote,
  fileNameError,
  isFileExists,
  isJobAbort,
  JobProgressView,
  PathField,
  ReplacePrompt,
  TextField,
  useConnectionLabel,
  useJobRunner,
} from '../kit';
import { api, errorText, pickPath } from '../transport';
import { Button } from '../ui/Button';
import { cn } from '../ui/cn';
import { FormDialog } from '../ui/DialogFrame';
import { Field, SwitchRow } from '../ui/forms';
import { Icon } from '../ui/Icon';
import { Notice } from '../ui/Notice';
import { backupExtension, backupPath, backupRequest, defaultBackupName, type BackupKind } from './backupModel';

export interface SceneProps {
  connectionId: string;
  onClose: () => void;
  onStatus: (text: string) => void;
}

export function BackupScene({ connectionId, onClose, onStatus }: SceneProps) {
  const label = useConnectionLabel(connectionId);
  const runner = useJobRunner();
  const [kind, setKindState] = useState<BackupKind>('logical_sql');
  const [folder, setFolder] = useState('');
  const [fileName, setFileName] = useState(() => defaultBackupName(label.name));
  const [includeRows, setIncludeRows] = useState(true);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [replaceShown, setReplaceShown] = useState(false);
  const written = useRef<string | null>(null);
  const extension = backupExtension(kind);
  const sqlite = label.engine === 'sqlite';

  const setKind = (next: BackupKind) => {
    setReplaceShown(false);
    setKindState(next);
  };
  const chooseFolder = () => pickPath({ title: 'Save backup to…', directory: true });

  const start = async (overwrite: boolean) => {
    setError(null);
    setReplaceShown(false);
    let target = folder.trim();
    if (target === '') {
      const chosen = await chooseFolder();
      if (!chosen) {
        setError('Choose a folder to save the backup in.');
        return;
      }
      target = chosen;
      setFolder(chosen);
    }
    const nameProblem = fileNameError(fileName);
    if (nameProblem) {
      setError(nameProblem);
      return;
    }
    setBusy(true);
    try {
      const path = backupPath(target, fileName, kind);
      written.current = path;
      const started = await api.backupStart(backupRequest({ connectionId, path, kind, includeRows, overwrite }));
      const outcome = await runner.waitJob(started.job_id);
      if (!outcome.ok) throw new Error(outcome.error?.message || 'backup failed');
      written.current = outcome.path || path;
      onStatus(`Backup written · ${written.current}`);
    } catch (failure) {
      if (isJobAbort(failure)) return;
      if (isFileExists(failure)) setReplaceShown(true);
      else setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  const fullName = `${fileName.trim()}.${extension}`;
  if (runner.jobId) {
    return (
      <JobProgressView
        view={{
          title: 'Backup',
          sub: label.name,
          icon: 'shield',
          width: '36rem',
          running: 'Copying tables…',
          doneTitle: 'Backup saved',
          doneSub: (
            <>
              {fullName}
              <br />
              saved to {written.current || folder}
            </>
          ),
        }}
        progress={runner.progress}
        finished={runner.finished}
        error={runner.cancelError || error}
        onCancel={runner.cancel}
        onClose={onClose}
      />
    );
  }

  return (
    <FormDialog
      title="Back up this database"
      subtitle={label.database ? `${label.name} · ${label.database}` : label.name}
      icon="shield"
      width="36rem"
      dismissible={!busy}
      onClose={onClose}
      footer={
        <>
          <span className="flex-1" />
          <Button quiet disabled={busy} onClick={onClose}>
            Cancel
          </Button>
          <Button primary disabled={busy || replaceShown} onClick={() => void start(false)}>
            <Icon name="shield" />
            Start backup
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-4">
        <Field label="Kind of backup">
          <div className="grid grid-cols-2 gap-3">
            <OptionCard
              icon="code"
              title="SQL script"
              text="Readable text that rebuilds everything. Works with any version."
              pressed={kind === 'logical_sql'}
              onClick={() => setKind('logical_sql')}
            />
            <OptionCard
              icon="file"
              title="Database file copy"
              text="An exact copy of the SQLite file. Fastest."
              pressed={kind === 'sqlite_file'}
              disabled={!sqlite}
              tooltip={sqlite ? undefined : 'Only available for SQLite databases'}
              onClick={() => setKind('sqlite_file')}
            />
          </div>
        </Field>
        <PathField
          label="Save to"
          placeholder="Choose a folder"
          value={folder}
          disabled={busy}
          onChange={(value) => {
            setFolder(value);
            setReplaceShown(false);
          }}
          onBrowse={() =>
            void chooseFolder().then((chosen) => {
              if (chosen) setFolder(chosen);
            })
          }
        />
        <TextField
          label="File name"
          mono
          value={fileName}
          disabled={busy}
          onChange={(value) => {
            setFileName(value);
            setReplaceShown(false);
          }}
        />
        {replaceShown && (
          <ReplacePrompt
            name={fullName}
            busy={busy}
            onReplace={() => void start(true)}
            onCancel={() => setReplaceShown(false)}
          />
        )}
        {kind === 'logical_sql' ? (
          <SwitchRow
            label="Include the rows"
            description="Turn off to save only the table structure."
            checked={includeRows}
            onChange={setIncludeRows}
          />
        ) : (
          <Notice tone="info" icon="info">
            Close other apps that use this file for a clean copy.
          </Notice>
        )}
        <ErrorNote text={error} />
      </div>
    </FormDialog>
  );
}

function OptionCard({
  icon,
  title,
  text,
  pressed,
  disabled,
  tooltip,
  onClick,
}: {
  icon: string;
  title: string;
  text: string;
  pressed: boolean;
  disabled?: boolean;
  tooltip?: string;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      aria-pressed={pressed}
      disabled={disabled}
      title={tooltip}
      onClick={onClick}
      className={cn(
        'flex flex-col items-start gap-1 rounded-2xl border p-4 text-left transition disabled:opacity-40',
        pressed ? 'border-accent bg-soft' : 'border-line hover:bg-hover',
      )}
    >
      <Icon name={icon} className="text-accent" />
      <span className="text-sm font-semibold">{title}</span>
      <span className="text-xs text-mute">{text}</span>
    </button>
  );
}
