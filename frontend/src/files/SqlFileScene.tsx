// Running a SQL file on the connection: a look at its head and statement count first, then the job.
import { useState } from 'react';
import { loadSchema } from '../workspace/flows';
import { baseName, formatBytes, formatCount, isJobAbort, JobProgressView, PickCard, useJobRunner } from '../kit';
import { api, errorText } from '../transport';
import { PathEntry, pickImportFile } from './filePicking';
import { Button } from '../ui/Button';
import { FormDialog } from '../ui/DialogFrame';
import { SwitchRow } from '../ui/forms';
import { Icon } from '../ui/Icon';
import { Notice } from '../ui/Notice';
import { SqlBlock } from '../ui/SqlBlock';
import { skippedFailure } from './skipped';
import { sqlRunDoneText, type SqlPreview } from './sqlFile';

export function SqlFileScene({
  connectionId,
  engine,
  onClose,
  onStatus,
}: {
  connectionId: string;
  engine: string | null;
  onClose: () => void;
  onStatus: (text: string) => void;
}) {
  const mysql = engine === 'mysql';
  const [path, setPath] = useState('');
  const [preview, setPreview] = useState<SqlPreview | null>(null);
  const [reading, setReading] = useState(false);
  const [allOrNothing, setAllOrNothing] = useState(!mysql);
  const [stopOnError, setStopOnError] = useState(true);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [startedAt, setStartedAt] = useState<number | null>(null);
  const [finishedAt, setFinishedAt] = useState<number | null>(null);
  const runner = useJobRunner();

  const readPreview = async (chosen: string) => {
    setPath(chosen);
    setPreview(null);
    setError(null);
    if (chosen.trim() === '') return;
    setReading(true);
    try {
      setPreview((await api.importSqlPreview(chosen, engine)) as unknown as SqlPreview);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setReading(false);
    }
  };

  const chooseFile = async () => {
    const picked = await pickImportFile(
      { title: 'Run a SQL file…', filters: [{ name: 'SQL', extensions: ['sql'] }] },
      path !== '',
      'Your file browser could not open. Pick a .sql file to continue.',
    );
    if (picked && 'path' in picked) void readPreview(picked.path);
    else if (picked) setError(picked.error);
  };

  const run = async () => {
    setBusy(true);
    setError(null);
    setStartedAt(Date.now());
    try {
      const { job_id } = await api.importSqlStart({
        connection_id: connectionId,
        path,
        stop_on_error: stopOnError,
        transaction: allOrNothing && !mysql ? 'all' : 'off',
      });
      const outcome = await runner.waitJob(job_id);
      setFinishedAt(Date.now());
      // Tables the script made belong on the shelf without a manual refresh.
      void loadSchema(connectionId, true);
      if (!outcome.ok) throw new Error(outcome.error?.message || 'sql import failed');
      onStatus(outcome.error ? `SQL import finished · ${outcome.error.message}` : 'SQL import finished');
    } catch (e) {
      if (!isJobAbort(e)) setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  if (startedAt !== null && runner.jobId) {
    return (
      <JobProgressView
        view={{
          title: 'Run SQL file',
          sub: baseName(path),
          icon: 'code',
          width: '38rem',
          running: 'Running statements…',
          stopLabel: 'Stop',
          doneTitle: 'Script finished',
          doneSub: sqlRunDoneText(runner.progress, preview, runner.finished, (finishedAt ?? Date.now()) - startedAt),
        }}
        progress={runner.progress}
        finished={runner.finished}
        error={runner.cancelError || error || skippedFailure(runner.finished)}
        onCancel={() => void runner.cancel()}
        onClose={onClose}
      />
    );
  }

  const more =
    preview && preview.statements !== null && preview.statements !== undefined
      ? preview.statements - preview.head_statements
      : 0;
  return (
    <FormDialog
      title="Run a SQL file"
      subtitle="Runs the statements in order, exactly as written."
      icon="code"
      width="38rem"
      dismissible={!busy}
      onClose={onClose}
      footer={
        <>
          <Button quiet disabled={busy} onClick={onClose}>
            Cancel
          </Button>
          <span className="flex-1" />
          <Button primary busy={busy} disabled={busy || !path} onClick={() => void run()}>
            <Icon name="play" />
            Run script
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-4 pb-2">
        <PickCard
          icon="file"
          title={path ? baseName(path) : 'Choose a SQL file'}
          detail={
            preview
              ? `${preview.statements !== null && preview.statements !== undefined ? `${formatCount(preview.statements)} statements · ` : ''}${formatBytes(preview.bytes)}`
              : reading
                ? 'Reading the file…'
                : 'Open the file browser'
          }
          empty={!path}
          disabled={busy}
          onClick={() => void chooseFile()}
        />
        <PathEntry path={path} disabled={busy} onTake={(typed) => void readPreview(typed)} />
        {preview && (
          <SqlBlock sql={more > 0 ? `${preview.head}\n-- … ${formatCount(more)} more statements` : preview.head} />
        )}
        <SwitchRow
          label="All or nothing"
          description={
            mysql
              ? 'Unavailable for MySQL: DDL can commit automatically.'
              : 'Wrap the file in one transaction. If anything fails, nothing is kept.'
          }
          checked={allOrNothing && !mysql}
          disabled={mysql}
          onChange={setAllOrNothing}
        />
        <SwitchRow label="Stop at the first error" checked={stopOnError} onChange={setStopOnError} />
        <Notice tone="warn" icon="alert">
          Vennart does not check what the script does. Read it first if you did not write it.
        </Notice>
        {preview?.invalid_utf8 && (
          <Notice tone="warn" icon="alert">
            This file holds bytes that are not UTF-8. They show as � here and go to the database as they are.
          </Notice>
        )}
        {error && (
          <Notice tone="danger" icon="alert" role="alert">
            {error}
          </Notice>
        )}
      </div>
    </FormDialog>
  );
}
