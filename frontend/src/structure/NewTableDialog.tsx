// The "New table" designer and "Drop table…" of a structure tab.
import { useState } from 'react';
import { askConfirm } from '../stores/confirm';
import { useConnectionsStore } from '../stores/connectionsStore';
import { loadSchema } from '../workspace/flows';
import { reportFailure, reportStatus } from '../stores/status';
import { settingsStore } from '../stores/settings';
import { api, errorText } from '../transport';
import { Button } from '../ui/Button';
import { DialogFrame } from '../ui/DialogFrame';
import { SegmentedControl, TextInput } from '../ui/forms';
import { Icon } from '../ui/Icon';
import { SqlBlock } from '../ui/SqlBlock';
import { dialectOf, qualifiedName } from '../values/sqlText';
import { closeTab, engineOf, queryContextFor } from '../workspace/operations';
import type { WorkspaceTab } from '../workspace/tabsStore';
import {
  canCreateTable,
  createTableSql,
  DEFAULT_TYPES,
  initialColumns,
  isValidName,
  newTableTarget,
  shownTarget,
  type NewTableColumn,
} from './newTable';
import { ActionFooter, TypeChoice } from './StructureView';
import { structureOf, structureTarget } from './structureStore';

export function NewTableHost() {
  const open = settingsStore((s) => s.createTableOpen);
  const selected = useConnectionsStore((s) => s.selectedConnectionId);
  if (!open || !selected) return null;
  return <NewTableDialog connectionId={selected} onClose={() => settingsStore.getState().setCreateTableOpen(false)} />;
}

function NewTableDialog({ connectionId, onClose }: { connectionId: string; onClose: () => void }) {
  const dialect = dialectOf(engineOf(connectionId));
  const record = useConnectionsStore((s) => s.open.get(connectionId));
  const context = queryContextFor(connectionId);
  const { target, blocked } = newTableTarget(
    dialect,
    { database: context.database, schema: context.schema },
    record?.database ?? null,
  );
  const shown = shownTarget(dialect, target);
  const [name, setName] = useState('');
  const [columns, setColumns] = useState<NewTableColumn[]>(() => initialColumns(dialect));
  const [view, setView] = useState<'Columns' | 'SQL'>('Columns');
  const [failure, setFailure] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const patch = (i: number, p: Partial<NewTableColumn>) =>
    setColumns((cs) => cs.map((c, j) => (j === i ? { ...c, ...p } : c)));
  const allowed = canCreateTable(name, columns) && !blocked && !running;
  const create = async () => {
    if (!allowed) return;
    setRunning(true);
    setFailure(null);
    try {
      await api.createTable({ connection_id: connectionId, schema: target, table: name.trim(), columns });
      void loadSchema(connectionId, true);
      reportStatus(`Created ${name.trim()}`);
      onClose();
    } catch (e) {
      setFailure(errorText(e));
    } finally {
      setRunning(false);
    }
  };
  const lead = 'Name it, list what each row holds, and pick the key.';
  return (
    <DialogFrame
      title="New table"
      icon="table"
      width="42rem"
      dismissible={!running}
      onClose={onClose}
      description={shown ? `Goes in ${dialect === 'mysql' ? 'database' : 'schema'} ${shown}. ${lead}` : lead}
      footer={
        <ActionFooter
          running={running}
          disabled={!allowed}
          label="Create table"
          onCancel={onClose}
          onAction={() => void create()}
        />
      }
    >
      <label className="mb-1.5 block text-xs font-semibold text-mute" htmlFor="new-table-name">
        Table name
      </label>
      <TextInput
        id="new-table-name"
        className="font-mono"
        placeholder="invoices"
        value={name}
        onChange={(e) => setName(e.target.value)}
      />
      <div className={`mt-1.5 text-xs ${name !== '' && !isValidName(name.trim()) ? 'text-danger' : 'text-mute'}`}>
        {name !== '' && !isValidName(name.trim())
          ? 'Letters, numbers and underscores only; start with a letter.'
          : 'Lowercase with underscores works everywhere.'}
      </div>
      <div className="mt-4">
        <SegmentedControl
          label="Section"
          items={['Columns', 'SQL'] as ('Columns' | 'SQL')[]}
          active={view}
          onChange={setView}
        />
      </div>
      {view === 'SQL' ? (
        <div className="mt-3">
          <SqlBlock sql={createTableSql(dialect, shown, name, columns)} />
        </div>
      ) : (
        <div className="mt-3">
          <div className="grid grid-cols-[1fr_1fr_4rem_2.5rem] gap-2 text-xs font-semibold text-mute">
            <span>Name</span>
            <span>Type</span>
            <span>Key</span>
            <span />
          </div>
          {columns.map((c, i) => (
            <div key={i} className="mt-2 grid grid-cols-[1fr_1fr_4rem_2.5rem] items-start gap-2">
              <TextInput
                aria-label={`Column ${i + 1} name`}
                placeholder="column_name"
                className="font-mono"
                value={c.name}
                onChange={(e) => patch(i, { name: e.target.value })}
              />
              <TypeChoice
                dialect={dialect}
                label={`Column ${i + 1} type`}
                value={c.type_name}
                current={c.type_name}
                onChange={(type_name) => patch(i, { type_name })}
              />
              <button
                type="button"
                aria-label={`Column ${i + 1} is primary key`}
                aria-pressed={c.primary_key}
                onClick={() => patch(i, { primary_key: !c.primary_key, not_null: !c.primary_key })}
                className="h-11 rounded-2xl border border-line text-xs aria-pressed:border-accent aria-pressed:bg-soft aria-pressed:text-accent"
              >
                PK
              </button>
              <button
                type="button"
                aria-label={`Remove column ${i + 1}`}
                onClick={() => setColumns((cs) => cs.filter((_, j) => j !== i))}
                className="grid h-11 place-items-center rounded-full text-mute hover:bg-hover"
              >
                <Icon name="x" />
              </button>
            </div>
          ))}
          <Button
            small
            className="mt-3"
            onClick={() =>
              setColumns((cs) => [
                ...cs,
                { name: '', type_name: DEFAULT_TYPES[dialect].text, primary_key: false, not_null: false },
              ])
            }
          >
            <Icon name="plus" className="size-3.5" /> Add column
          </Button>
        </div>
      )}
      {(failure || blocked) && (
        <div role="alert" className="mt-3 text-sm text-danger">
          {failure ?? blocked}
        </div>
      )}
    </DialogFrame>
  );
}

/** "Drop table…" of a structure tab whose details are loaded. */
export async function dropTableFromStructure(tab: WorkspaceTab): Promise<void> {
  const details = structureOf(tab.id).details;
  if (!details || !tab.table) return;
  const { dialect, schema, refusal } = structureTarget(tab);
  const table = tab.table;
  const ok = await askConfirm({
    title: `Drop “${table}”?`,
    subtitle: 'The whole table, rows and all.',
    message: `Every row and all ${details.columns.length} columns are deleted for good. Anything that points at it will need to be fixed.`,
    danger: true,
    cancelLabel: 'Keep it',
    confirmLabel: 'Drop table',
    confirmIcon: 'trash',
    requireText: table,
    sql: `DROP TABLE ${qualifiedName(dialect, schema, table)};`,
  });
  if (!ok) return;
  try {
    if (refusal) throw new Error(refusal);
    await api.dropTable(tab.connectionId, schema, table);
    await closeTab(tab.id);
    void loadSchema(tab.connectionId, true);
    reportStatus(`Dropped ${table}`);
  } catch (e) {
    reportFailure(errorText(e));
  }
}
