// The export dialog: Source, Options and Destination, then the job's progress until the file is written.
import { useMemo, useRef, useState } from 'react';
import {
  baseName,
  fileNameError,
  isFileExists,
  isJobAbort,
  JobProgressView,
  parseRowLimit,
  ErrorNote,
  PathField,
  ReplacePrompt,
  TextField,
  useJobRunner,
} from '../kit';
import { api, errorText, pickPath } from '../transport';
import { Button } from '../ui/Button';
import { cn } from '../ui/cn';
import { FormDialog } from '../ui/DialogFrame';
import { Checkbox, ChoiceGroup, Field, SelectInput, StepBar, SwitchRow, TextInput } from '../ui/forms';
import { Icon } from '../ui/Icon';
import {
  buildExportRequest,
  buildExportSource,
  chosenTable,
  dialogTitle,
  hasCurrentRows,
  initialSource as pickInitialSource,
  initialTableList,
  outputFileName,
  readyLine,
  ROW_LIMIT_LEAD,
  rowLimitHint,
  rowsSourceLines,
  selectedTables,
  tableDisplayName,
  tableKey,
  tableOptionLabel,
  exportPath,
  writtenCount,
  type ExportFormat,
  type ExportInputs,
  type ExportSourceChoice,
  type Packaging,
} from './exportModel';

export interface ExportDialogProps extends ExportInputs {
  initialSource?: ExportSourceChoice;
  initialStep?: number;
  onClose: () => void;
  onStatus: (text: string) => void;
}

const STEPS = ['Source', 'Options', 'Destination'];

export default function ExportDialog(props: ExportDialogProps) {
  const { connectionId, table, rowCount, onClose, onStatus } = props;
  const runner = useJobRunner();
  const [list] = useState(() => initialTableList(props));
  const rowsAvailable = hasCurrentRows(props);
  const [source, setSourceState] = useState<ExportSourceChoice>(() => pickInitialSource(props, props.initialSource));
  const [format, setFormatState] = useState<ExportFormat>('csv');
  const [selected, setSelected] = useState<Set<string>>(() => new Set(table ? [tableKey(table)] : []));
  const [packaging, setPackagingState] = useState<Packaging>('zip');
  const [folder, setFolder] = useState('');
  const [fileName, setFileName] = useState(`${table?.table ?? 'export'}-export`);
  const [limitText, setLimitText] = useState('');
  const [csvHeader, setCsvHeader] = useState(true);
  const [formulaGuard, setFormulaGuard] = useState(true);
  const [jsonPretty, setJsonPretty] = useState(true);
  const [includeDdl, setIncludeDdl] = useState(true);
  const [step, setStepState] = useState(props.initialStep ?? 0);
  const [search, setSearch] = useState('');
  const [busy, setBusy] = useState(false);
  const [replaceShown, setReplaceShown] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [writtenPath, setWrittenPath] = useState<string | null>(null);
  const builtPath = useRef<string | null>(null);
  const searchField = useRef<HTMLInputElement>(null);
  const [[title, subtitle]] = useState(() => dialogTitle(props.initialStep ?? 0, source));

  const sourceState = { source, list, selected, packaging };
  const exportSource = buildExportSource(props, sourceState);
  const shownRowCount = source === 'rows' ? rowCount : null;
  const outputName = outputFileName(fileName, source, format, packaging);
  const limit = parseRowLimit(limitText);
  const nameError = fileName.trim() !== '' ? fileNameError(fileName) : null;
  const bundleTables = selectedTables(list, selected);

  const setSource = (next: ExportSourceChoice) => {
    setReplaceShown(false);
    setSourceState(next);
    if (next === 'table' && table) setSelected(new Set([tableKey(table)]));
    if (next === 'bundle') setTimeout(() => searchField.current?.focus(), 0);
  };
  const setFormat = (next: ExportFormat) => {
    setReplaceShown(false);
    setFormatState(next);
    if (next !== 'sql' && packaging === 'sql_combined') setPackagingState('zip');
  };
  const setPackaging = (next: Packaging) => {
    setReplaceShown(false);
    setPackagingState(next);
  };
  const setStep = (next: number) => {
    setReplaceShown(false);
    setStepState(next);
  };
  const mayGoTo = (index: number) => index === step || (!busy && (index === 0 || exportSource !== null));

  const browse = async () => {
    setError(null);
    const chosen = await pickPath({ title: 'Save to…', directory: true });
    if (chosen) setFolder(chosen);
  };

  const start = async (overwrite: boolean) => {
    const request = buildExportSource(props, sourceState);
    if (!request) {
      setError('Choose a valid export source');
      return;
    }
    setReplaceShown(false);
    let target = folder.trim();
    if (target === '') {
      const chosen = await pickPath({ title: 'Save to…', directory: true });
      if (!chosen) {
        setError('Choose a folder to save the export in.');
        return;
      }
      target = chosen;
      setFolder(chosen);
    }
    const stop = fileNameError(fileName) ?? limit.error;
    if (stop) {
      setError(stop);
      return;
    }
    setBusy(true);
    setError(null);
    try {
      const path = exportPath(target, fileName, source, format, packaging);
      builtPath.current = path;
      const started = await api.exportStart(
        buildExportRequest({
          connectionId,
          source: request,
          format,
          path,
          overwrite,
          switches: { csvHeader, formulaGuard, jsonPretty, includeDdl },
          maxRows: limit.value,
        }),
      );
      const outcome = await runner.waitJob(started.job_id);
      if (!outcome.ok) throw new Error(outcome.error?.message || 'export failed');
      const written = outcome.path || path;
      setWrittenPath(written);
      onStatus(`Export finished · ${written}`);
    } catch (failure) {
      if (isJobAbort(failure)) return;
      if (isFileExists(failure)) setReplaceShown(true);
      else setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  if (runner.jobId) {
    const count = writtenCount(runner.progress, shownRowCount);
    const written = runner.finished?.path || writtenPath || builtPath.current;
    return (
      <JobProgressView
        view={{
          title,
          sub: subtitle,
          icon: 'tray',
          width: '40rem',
          large: true,
          running: `Writing ${count ?? 'rows'}…`,
          doneTitle: 'Export ready',
          doneSub: (
            <>
              {count ? `${count} · ` : ''}
              {/* The file as written: the path has the trimmed name, not a blank typed after it. */}
              {written ? baseName(written) : outputName}
              <br />
              saved to {written || folder}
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

  const footer = (
    <>
      {step > 0 && (
        <Button kind="ghost" disabled={busy} onClick={() => setStep(step - 1)}>
          Back
        </Button>
      )}
      <span className="flex-1" />
      <Button quiet disabled={busy} onClick={onClose}>
        Cancel
      </Button>
      {step < 2 ? (
        <Button
          primary
          disabled={busy || exportSource === null || (source === 'bundle' && bundleTables.length === 0)}
          onClick={() => setStep(step + 1)}
        >
          Next
          <Icon name="right" />
        </Button>
      ) : (
        <Button
          primary
          disabled={busy || replaceShown || nameError !== null || limit.error !== null}
          onClick={() => void start(false)}
        >
          <Icon name="tray" />
          Export
        </Button>
      )}
    </>
  );

  return (
    <FormDialog
      title={title}
      subtitle={subtitle}
      icon="tray"
      width="40rem"
      dismissible={!busy}
      onClose={onClose}
      footer={footer}
    >
      <div className="flex flex-col gap-5">
        <StepBar steps={STEPS} active={step} onChange={setStep} mayGoTo={mayGoTo} />
        {step === 0 && (
          <SourceStep
            inputs={props}
            rowsAvailable={rowsAvailable}
            source={source}
            onSource={setSource}
            list={list}
            selected={selected}
            onSelected={setSelected}
            search={search}
            onSearch={setSearch}
            searchField={searchField}
          />
        )}
        {step === 1 && (
          <div className="flex flex-col gap-4">
            <Field label="Format">
              <ChoiceGroup
                label="Format"
                value={format}
                onChange={setFormat}
                options={[
                  { value: 'csv', label: 'CSV' },
                  { value: 'json', label: 'JSON' },
                  { value: 'sql', label: 'SQL' },
                ]}
              />
            </Field>
            {format === 'csv' && (
              <>
                <SwitchRow
                  label="Header row"
                  description="Column names on the first line."
                  checked={csvHeader}
                  onChange={setCsvHeader}
                />
                <SwitchRow
                  label="Protect against formula injection"
                  description="Prefixes cells that start with = + - or @ so spreadsheets do not run them."
                  checked={formulaGuard}
                  onChange={setFormulaGuard}
                />
              </>
            )}
            {format === 'json' && (
              <SwitchRow
                label="Pretty-print"
                description="Indented and readable, bigger file."
                checked={jsonPretty}
                onChange={setJsonPretty}
              />
            )}
            {format === 'sql' && (
              <SwitchRow
                label="Include CREATE TABLE"
                description="So the file can rebuild the table from scratch."
                checked={includeDdl}
                onChange={setIncludeDdl}
              />
            )}
            {source === 'bundle' && (
              <Field
                label="Package as"
                hint={
                  packaging === 'sql_combined'
                    ? 'Everything in a single script, tables in the order listed.'
                    : undefined
                }
              >
                <ChoiceGroup
                  label="Bundle"
                  value={packaging}
                  onChange={setPackaging}
                  options={[
                    { value: 'zip', label: 'One zip' },
                    { value: 'folder', label: 'A folder' },
                    ...(format === 'sql' ? [{ value: 'sql_combined' as const, label: 'One .sql file' }] : []),
                  ]}
                />
              </Field>
            )}
          </div>
        )}
        {step === 2 && (
          <div className="flex flex-col gap-4">
            <PathField
              label="Save to"
              placeholder="Choose a folder"
              value={folder}
              onChange={(value) => {
                setFolder(value);
                setReplaceShown(false);
              }}
              onBrowse={() => void browse()}
              disabled={busy}
            />
            <TextField
              label="File name"
              mono
              value={fileName}
              onChange={(value) => {
                setFileName(value);
                setReplaceShown(false);
              }}
              error={nameError}
              disabled={busy}
            />
            {replaceShown && (
              <ReplacePrompt
                name={outputName}
                busy={busy}
                onReplace={() => void start(true)}
                onCancel={() => setReplaceShown(false)}
              />
            )}
            <TextField
              label="Stop after this many rows"
              inputMode="numeric"
              placeholder="No hard stop"
              value={limitText}
              onChange={setLimitText}
              disabled={busy}
              hint={
                limit.error ? (
                  <span className="text-danger">{limit.error}</span>
                ) : (
                  <LimitHint limit={limit.value} rowCount={shownRowCount} />
                )
              }
            />
            <div className="rounded-2xl bg-bg p-4">
              <div className="text-xs font-semibold text-mute">Ready to export</div>
              <div className="mt-1 break-all font-mono text-[13px]">
                {readyLine({
                  rowCount: shownRowCount,
                  format,
                  source,
                  tableCount: bundleTables.length,
                  folder,
                  fileName: outputName,
                })}
              </div>
            </div>
          </div>
        )}
        <ErrorNote text={error} />
      </div>
    </FormDialog>
  );
}

function LimitHint({ limit, rowCount }: { limit: number | null; rowCount: number | null }) {
  const hint = rowLimitHint(limit, rowCount);
  return (
    <>
      {ROW_LIMIT_LEAD}
      <span className={cn(hint.over && 'text-waxink')}>{hint.text}</span>
    </>
  );
}

function SourceStep({
  inputs,
  rowsAvailable,
  source,
  onSource,
  list,
  selected,
  onSelected,
  search,
  onSearch,
  searchField,
}: {
  inputs: ExportInputs;
  rowsAvailable: boolean;
  source: ExportSourceChoice;
  onSource: (source: ExportSourceChoice) => void;
  list: ExportInputs['schemaTables'];
  selected: Set<string>;
  onSelected: (selected: Set<string>) => void;
  search: string;
  onSearch: (text: string) => void;
  searchField: React.RefObject<HTMLInputElement | null>;
}) {
  const [firstLine, secondLine] = rowsSourceLines(inputs);
  const chosen = chosenTable(list, selected, inputs.table);
  const needle = search.toLowerCase();
  const shown = useMemo(
    () => list.filter((t) => tableDisplayName(t, list).toLowerCase().includes(needle)),
    [list, needle],
  );
  const toggle = (key: string) => {
    const next = new Set(selected);
    if (next.has(key)) next.delete(key);
    else next.add(key);
    onSelected(next);
  };
  return (
    <div className="flex flex-col gap-4">
      <ChoiceGroup
        label="Source"
        value={source}
        onChange={onSource}
        options={[
          ...(rowsAvailable ? [{ value: 'rows' as const, label: 'These rows', icon: 'table' }] : []),
          { value: 'table', label: 'One table' },
          { value: 'bundle', label: 'Several tables' },
        ]}
      />
      {source === 'rows' && (
        <div className="rounded-2xl bg-bg p-4">
          <div className="font-medium">{firstLine}</div>
          <div className="text-[13px] text-mute">{secondLine}</div>
        </div>
      )}
      {source === 'table' && (
        <Field label="Table">
          <SelectInput
            aria-label="Table"
            value={chosen ? tableKey(chosen) : ''}
            options={list.map((t) => ({ value: tableKey(t), label: tableOptionLabel(t) }))}
            onChange={(key) => onSelected(new Set([key]))}
          />
        </Field>
      )}
      {source === 'bundle' && (
        <div className="flex flex-col gap-3">
          <div className="flex gap-2">
            <TextInput
              ref={searchField}
              uiMark="search"
              type="search"
              aria-label="Search tables"
              placeholder="Search tables"
              value={search}
              onChange={(e) => onSearch(e.target.value)}
            />
            <Button small onClick={() => onSelected(new Set(list.map(tableKey)))} className="h-12">
              Select all
            </Button>
            <Button small quiet onClick={() => onSelected(new Set())} className="h-12">
              Clear
            </Button>
          </div>
          <div className="soft-scroll flex max-h-60 flex-col gap-1 overflow-y-auto">
            {shown.length === 0 ? (
              <p className="p-3 text-sm text-mute">No table matches.</p>
            ) : (
              shown.map((t) => (
                <div key={tableKey(t)} className="rounded-xl px-3 py-2 hover:bg-hover">
                  <Checkbox
                    label={tableDisplayName(t, list)}
                    checked={selected.has(tableKey(t))}
                    onChange={() => toggle(tableKey(t))}
                  />
                </div>
              ))
            )}
          </div>
          <p className="text-xs text-mute">
            {selectedTables(list, selected).length} of {list.length} selected
          </p>
        </div>
      )}
    </div>
  );
}
