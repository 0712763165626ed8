// Importing a CSV file into a table in three steps: the file and where it goes, the mapping of file
// columns to table columns, and a preview of what will import; then the job's progress.
import { useState } from 'react';
import { loadSchema } from '../workspace/flows';
import { useRootStore } from '../stores/rootStore';
import {
  baseName,
  Chip,
  duplicateNames,
  formatCount,
  isJobAbort,
  JobProgressView,
  PickCard,
  TextField,
  useJobRunner,
} from '../kit';
import { api, errorText } from '../transport';
import { PathEntry, pickImportFile } from './filePicking';
import type { CellValue, SchemaSnapshot, SchemaTable } from '../transport';
import { Button } from '../ui/Button';
import { cn } from '../ui/cn';
import { FormDialog } from '../ui/DialogFrame';
import { ChoiceGroup, Field, SelectInput, StepBar, SwitchRow } from '../ui/forms';
import { Icon } from '../ui/Icon';
import { Notice } from '../ui/Notice';
import { skippedFailure, stoppedAtRow } from './skipped';
import {
  badCells,
  chosenSchema,
  importTarget,
  isMapped,
  mappingChoices,
  previewCounts,
  schemaChoices,
  targetTable,
  type ImportMode,
  type OnError,
  type PreviewColumn,
} from './csvImport';

const STEPS = ['File', 'Mapping', 'Preview'];
const SAMPLE_ROWS = 20;

function sampleText(cell: CellValue | undefined, column: PreviewColumn): string {
  if (!cell || cell.type === 'Null') return column.type_name;
  if (cell.type === 'Bytes') return '';
  return String(cell.value);
}

function cellShown(cell: CellValue | undefined): { text: string; muted: boolean } {
  if (!cell || cell.type === 'Null') return { text: 'NULL', muted: true };
  if (cell.type === 'Bytes') return { text: '', muted: false };
  return { text: String(cell.value), muted: false };
}

export function CsvImportScene({
  connectionId,
  onClose,
  onOpenTable,
  onStatus,
}: {
  connectionId: string;
  onClose: () => void;
  onOpenTable: (table: SchemaTable) => void;
  onStatus: (text: string) => void;
}) {
  const snapshot = useRootStore((s) => s.schema.get(connectionId)?.snapshot ?? null) as SchemaSnapshot | null;
  const choices = schemaChoices(snapshot);
  const several = (snapshot?.databases.length ?? 0) > 1;
  const [step, setStep] = useState(0);
  const [path, setPath] = useState('');
  const [mode, setMode] = useState<ImportMode>('existing');
  const [schemaKey, setSchemaKey] = useState('');
  const [chosenTable, setChosenTable] = useState('');
  const [newName, setNewName] = useState('imported_data');
  const [delimiter, setDelimiter] = useState(',');
  const [onError, setOnError] = useState<OnError>('stop');
  const [hasHeader, setHasHeader] = useState(true);
  const [columns, setColumns] = useState<PreviewColumn[] | null>(null);
  const [sample, setSample] = useState<CellValue[][]>([]);
  const [rowEstimate, setRowEstimate] = useState<number | null>(null);
  const [warnings, setWarnings] = useState<string[]>([]);
  const [existing, setExisting] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [previewKey, setPreviewKey] = useState<string | null>(null);
  const [started, setStarted] = useState(false);
  const runner = useJobRunner();

  const schema = chosenSchema(choices, schemaKey);
  const table = targetTable(mode, schema, chosenTable, newName);
  const key = JSON.stringify([path, mode, table, schema?.key ?? '', delimiter, hasHeader]);
  const previewValid = columns !== null && previewKey === key;
  const mapped = (columns ?? []).filter(isMapped);
  const duplicates = duplicateNames(mapped.map((c) => c.target.trim()));
  const bad = columns ? badCells(columns, sample) : [];
  const counts = previewCounts(rowEstimate, sample.length, bad.length, SAMPLE_ROWS);

  // Every input the preview was made from drops it when it changes.
  const dropping =
    <T,>(set: (value: T) => void) =>
    (value: T) => {
      set(value);
      setColumns(null);
    };
  const chooseSchema = (next: string) => {
    const nextSchema = chosenSchema(choices, next);
    setSchemaKey(next);
    if (mode === 'existing' && !nextSchema?.tables.some((t) => t.name === chosenTable))
      setChosenTable(nextSchema?.tables[0]?.name ?? '');
    setColumns(null);
  };

  const takeFile = (chosen: string) => {
    setPath(chosen);
    setColumns(null);
    setError(null);
  };
  const chooseFile = async () => {
    const picked = await pickImportFile(
      { title: 'Import file…', filters: [{ name: 'CSV', extensions: ['csv', 'tsv', 'txt'] }] },
      path !== '',
      'Your file browser could not open. Pick a CSV file to continue.',
    );
    if (picked && 'path' in picked) takeFile(picked.path);
    else if (picked) setError(picked.error);
  };

  const preview = async () => {
    setBusy(true);
    setError(null);
    try {
      const answer = (await api.importCsvPreview({
        connection_id: connectionId,
        path,
        has_header: hasHeader,
        delimiter,
        target: importTarget(mode, table, schema, several),
        sample_rows: SAMPLE_ROWS,
      })) as { columns: PreviewColumn[]; sample: CellValue[][]; row_estimate?: number | null; warnings?: string[] };
      let names: string[] = [];
      if (mode === 'existing') {
        try {
          const details = (await api.tableDetails(connectionId, schema?.schema ?? '', table, schema?.database)) as {
            columns?: { name: string }[];
          };
          names = (details.columns ?? []).map((c) => c.name);
        } catch {
          names = [];
        }
      }
      setExisting(names);
      setPreviewKey(key);
      setColumns(answer.columns);
      setSample(answer.sample ?? []);
      setRowEstimate(answer.row_estimate ?? null);
      setWarnings(answer.warnings ?? []);
      setStep(1);
      onStatus(`CSV preview · ~${answer.row_estimate ?? '?'} rows · ${(answer.warnings ?? []).length} warning(s)`);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const runImport = async () => {
    if (!previewValid) return setError('Preview first');
    if (duplicates.length > 0) return setError(`More than one file column is mapped to ${duplicates.join(', ')}.`);
    setBusy(true);
    setError(null);
    try {
      const { job_id } = await api.importCsvApply({
        connection_id: connectionId,
        path,
        has_header: hasHeader,
        delimiter,
        target: importTarget(mode, table, schema, several),
        columns: mapped,
        on_error: onError,
      });
      setStarted(true);
      const outcome = await runner.waitJob(job_id);
      // A new table (or rows written before a stop) belongs on the shelf without a manual refresh.
      void loadSchema(connectionId, true);
      if (!outcome.ok) throw new Error(outcome.error?.message || 'import failed');
      onStatus(outcome.error ? `CSV import finished · ${outcome.error.message}` : 'CSV import finished');
    } catch (e) {
      if (!isJobAbort(e)) setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  if (started) {
    const added = runner.progress?.rows_done ?? counts.toImport;
    const entry = schema?.tables.find((t) => t.name === table);
    const stop = onError === 'stop' ? stoppedAtRow(runner.finished) : null;
    return (
      <JobProgressView
        view={{
          title: 'Import CSV',
          sub: baseName(path),
          icon: 'upload',
          width: '44rem',
          running: `Importing ${formatCount(counts.found)} rows…`,
          large: true,
          doneTitle: 'Import finished',
          doneSub: `${formatCount(added)} rows added to ${table}`,
          failedNote: stop
            ? `${formatCount(stop.written)} ${stop.written === 1 ? 'row was' : 'rows were'} written before the stop at row ${formatCount(stop.row)}; ${stop.written === 1 ? 'it stays' : 'they stay'} in ${table}.`
            : undefined,
          doneAction:
            mode === 'existing' && entry ? (
              <Button kind="ghost" onClick={() => onOpenTable(entry)}>
                Open the table
              </Button>
            ) : undefined,
        }}
        progress={runner.progress}
        finished={runner.finished}
        error={runner.cancelError || error || skippedFailure(runner.finished)}
        onCancel={() => void runner.cancel()}
        onClose={onClose}
      />
    );
  }

  const stepAllowed = (i: number) => i === 0 || (!busy && previewValid && (i === 1 || duplicates.length === 0));
  const primaryDisabled =
    busy || (step === 0 ? !path || !table : (step === 1 && mapped.length === 0) || duplicates.length > 0);
  const primary = () => {
    if (step === 0) return previewValid ? setStep(1) : void preview();
    if (step === 1) return setStep(2);
    return void runImport();
  };
  const firstBad = bad[0];

  return (
    <FormDialog
      title="Import CSV"
      subtitle="Bring a spreadsheet into a table."
      icon="upload"
      width="44rem"
      dismissible={!busy}
      onClose={onClose}
      footer={
        <>
          <Button quiet disabled={busy} onClick={onClose}>
            Cancel
          </Button>
          <span className="flex-1" />
          {step > 0 && (
            <Button kind="ghost" disabled={busy} onClick={() => setStep(step - 1)}>
              Back
            </Button>
          )}
          <Button primary busy={busy} disabled={primaryDisabled} onClick={primary}>
            {step < 2 ? (
              <>
                Next <Icon name="right" />
              </>
            ) : (
              <>
                <Icon name="upload" />
                {`Import ${counts.approximate ? 'about ' : ''}${formatCount(counts.toImport)} rows`}
              </>
            )}
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-5 pb-2">
        <StepBar steps={STEPS} active={step} onChange={setStep} mayGoTo={stepAllowed} />
        {step === 0 && (
          <>
            <PickCard
              large
              icon={path ? 'file' : 'upload'}
              title={path ? baseName(path) : 'Choose a CSV file'}
              detail={
                previewValid
                  ? `${formatCount(counts.found)} rows · ${columns!.length} columns · click to choose another`
                  : path
                    ? 'click to choose another'
                    : 'or drop it here'
              }
              empty={!path}
              disabled={busy}
              onClick={() => void chooseFile()}
            />
            <PathEntry path={path} disabled={busy} onTake={takeFile} />
            <Field label="Import into">
              <ChoiceGroup<ImportMode>
                label="Mode"
                options={[
                  { value: 'existing', label: 'An existing table' },
                  { value: 'create', label: 'A new table' },
                ]}
                value={mode}
                onChange={dropping(setMode)}
              />
            </Field>
            <div className="grid grid-cols-2 gap-4">
              <Field label="Schema">
                <SelectInput
                  aria-label="Schema"
                  value={schema?.key ?? ''}
                  options={
                    choices.length > 0
                      ? choices.map((c) => ({ value: c.key, label: c.label }))
                      : [{ value: '', label: 'main' }]
                  }
                  onChange={chooseSchema}
                />
              </Field>
              {mode === 'existing' ? (
                <Field label="Table">
                  <SelectInput
                    aria-label="Table"
                    value={table}
                    options={(schema?.tables ?? []).map((t) => ({ value: t.name, label: t.name }))}
                    onChange={dropping(setChosenTable)}
                  />
                </Field>
              ) : (
                <TextField label="New table name" mono value={newName} onChange={dropping(setNewName)} />
              )}
            </div>
            {mode === 'create' && (
              <Notice icon="info">
                Vennart will create <strong>{newName.trim() || '…'}</strong> with columns guessed from the file
                {previewValid ? `: ${columns!.map((c) => `${c.target} ${c.type_name}`).join(', ')}` : ''}.
              </Notice>
            )}
            <div className="grid grid-cols-2 gap-4">
              <Field label="Separator">
                <SelectInput
                  aria-label="Separator"
                  value={delimiter}
                  options={[
                    { value: ',', label: 'Comma ,' },
                    { value: ';', label: 'Semicolon ;' },
                    { value: '\t', label: 'Tab' },
                  ]}
                  onChange={dropping(setDelimiter)}
                />
              </Field>
              <Field label="If a row fails">
                <ChoiceGroup<OnError>
                  label="On error"
                  options={[
                    { value: 'stop', label: 'Stop' },
                    { value: 'skip', label: 'Skip it' },
                  ]}
                  value={onError}
                  onChange={setOnError}
                />
              </Field>
            </div>
            <SwitchRow label="First row has column names" checked={hasHeader} onChange={dropping(setHasHeader)} />
          </>
        )}
        {step === 1 && columns && (
          <>
            <p className="text-sm">
              Match each column in the file to a column in <strong>{table}</strong>. We guessed from the names.
            </p>
            <ul className="flex flex-col gap-2">
              {columns.map((column, i) => (
                <li key={`${i}:${column.source}`} className="grid grid-cols-[1fr_auto_1fr] items-center gap-3">
                  <div className="min-w-0">
                    <div className="truncate font-mono text-[13px]">{column.source}</div>
                    <div className="truncate text-xs text-mute">{sampleText(sample[0]?.[i], column)}</div>
                  </div>
                  <Icon name="right" className="text-mute" />
                  <SelectInput
                    aria-label={`Column ${column.source}`}
                    value={column.target}
                    options={[
                      { value: '', label: 'Skip this column' },
                      ...mappingChoices(mode, existing, columns, column.target).map((name) => ({
                        value: name,
                        label: name,
                      })),
                    ]}
                    onChange={(target) => setColumns(columns.map((c, j) => (j === i ? { ...c, target } : c)))}
                  />
                </li>
              ))}
            </ul>
            {duplicates.length > 0 && (
              <Notice tone="warn" icon="alert">
                More than one file column is mapped to <strong>{duplicates.join(', ')}</strong>. Each table column can
                be filled from only one file column. Change one of them or skip it.
              </Notice>
            )}
            <p className="text-[13px] text-mute">
              Columns you do not map get their default value.
              {existing.includes('id') && (
                <>
                  {' '}
                  <span className="font-mono">id</span> is generated by the database.
                </>
              )}
            </p>
          </>
        )}
        {step === 2 && columns && (
          <>
            <div className="flex flex-wrap gap-2">
              <Chip>{`${formatCount(counts.found)} rows found`}</Chip>
              <Chip tone="ok">{`${counts.approximate ? 'About ' : ''}${formatCount(counts.toImport)} will import`}</Chip>
              <Chip tone={counts.bad > 0 ? 'danger' : 'plain'}>
                {`${formatCount(counts.bad)}${counts.approximate ? ' or more' : ''} will be skipped`}
              </Chip>
            </div>
            <div className="soft-scroll overflow-x-auto rounded-2xl border border-line">
              <table className="w-full text-left text-[13px]">
                <thead>
                  <tr className="text-xs text-mute">
                    {mapped.map((c) => (
                      <th key={columns.indexOf(c)} className="px-3 py-2 font-semibold">
                        {c.target}
                      </th>
                    ))}
                  </tr>
                </thead>
                <tbody>
                  {sample.slice(0, 5).map((row, r) => {
                    const rowBad = bad.some((b) => b.row === r);
                    return (
                      <tr key={r} className={cn('border-t border-line', rowBad && 'bg-danger/10 text-danger')}>
                        {mapped.map((column, m) => {
                          const shown = cellShown(row[columns.indexOf(column)]);
                          const mono = m === 0 || column.type_kind === 'Number' || column.type_kind === 'Time';
                          return (
                            <td
                              key={m}
                              className={cn(
                                'px-3 py-1.5',
                                mono && 'font-mono',
                                m === 0 && 'max-w-40 truncate',
                                shown.muted && 'text-mute',
                              )}
                            >
                              {shown.text}
                            </td>
                          );
                        })}
                      </tr>
                    );
                  })}
                </tbody>
              </table>
            </div>
            {firstBad && (
              <Notice tone="warn" icon="alert">
                <strong>Row {firstBad.row + 1} will be skipped:</strong>
                {` “${firstBad.value}” is not a valid ${firstBad.kind} for ${firstBad.column.target}.`}
                {onError === 'stop' &&
                  ' Because you chose to stop on errors, the import would halt here. Switch to Skip it on the first step to continue past bad rows.'}
              </Notice>
            )}
            {warnings.map((w, i) => (
              <Notice key={i} tone="warn" icon="alert">
                {w}
              </Notice>
            ))}
          </>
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
