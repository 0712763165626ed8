// The "Restore" scene of the Files dialog: a SQL script run on this database, or a SQLite backup file
// put in place of this database's file or into a new file.
import { useState } from 'react';
import { loadSchema, openNewSqliteFile } from '../workspace/flows';
import {
  baseName,
  formatBytes,
  formatCount,
  isFileExists,
  isJobAbort,
  isSqliteFile,
  JobProgressView,
  ErrorNote,
  PathField,
  PickCard,
  ReplacePrompt,
  TextField,
  useConnectionLabel,
  useJobRunner,
  type JobView,
} from '../kit';
import {
  api,
  errorText,
  FILE_BROWSER_OUTSIDE_SHELL,
  hasFileDialogs,
  pickPath,
  pickSavePath,
  type JobFinished,
} from '../transport';
import { Button } from '../ui/Button';
import { FormDialog } from '../ui/DialogFrame';
import { Checkbox, ChoiceGroup, Field } from '../ui/forms';
import { Icon } from '../ui/Icon';
import { Notice } from '../ui/Notice';
import { canRestore, newDatabaseName, sqlRestoreRequest, type RestoreDestination } from './backupModel';
import type { SceneProps } from './BackupScene';

type FileOutcome = 'running' | JobFinished | null;

export function RestoreScene({ connectionId, onClose, onStatus }: SceneProps) {
  const label = useConnectionLabel(connectionId);
  const runner = useJobRunner();
  const [path, setPath] = useState('');
  // Outside the desktop window there is no file browser: the path is typed instead.
  const [typedPath, setTypedPath] = useState('');
  const [description, setDescription] = useState('');
  const [destination, setDestinationState] = useState<RestoreDestination>('current');
  const [acknowledged, setAcknowledged] = useState(false);
  const [newPath, setNewPathState] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [replaceShown, setReplaceShown] = useState(false);
  const [fileOutcome, setFileOutcome] = useState<FileOutcome>(null);
  const sqliteBackup = isSqliteFile(path);

  const changed = () => {
    setAcknowledged(false);
    setReplaceShown(false);
  };
  const setDestination = (next: RestoreDestination) => {
    changed();
    setDestinationState(next);
  };
  const setNewPath = (next: string) => {
    changed();
    setNewPathState(next);
  };

  const chooseBackup = async () => {
    const chosen = await pickPath({
      title: 'Restore a backup…',
      filters: [{ name: 'Backups', extensions: ['sql', 'dump', 'bak', 'db', 'sqlite', 'sqlite3'] }],
    });
    if (!chosen) {
      if (path === '') setError('Your file browser could not open. Pick a backup file to continue.');
      return;
    }
    takeBackupFile(chosen);
  };

  const takeBackupFile = (chosen: string) => {
    changed();
    setPath(chosen);
    setDescription('');
    if (chosen.trim() === '') return;
    if (isSqliteFile(chosen)) {
      setDescription('SQLite database file');
      return;
    }
    api.importSqlPreview(chosen, label.engine).then(
      (preview) => {
        const statements =
          typeof preview.statements === 'number' ? `${formatCount(preview.statements)} statements · ` : '';
        setDescription(`${statements}${formatBytes(Number(preview.bytes ?? 0))}`);
      },
      () => setDescription(''),
    );
  };

  const chooseNewFile = async () => {
    const chosen = await pickSavePath({
      title: 'New database file…',
      filters: [{ name: 'SQLite', extensions: ['db', 'sqlite', 'sqlite3'] }],
      defaultPath: 'restored.db',
    });
    if (chosen) setNewPath(chosen);
  };

  const restore = async (overwrite: boolean) => {
    setBusy(true);
    setError(null);
    setReplaceShown(false);
    try {
      if (sqliteBackup) {
        const target = destination === 'current' ? label.sqlitePath : newPath.trim();
        if (!target) {
          throw new Error(
            destination === 'current'
              ? 'This database has no file path to restore into.'
              : 'Choose where the new database file goes.',
          );
        }
        setFileOutcome('running');
        await api.restoreSqliteFile({
          path,
          destination_path: target,
          overwrite: destination === 'current' ? true : overwrite,
        });
        setFileOutcome({ job_id: '', ok: true, path: target });
        if (destination === 'current') void loadSchema(connectionId, true);
        onStatus('SQLite file restored');
      } else {
        const started = await api.importSqlStart(sqlRestoreRequest(connectionId, path, label.engine));
        const outcome = await runner.waitJob(started.job_id);
        void loadSchema(connectionId, true);
        if (!outcome.ok) throw new Error(outcome.error?.message || 'restore failed');
        onStatus('Restore finished');
      }
    } catch (failure) {
      if (isJobAbort(failure)) return;
      setFileOutcome(null);
      if (isFileExists(failure)) setReplaceShown(true);
      else setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  const view: JobView = {
    title: 'Restore',
    sub: baseName(path),
    icon: 'refresh',
    width: '36rem',
    running: 'Restoring tables…',
    stopLabel: 'Stop',
    stopKind: 'danger',
    doneTitle: 'Restore finished',
    doneSub: !sqliteBackup
      ? 'The script ran on this database'
      : destination === 'current'
        ? 'The database file was replaced by the backup'
        : `The backup was written to the new file ${baseName(newPath.trim())}; this database was not changed`,
    doneAction:
      sqliteBackup && destination === 'new' ? (
        <Button
          onClick={() => {
            onClose();
            void openNewSqliteFile(newDatabaseName(newPath), newPath.trim());
          }}
        >
          Open it
        </Button>
      ) : undefined,
  };
  if (fileOutcome !== null) {
    return (
      <JobProgressView
        view={{
          ...view,
          running: destination === 'current' ? 'Replacing the database file…' : 'Writing the new database file…',
          stopHidden: true,
        }}
        progress={null}
        finished={fileOutcome === 'running' ? null : fileOutcome}
        onClose={onClose}
      />
    );
  }
  if (runner.jobId) {
    return (
      <JobProgressView
        view={view}
        progress={runner.progress}
        finished={runner.finished}
        error={runner.cancelError || error}
        onCancel={runner.cancel}
        onClose={onClose}
      />
    );
  }

  const allowed = canRestore({ busy, replaceShown, backupPath: path, destination, acknowledged, newPath });
  return (
    <FormDialog
      title="Restore a backup"
      subtitle="Bring tables back from a file."
      icon="refresh"
      width="36rem"
      dismissible={!busy}
      onClose={onClose}
      footer={
        <>
          <span className="flex-1" />
          <Button quiet disabled={busy} onClick={onClose}>
            Cancel
          </Button>
          <Button primary disabled={!allowed} onClick={() => void restore(false)}>
            <Icon name="refresh" />
            Restore
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-4">
        <PickCard
          icon="file"
          title={path ? baseName(path) : 'Choose a backup file'}
          detail={description || (path ? 'Click to choose another' : 'Open the file browser')}
          empty={!path}
          disabled={busy}
          onClick={() => void chooseBackup()}
        />
        {!hasFileDialogs() && (
          <TextField
            label="Backup file"
            mono
            value={typedPath}
            disabled={busy}
            hint={FILE_BROWSER_OUTSIDE_SHELL}
            onChange={setTypedPath}
            onBlur={() => typedPath !== path && takeBackupFile(typedPath)}
          />
        )}
        <Field label="Restore into">
          <ChoiceGroup
            label="Destination"
            value={destination}
            onChange={setDestination}
            options={[
              { value: 'current', label: 'This database' },
              { value: 'new', label: 'A new database' },
            ]}
          />
        </Field>
        {destination === 'current' ? (
          <>
            <Notice tone="danger" icon="alert">
              {sqliteBackup ? (
                <>
                  This database is <strong>replaced</strong> by the backup file. Rows added since the backup are lost.
                </>
              ) : (
                'Runs the script on this database. Tables are replaced only if the script drops them.'
              )}
            </Notice>
            <Checkbox
              label="I understand this changes current data"
              checked={acknowledged}
              onChange={setAcknowledged}
              disabled={busy}
            />
          </>
        ) : sqliteBackup || path === '' ? (
          <>
            <Notice tone="info" icon="info">
              A new database called <strong>{newDatabaseName(newPath)}</strong> is created. Nothing here changes.
            </Notice>
            <PathField
              label="New database file"
              placeholder="Choose where to save it"
              value={newPath}
              disabled={busy}
              onChange={setNewPath}
              onBrowse={() => void chooseNewFile()}
            />
            {replaceShown && (
              <ReplacePrompt
                name={baseName(newPath.trim())}
                busy={busy}
                onReplace={() => void restore(true)}
                onCancel={() => setReplaceShown(false)}
              />
            )}
          </>
        ) : (
          <Notice tone="warn" icon="alert">
            A SQL script can only be restored into this database. Pick a SQLite file to restore into a new one.
          </Notice>
        )}
        <ErrorNote text={error} />
      </div>
    </FormDialog>
  );
}
