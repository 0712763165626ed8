// A structure tab: a table's columns, indexes and links (or its source), and the dialogs that add, change
// and drop them. Each dialog shows the SQL it stands for under "This will run".
import { useEffect, useMemo, useState } from 'react';
import { askConfirm } from '../stores/confirm';
import { useRootStore } from '../stores/rootStore';
import { reportFailure, reportStatus } from '../stores/status';
import { api, errorText } from '../transport';
import type { SchemaSnapshot } from '../transport';
import { Button } from '../ui/Button';
import { copyText } from '../ui/clipboard';
import { DialogFrame } from '../ui/DialogFrame';
import { Field, SelectInput, SwitchRow, TextInput } from '../ui/forms';
import { Icon } from '../ui/Icon';
import { Notice } from '../ui/Notice';
import { StateCard } from '../ui/StateCard';
import { SqlBlock } from '../ui/SqlBlock';
import { type Dialect } from '../values/sqlText';
import type { WorkspaceTab } from '../workspace/tabsStore';
import {
  addColumnSql,
  addLinkSql,
  alterColumnSql,
  columnChangeNote,
  columnChanges,
  createIndexSql,
  defaultIndexName,
  defaultLinkName,
  dropColumnSql,
  dropIndexSql,
  dropLinkSql,
  editedColumn,
  hasChanges,
  ON_DELETE_ACTIONS,
  structureTable,
  TYPE_SUGGESTIONS,
  type DetailColumn,
  type EditedColumn,
  type TableDetails,
} from './structureSql';
import { viewStore } from '../workspace/viewStore';
import { DEFAULT_TYPES } from './newTable';
import { loadDetails, loadSource, runStructureChange, structureStore, structureTarget } from './structureStore';

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

function ThisWillRun({ sql }: { sql: string }) {
  return (
    <div className="mt-4">
      <div className="mb-1.5 text-xs font-semibold text-mute">This will run</div>
      <SqlBlock sql={sql} />
    </div>
  );
}

export function TypeChoice({
  dialect,
  value,
  current,
  onChange,
  label,
}: {
  dialect: Dialect;
  value: string;
  current: string;
  onChange: (v: string) => void;
  label: string;
}) {
  const options = [...new Set([...TYPE_SUGGESTIONS[dialect], ...(current ? [current] : [])])];
  const [custom, setCustom] = useState(() => !options.includes(value));
  return (
    <>
      <SelectInput
        aria-label={label}
        value={custom ? '__custom' : value}
        options={[...options.map((o) => ({ value: o, label: o })), { value: '__custom', label: 'Custom…' }]}
        onChange={(v: string) => {
          setCustom(v === '__custom');
          onChange(v === '__custom' ? current || 'text' : v);
        }}
      />
      {custom && (
        <TextInput
          className="mt-2"
          aria-label={`${label === 'Type' ? 'Custom type' : `${label.replace(/ type$/, '')} custom type`}`}
          placeholder="e.g. numeric(10,2) or my_enum"
          value={value}
          onChange={(e) => onChange(e.target.value)}
        />
      )}
    </>
  );
}

function Section({
  title,
  line,
  addLabel,
  onAdd,
  children,
}: {
  title: string;
  line: string;
  addLabel?: string;
  onAdd?: () => void;
  children: React.ReactNode;
}) {
  return (
    <section className="mb-6">
      <div className="mb-2 flex items-end gap-3">
        <div className="flex-1">
          <h2 className="text-base font-semibold">{title}</h2>
          <div className="text-xs text-mute">{line}</div>
        </div>
        {onAdd && (
          <Button small onClick={onAdd}>
            <Icon name="plus" className="size-3.5" /> {addLabel}
          </Button>
        )}
      </div>
      {children}
    </section>
  );
}

type Dialog =
  | { kind: 'add-column' }
  | { kind: 'edit-column'; column: DetailColumn }
  | { kind: 'add-index' }
  | { kind: 'add-link' }
  | null;

export function StructureView({ tab }: { tab: WorkspaceTab }) {
  const state = structureStore((s) => s.byTab[tab.id]);
  const sourceWanted = viewStore((s) => s.sourcePreferred);
  const [dialog, setDialog] = useState<Dialog>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const { dialect, schema } = structureTarget(tab);
  const table = tab.table ?? '';
  const t = structureTable(dialect, schema, table);

  useEffect(() => {
    structureStore.getState().patch(tab.id, { source: null });
    void loadDetails(tab);
    setDialog(null);
    setFailure(null);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the structure loads again for another tab; the rest of the tab follows from the load
  }, [tab.id]);
  useEffect(() => {
    if (sourceWanted) void loadSource(tab);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the source loads for another tab or when it is wanted
  }, [tab.id, sourceWanted]);

  const run = async (command: () => Promise<unknown>, status: string, reloadSchema = false) => {
    setRunning(true);
    setFailure(null);
    try {
      await runStructureChange(tab, command, status, reloadSchema);
      return true;
    } catch (e) {
      setFailure(errorText(e));
      return false;
    } finally {
      setRunning(false);
    }
  };

  const details = state?.details ?? null;
  if (!tab.table) {
    return <StateCard icon="table" title="Pick a table" text="Choose one on the shelf to see how it is built." />;
  }
  if (sourceWanted) {
    if (!state || state.sourceLoading)
      return (
        <StateCard icon="code" pulse title="Loading the source" text="Asking the database how this table is made." />
      );
    return (
      <div className="soft-scroll min-h-0 flex-1 overflow-y-auto px-6 py-4">
        {state.source ? (
          <>
            <div className="mb-2 flex items-end">
              <div className="flex-1">
                <h2 className="text-base font-semibold">Source</h2>
                <div className="text-xs text-mute">The SQL that builds this table</div>
              </div>
              <Button
                small
                onClick={() =>
                  copyText(state.source!).then(
                    () => reportStatus('SQL copied'),
                    () => reportFailure('Could not copy the SQL'),
                  )
                }
              >
                Copy
              </Button>
            </div>
            <SqlBlock sql={state.source} />
          </>
        ) : (
          <StateCard icon="code" title="No source available" text="This kind of object does not expose its SQL." />
        )}
      </div>
    );
  }
  if (state?.loading && !details)
    return <StateCard icon="table" pulse title="Loading the structure" text="Fetching columns, indexes and links." />;
  if (state?.error && !details)
    return <StateCard icon="alert" title="Could not read the structure" text={state.error} />;
  if (!details)
    return <StateCard icon="table" pulse title="Loading the structure" text="Fetching columns, indexes and links." />;

  const isView = details.table.kind === 'view';
  const allowed = !isView;
  const alterable = allowed && dialect !== 'sqlite';
  const linkColumns = new Set(details.foreign_keys.flatMap((f) => f.columns));

  const dropColumn = async (column: DetailColumn) => {
    const sql = dropColumnSql(dialect, t, column.name);
    const ok = await askConfirm({
      title: `Drop “${column.name}”?`,
      subtitle: `from ${table}`,
      message: 'Every value in this column is deleted from all rows. Apps that read it will break.',
      danger: true,
      cancelLabel: 'Keep it',
      confirmLabel: 'Drop column',
      confirmIcon: 'trash',
      requireText: column.name,
      sql,
    });
    if (ok)
      await run(
        () => api.dropColumn({ connection_id: tab.connectionId, schema, table, name: column.name }),
        `Dropped column ${column.name}`,
        true,
      );
  };
  const dropIndex = async (name: string) => {
    const ok = await askConfirm({
      title: `Drop “${name}”?`,
      subtitle: `on ${table}`,
      message: 'Your rows stay exactly as they are. Searches that use this index may get slower.',
      danger: true,
      noteTone: 'warn',
      cancelLabel: 'Keep it',
      confirmLabel: 'Drop index',
      confirmIcon: 'trash',
      sql: dropIndexSql(dialect, t, schema, name),
    });
    if (ok)
      await run(() => api.dropIndex({ connection_id: tab.connectionId, schema, table, name }), `Dropped index ${name}`);
  };
  const dropLink = async (name: string) => {
    const fk = details.foreign_keys.find((f) => f.name === name);
    const ok = await askConfirm({
      title: 'Remove this link?',
      subtitle: name,
      message: fk
        ? `${table}.${fk.columns.join(', ')} will no longer be checked against ${fk.ref_table}.${fk.ref_columns.join(', ')}. Rows can then point at rows that do not exist.`
        : 'Rows will no longer be checked against the linked table.',
      danger: true,
      noteTone: 'warn',
      cancelLabel: 'Keep it',
      confirmLabel: 'Remove link',
      confirmIcon: 'trash',
      sql: dropLinkSql(dialect, t, name),
    });
    if (ok)
      await run(
        () => api.dropConstraint({ connection_id: tab.connectionId, schema, table, name }),
        `Dropped foreign key ${name}`,
      );
  };

  return (
    <div className="soft-scroll min-h-0 flex-1 overflow-y-auto px-6 py-4">
      {failure && (
        <Notice tone="danger" icon="alert" role="alert" className="mb-4">
          {failure}
        </Notice>
      )}
      <Section
        title={plural(details.columns.length, 'column', 'columns')}
        line="What each row is made of"
        addLabel="Add column"
        onAdd={allowed ? () => setDialog({ kind: 'add-column' }) : undefined}
      >
        <table className="w-full text-[13px]">
          <thead className="text-left text-xs text-mute">
            <tr>
              <th className="py-1.5 font-semibold">Name</th>
              <th className="font-semibold">Type</th>
              <th className="font-semibold">Key</th>
              <th className="font-semibold">Nullable</th>
              <th className="font-semibold">Default</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {details.columns.map((c) => (
              <tr key={c.name} className="group border-t border-line/60">
                <td className="py-2">
                  {alterable ? (
                    <button
                      type="button"
                      className="font-medium hover:underline"
                      onClick={() => setDialog({ kind: 'edit-column', column: c })}
                    >
                      {c.name}
                    </button>
                  ) : (
                    <span className="font-medium">{c.name}</span>
                  )}
                </td>
                <td>
                  <span className="rounded-full border border-line px-2 py-0.5 font-mono text-[11px]">
                    {c.type_name || c.type_kind}
                  </span>
                </td>
                <td>{c.primary_key ? 'PK' : linkColumns.has(c.name) ? 'FK' : '—'}</td>
                <td>{c.nullable ? 'Yes' : 'No'}</td>
                <td className="font-mono text-xs">{c.default_value ?? 'NULL'}</td>
                <td className="text-right">
                  {allowed && (
                    <Button
                      small
                      quiet
                      className="text-danger opacity-0 group-hover:opacity-100 focus:opacity-100"
                      disabled={running}
                      onClick={() => void dropColumn(c)}
                    >
                      Drop…
                    </Button>
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </Section>
      <Section
        title={plural(details.indexes.length, 'index', 'indexes')}
        line="Shortcuts the database keeps for fast lookups"
        addLabel="Add index"
        onAdd={allowed ? () => setDialog({ kind: 'add-index' }) : undefined}
      >
        <ul>
          {details.indexes.map((i) => (
            <li key={i.name} className="group flex items-center gap-3 border-t border-line/60 py-2 text-[13px]">
              <span className="font-medium">{i.name}</span>
              <span className="font-mono text-xs text-mute">{i.columns.join(', ')}</span>
              {i.unique && <span className="rounded-full bg-soft px-2 text-[11px] text-accent">Unique</span>}
              <span className="flex-1" />
              {allowed && (
                <Button
                  small
                  quiet
                  className="text-danger opacity-0 group-hover:opacity-100 focus:opacity-100"
                  disabled={running}
                  onClick={() => void dropIndex(i.name)}
                >
                  Drop…
                </Button>
              )}
            </li>
          ))}
        </ul>
      </Section>
      <Section
        title={plural(details.foreign_keys.length, 'link', 'links')}
        line="Where this table points at other tables"
        addLabel="Add link"
        onAdd={alterable ? () => setDialog({ kind: 'add-link' }) : undefined}
      >
        {details.foreign_keys.length === 0 ? (
          <div className="text-sm text-mute">No links from this table yet.</div>
        ) : (
          <ul>
            {details.foreign_keys.map((f) => (
              <li key={f.name} className="group flex items-center gap-3 border-t border-line/60 py-2 text-[13px]">
                <span className="font-medium">{f.name}</span>
                <span className="font-mono text-xs">{f.columns.join(', ')}</span>
                <Icon name="right" className="size-3.5 text-mute" />
                <span className="font-mono text-xs">
                  {f.ref_table}.{f.ref_columns.join(', ')}
                </span>
                <span className="flex-1" />
                {alterable && (
                  <Button
                    small
                    quiet
                    className="text-danger opacity-0 group-hover:opacity-100 focus:opacity-100"
                    disabled={running}
                    onClick={() => void dropLink(f.name)}
                  >
                    Drop…
                  </Button>
                )}
              </li>
            ))}
          </ul>
        )}
      </Section>
      {dialog?.kind === 'add-column' && (
        <ColumnDialog
          tab={tab}
          details={details}
          dialect={dialect}
          t={t}
          running={running}
          onClose={() => setDialog(null)}
          onSubmit={(edited) =>
            run(
              () =>
                api.addColumn({
                  connection_id: tab.connectionId,
                  schema,
                  table,
                  name: edited.name.trim(),
                  type_name: edited.type_name.trim() || 'text',
                  not_null: !edited.nullable,
                  default_value: edited.default_value.trim() || null,
                }),
              `Added column ${edited.name.trim()}`,
              true,
            )
          }
        />
      )}
      {dialog?.kind === 'edit-column' && (
        <ColumnDialog
          tab={tab}
          details={details}
          dialect={dialect}
          t={t}
          running={running}
          column={dialog.column}
          onClose={() => setDialog(null)}
          onSubmit={(edited) => {
            const changes = columnChanges(dialog.column, edited);
            if (!hasChanges(changes)) return Promise.resolve(false);
            return run(
              () =>
                api.alterColumn({
                  connection_id: tab.connectionId,
                  schema,
                  table,
                  name: dialog.column.name,
                  ...changes,
                }),
              `Altered column ${dialog.column.name}`,
              true,
            );
          }}
        />
      )}
      {dialog?.kind === 'add-index' && (
        <IndexDialog
          details={details}
          dialect={dialect}
          t={t}
          running={running}
          onClose={() => setDialog(null)}
          onSubmit={(name, columns, unique) =>
            run(
              () =>
                api.createIndex({
                  connection_id: tab.connectionId,
                  schema,
                  table,
                  name: name.trim() || null,
                  columns,
                  unique,
                }),
              unique ? 'Created unique index' : 'Created index',
            )
          }
        />
      )}
      {dialog?.kind === 'add-link' && (
        <LinkDialog
          tab={tab}
          details={details}
          dialect={dialect}
          t={t}
          schema={schema}
          running={running}
          onClose={() => setDialog(null)}
          onSubmit={(request) =>
            run(
              () => api.addForeignKey({ connection_id: tab.connectionId, schema, table, ...request }),
              'Added foreign key',
            )
          }
        />
      )}
    </div>
  );
}

/** Cancel and the dialog's action, both held while a change runs. */
export function ActionFooter({
  running,
  disabled,
  label,
  onCancel,
  onAction,
}: {
  running: boolean;
  disabled: boolean;
  label: string;
  onCancel: () => void;
  onAction: () => void;
}) {
  return (
    <>
      <span className="flex-1" />
      <Button disabled={running} onClick={onCancel}>
        Cancel
      </Button>
      <Button primary busy={running} disabled={disabled} onClick={onAction}>
        {label}
      </Button>
    </>
  );
}

function ColumnDialog({
  details,
  dialect,
  t,
  running,
  column,
  onClose,
  onSubmit,
}: {
  tab: WorkspaceTab;
  details: TableDetails;
  dialect: Dialect;
  t: string;
  running: boolean;
  column?: DetailColumn;
  onClose: () => void;
  onSubmit: (edited: EditedColumn) => Promise<boolean>;
}) {
  const [edited, setEdited] = useState<EditedColumn>(() =>
    column
      ? editedColumn(column)
      : { primary_key: false, name: '', type_name: DEFAULT_TYPES[dialect].text, nullable: true, default_value: '' },
  );
  const patch = (p: Partial<EditedColumn>) => setEdited((e) => ({ ...e, ...p }));
  const taken = !column && details.columns.some((c) => c.name === edited.name.trim());
  const changes = column ? columnChanges(column, edited) : {};
  const statements = column ? alterColumnSql(dialect, t, details, column, changes) : [];
  const note = column ? columnChangeNote(dialect, changes) : null;
  const disabled = running || (column ? !hasChanges(changes) : edited.name.trim() === '' || taken);
  const submit = async () => {
    if (disabled) return;
    if (await onSubmit(edited)) onClose();
  };
  return (
    <DialogFrame
      title={column ? 'Edit a column' : 'Add a column'}
      description={column ? `in ${details.table.name}` : `to ${details.table.name}`}
      icon={column ? 'cols' : 'plus'}
      width="34rem"
      onClose={onClose}
      footer={
        <ActionFooter
          running={running}
          disabled={disabled}
          label={column ? 'Save column' : 'Add column'}
          onCancel={onClose}
          onAction={() => void submit()}
        />
      }
    >
      <div className="space-y-4">
        <Field label="Column name">
          <TextInput
            aria-label="Column name"
            value={edited.name}
            disabled={Boolean(column)}
            onChange={(e) => patch({ name: e.target.value })}
          />
          {taken && <div className="mt-1.5 text-xs text-danger">That name is taken.</div>}
        </Field>
        <Field label="Type">
          <TypeChoice
            dialect={dialect}
            label="Type"
            value={edited.type_name}
            current={column?.type_name ?? ''}
            onChange={(type_name) => patch({ type_name })}
          />
        </Field>
        <Field label="Default value">
          <TextInput
            aria-label="Default value"
            placeholder="Leave empty for none"
            value={edited.default_value}
            onChange={(e) => patch({ default_value: e.target.value })}
          />
        </Field>
        <SwitchRow
          label="Can be empty (NULL)"
          description="Turn off to require a value in every row."
          checked={edited.nullable}
          onChange={(nullable) => patch({ nullable })}
        />
        {column && (
          <SwitchRow
            label="Primary key"
            description="Identifies each row. Applied with Save, together with your other changes."
            checked={edited.primary_key}
            onChange={(primary_key) => patch({ primary_key })}
          />
        )}
      </div>
      {column ? (
        statements.length > 0 ? (
          <>
            <ThisWillRun sql={statements.join('\n')} />
            {note && <div className="mt-2 text-xs text-mute">{note}</div>}
          </>
        ) : (
          <div className="mt-4 text-sm text-mute">Nothing changed yet.</div>
        )
      ) : (
        <ThisWillRun sql={addColumnSql(dialect, t, { ...edited, not_null: !edited.nullable })} />
      )}
    </DialogFrame>
  );
}

function IndexDialog({
  details,
  dialect,
  t,
  running,
  onClose,
  onSubmit,
}: {
  details: TableDetails;
  dialect: Dialect;
  t: string;
  running: boolean;
  onClose: () => void;
  onSubmit: (name: string, columns: string[], unique: boolean) => Promise<boolean>;
}) {
  const [columns, setColumns] = useState<string[]>([]);
  const [unique, setUnique] = useState(false);
  const [auto, setAuto] = useState(true);
  const [name, setName] = useState('');
  const generated = defaultIndexName(dialect, details.table.name, columns);
  const shownName = auto ? generated : name;
  const disabled = running || columns.length === 0 || (!auto && name.trim() === '');
  const toggle = (c: string) => setColumns((cs) => (cs.includes(c) ? cs.filter((x) => x !== c) : [...cs, c]));
  return (
    <DialogFrame
      title="Add an index"
      description="A shortcut so the database finds rows faster."
      icon="sort"
      width="34rem"
      onClose={onClose}
      footer={
        <ActionFooter
          running={running}
          disabled={disabled}
          label="Create index"
          onCancel={onClose}
          onAction={() => void onSubmit(shownName, columns, unique).then((ok) => ok && onClose())}
        />
      }
    >
      <div className="space-y-4">
        <Field
          label="Columns"
          hint={
            columns.length > 1
              ? 'Order matters: lookups work best from the first column.'
              : 'Pick the columns you search or sort by.'
          }
        >
          <div className="flex flex-wrap gap-1.5">
            {details.columns.map((c) => (
              <button
                key={c.name}
                type="button"
                aria-pressed={columns.includes(c.name)}
                onClick={() => toggle(c.name)}
                className="rounded-full border border-line px-3 py-1 text-xs aria-pressed:border-accent aria-pressed:bg-soft aria-pressed:text-accent"
              >
                {c.name}
              </button>
            ))}
          </div>
        </Field>
        <SwitchRow
          label="Unique"
          description="No two rows may share the same values."
          checked={unique}
          onChange={setUnique}
        />
        <SwitchRow label="Name it for me" description={generated} checked={auto} onChange={setAuto} />
        {!auto && (
          <Field label="Index name">
            <TextInput aria-label="Index name" value={name} onChange={(e) => setName(e.target.value)} />
          </Field>
        )}
      </div>
      <ThisWillRun sql={createIndexSql(dialect, t, shownName, columns, unique)} />
    </DialogFrame>
  );
}

function LinkDialog({
  tab,
  details,
  dialect,
  t,
  schema,
  running,
  onClose,
  onSubmit,
}: {
  tab: WorkspaceTab;
  details: TableDetails;
  dialect: Dialect;
  t: string;
  schema: string;
  running: boolean;
  onClose: () => void;
  onSubmit: (request: Record<string, unknown>) => Promise<boolean>;
}) {
  const snapshot = useRootStore((s) => s.schema.get(tab.connectionId)?.snapshot as SchemaSnapshot | null | undefined);
  const [column, setColumn] = useState('');
  const [target, setTarget] = useState('');
  const [refColumns, setRefColumns] = useState<string[] | null>(null);
  const [refColumn, setRefColumn] = useState('');
  const [typedRef, setTypedRef] = useState('');
  const [action, setAction] = useState('NO ACTION');
  const [name, setName] = useState('');
  const tables = useMemo(() => {
    const list: { label: string; schema: string; name: string }[] = [];
    for (const db of snapshot?.databases ?? []) {
      if (tab.database && db.name !== tab.database) continue;
      for (const s of db.schemas)
        for (const tb of s.tables)
          if (tb.kind !== 'view')
            list.push({
              label: tb.schema || s.name ? `${tb.schema || s.name}.${tb.name}` : tb.name,
              schema: tb.schema || s.name,
              name: tb.name,
            });
    }
    return list.sort((a, b) => a.label.localeCompare(b.label));
  }, [snapshot, tab.database]);
  const chosen = tables.find((x) => x.label === target) ?? null;
  useEffect(() => {
    setRefColumns(null);
    setRefColumn('');
    if (!chosen) return;
    let live = true;
    api.tableDetails(tab.connectionId, chosen.schema, chosen.name, tab.database).then(
      (d) => {
        if (!live) return;
        const cols = (d as unknown as TableDetails).columns;
        setRefColumns(cols.map((c) => c.name));
        setRefColumn((cols.find((c) => c.primary_key) ?? cols[0])?.name ?? '');
      },
      () => live && setRefColumns([]),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the target names the connection, database and table whose columns load
  }, [target]);
  const typedList = typedRef
    .split(',')
    .map((s) => s.trim())
    .filter(Boolean);
  const refs = refColumns && refColumns.length > 0 ? (refColumn ? [refColumn] : []) : typedList;
  const linkName = name.trim() || defaultLinkName(dialect, details.table.name, column || null);
  const disabled = running || !column || !chosen || refs.length === 0;
  const submit = () =>
    onSubmit({
      name: linkName,
      columns: [column],
      ref_schema: chosen?.schema || null,
      ref_table: chosen?.name,
      ref_columns: refs,
      on_delete: action,
    }).then((ok) => ok && onClose());
  return (
    <DialogFrame
      title="Add a link"
      description="Tie a column to the row it points at."
      icon="thread"
      width="36rem"
      onClose={onClose}
      footer={
        <ActionFooter
          running={running}
          disabled={disabled}
          label="Add link"
          onCancel={onClose}
          onAction={() => void submit()}
        />
      }
    >
      <div className="space-y-4">
        <Field label={`${details.table.name} column`}>
          <SelectInput
            aria-label={`${details.table.name} column`}
            value={column}
            options={[
              { value: '', label: 'Choose column' },
              ...details.columns.map((c) => ({ value: c.name, label: c.name })),
            ]}
            onChange={setColumn}
          />
        </Field>
        <Field label="Points at">
          <SelectInput
            aria-label="Points at"
            value={target}
            options={[{ value: '', label: 'Choose table' }, ...tables.map((x) => ({ value: x.label, label: x.label }))]}
            onChange={setTarget}
          />
        </Field>
        {chosen && (
          <Field label="In column">
            {refColumns === null ? (
              <div className="text-sm text-mute">…</div>
            ) : refColumns.length > 0 ? (
              <SelectInput
                aria-label="In column"
                value={refColumn}
                options={refColumns.map((c) => ({ value: c, label: c }))}
                onChange={setRefColumn}
              />
            ) : (
              <TextInput
                aria-label="In column"
                placeholder="id"
                value={typedRef}
                onChange={(e) => setTypedRef(e.target.value)}
              />
            )}
          </Field>
        )}
        <Field label="When the linked row is deleted">
          <SelectInput
            aria-label="When the linked row is deleted"
            value={action}
            options={ON_DELETE_ACTIONS.map((a) => ({ value: a.value, label: a.label }))}
            onChange={setAction}
          />
        </Field>
        {action === 'CASCADE' && (
          <Notice tone="warn" icon="alert">
            Careful: deleting a {chosen?.name ?? 'linked'} row would delete the {details.table.name} rows that point at
            it.
          </Notice>
        )}
        <Field label="Link name">
          <TextInput
            aria-label="Link name"
            placeholder={defaultLinkName(dialect, details.table.name, column || null)}
            value={name}
            onChange={(e) => setName(e.target.value)}
          />
        </Field>
      </div>
      <ThisWillRun
        sql={addLinkSql(dialect, t, schema, {
          name: linkName,
          column: column || null,
          refSchema: chosen?.schema || null,
          refTable: chosen?.name ?? null,
          refColumns: refs,
          onDelete: action,
        })}
      />
    </DialogFrame>
  );
}
