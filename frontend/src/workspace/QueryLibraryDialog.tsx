// The query library: saving the current SQL under a name, and the lists of saved queries and history.
import { useMemo, useState } from 'react';
import { reportStatus } from '../stores/status';
import { Button } from '../ui/Button';
import { DialogFrame } from '../ui/DialogFrame';
import { quietTextAttributes, SegmentedControl } from '../ui/forms';
import { Icon } from '../ui/Icon';
import { fuzzyMatch } from './fuzzyMatch';
import { libraryStore, type SavedQuery } from './libraryStore';
import { openSqlFromLibrary } from './operations';
import { viewStore } from './viewStore';

/** "Just now", "5 minutes ago", "Yesterday", "2 weeks ago" for a run at `ranAt`. */
export function relativeTime(ranAt: number, now = Date.now()): string {
  const minutes = Math.max(0, Math.floor((now - ranAt) / 60_000));
  if (minutes < 1) return 'Just now';
  const ago = (n: number, unit: string) => `${n} ${unit}${n === 1 ? '' : 's'} ago`;
  if (minutes < 60) return ago(minutes, 'minute');
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return ago(hours, 'hour');
  const days = Math.floor(hours / 24);
  if (days === 1) return 'Yesterday';
  if (days < 7) return ago(days, 'day');
  if (days < 30) return ago(Math.floor(days / 7), 'week');
  if (days < 365) return ago(Math.floor(days / 30), 'month');
  return ago(Math.floor(days / 365), 'year');
}

const oneLine = (sql: string) => sql.replace(/\s+/g, ' ');

export type LibraryMode = 'save' | 'Saved' | 'History';

export function QueryLibraryDialog({
  mode: initial,
  tabTitle,
  connectionName,
  onClose,
}: {
  mode: LibraryMode;
  tabTitle: string;
  connectionName: string;
  onClose: () => void;
}) {
  const [mode, setMode] = useState<LibraryMode>(initial);
  const [name, setName] = useState(/^Query \d/.test(tabTitle) ? '' : tabTitle);
  const [kind, setKind] = useState<SavedQuery['scope']>('connection');
  const [search, setSearch] = useState('');
  const [asking, setAsking] = useState(false);
  const sql = viewStore((s) => s.currentSql);
  const saved = libraryStore((s) => s.saved);
  const history = libraryStore((s) => s.history);
  const exists = saved.some((q) => q.scope === kind && q.name === name.trim());
  const canSave = name.trim() !== '' && sql.trim() !== '';

  const save = () => {
    if (!canSave) return;
    const entry = libraryStore.getState().saveNamed(name, sql, kind);
    reportStatus(entry ? `Saved · ${entry.name}` : 'Nothing to save');
    onClose();
  };

  if (mode === 'save') {
    return (
      <DialogFrame
        title="Save this query"
        icon="bookmark"
        description="Keep it one click away in the shelf."
        onClose={onClose}
        footer={
          <>
            <Button className="ml-auto" onClick={onClose}>
              Cancel
            </Button>
            <Button primary disabled={!canSave} onClick={save}>
              {exists ? 'Replace' : 'Save'}
            </Button>
          </>
        }
      >
        <label className="text-sm font-medium" htmlFor="library-name">
          Name
        </label>
        <input
          {...quietTextAttributes}
          id="library-name"
          data-ui="input"
          aria-label="Saved query name"
          placeholder="Weekly revenue"
          value={name}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
              e.preventDefault();
              save();
            }
          }}
          className="mt-1 h-10 w-full rounded-xl border border-line bg-sheet px-3 text-sm outline-none focus:border-accent"
        />
        <div className="mt-1 text-xs text-mute">
          {exists
            ? 'That name exists. Saving replaces it.'
            : saved.length >= 100
              ? `You already have ${saved.length} saved queries. Saving another may remove the oldest one.`
              : ''}
        </div>
        <div className="mt-3 text-sm font-medium">Where it shows up</div>
        <SegmentedControl<SavedQuery['scope']>
          label="Scope"
          active={kind}
          onChange={setKind}
          items={[
            { value: 'connection', label: `Only ${connectionName}` },
            { value: 'all', label: 'Every connection' },
          ]}
        />
        <div className="mt-3 text-sm font-medium">SQL</div>
        <pre className="mt-1 max-h-40 overflow-auto whitespace-pre-wrap rounded-2xl border border-line bg-bg p-3 font-mono text-xs">
          {sql}
        </pre>
      </DialogFrame>
    );
  }

  return (
    <LibraryList
      mode={mode}
      setMode={setMode}
      search={search}
      setSearch={setSearch}
      connectionName={connectionName}
      saved={saved}
      history={history}
      asking={asking}
      setAsking={setAsking}
      onSaveFromHistory={(text) => {
        openSqlFromLibrary(text);
        setName('');
        setMode('save');
      }}
      onClose={onClose}
    />
  );
}

function LibraryList(props: {
  mode: 'Saved' | 'History';
  setMode: (m: LibraryMode) => void;
  search: string;
  setSearch: (s: string) => void;
  connectionName: string;
  saved: SavedQuery[];
  history: { id: string; sql: string; ranAt: number }[];
  asking: boolean;
  setAsking: (a: boolean) => void;
  onSaveFromHistory: (sql: string) => void;
  onClose: () => void;
}) {
  const { mode, search } = props;
  const saved = useMemo(
    () => props.saved.filter((q) => fuzzyMatch(`${q.name} ${q.sql}`, search)),
    [props.saved, search],
  );
  const history = useMemo(() => props.history.filter((h) => fuzzyMatch(h.sql, search)), [props.history, search]);
  const empty = mode === 'Saved' ? saved.length === 0 : history.length === 0;
  return (
    <DialogFrame
      title="Query library"
      icon="bookmark"
      description={`Saved for ${props.connectionName}`}
      onClose={props.onClose}
      footer={
        <>
          {mode === 'History' ? (
            props.asking ? (
              <span className="flex items-center gap-2 text-sm">
                Clear all {props.history.length} entries?
                <Button
                  small
                  kind="danger"
                  onClick={() => {
                    libraryStore.getState().clearHistory();
                    reportStatus('History cleared');
                    props.setAsking(false);
                  }}
                >
                  Yes, clear
                </Button>
                <Button small onClick={() => props.setAsking(false)}>
                  No
                </Button>
              </span>
            ) : (
              <Button
                small
                quiet
                className="text-danger"
                disabled={props.history.length === 0}
                onClick={() => props.setAsking(true)}
              >
                Clear history
              </Button>
            )
          ) : (
            <span className="text-sm text-mute">{props.saved.length} saved</span>
          )}
          <Button primary className="ml-auto" onClick={props.onClose}>
            Done
          </Button>
        </>
      }
    >
      <div className="flex items-center gap-2">
        <SegmentedControl<'Saved' | 'History'>
          label="Library list"
          active={mode}
          items={['Saved', 'History']}
          onChange={(m) => {
            props.setAsking(false);
            props.setMode(m);
          }}
        />
        <input
          {...quietTextAttributes}
          data-ui="search"
          aria-label="Search SQL library"
          placeholder="Search"
          value={search}
          onChange={(e) => props.setSearch(e.target.value)}
          className="h-9 flex-1 rounded-full border border-line bg-sheet px-3 text-sm outline-none focus:border-accent"
        />
      </div>
      <ul className="soft-scroll mt-3 h-[22rem] overflow-y-auto">
        {empty && (
          <li className="px-3 py-8 text-center text-sm">
            {search.trim() ? (
              <>
                <div className="font-medium">Nothing matches.</div>
                <div className="text-mute">Try fewer letters.</div>
              </>
            ) : mode === 'Saved' ? (
              <>
                <div className="font-medium">No saved queries yet</div>
                <div className="text-mute">Run something you like, then press Save.</div>
              </>
            ) : (
              <>
                <div className="font-medium">History is empty</div>
                <div className="text-mute">Queries you run appear here. Only the SQL text is kept.</div>
              </>
            )}
          </li>
        )}
        {mode === 'Saved'
          ? saved.map((q) => (
              <li key={q.id} className="group flex items-center gap-2 rounded-xl hover:bg-hover">
                <button
                  type="button"
                  className="min-w-0 flex-1 px-3 py-2 text-left"
                  onClick={() => {
                    openSqlFromLibrary(q.sql, q.name);
                    props.onClose();
                  }}
                >
                  <div className="truncate text-sm font-medium">{q.name}</div>
                  <div className="truncate font-mono text-xs text-mute">{oneLine(q.sql)}</div>
                </button>
                <button
                  type="button"
                  aria-label={`Delete ${q.name}`}
                  onClick={() => {
                    libraryStore.getState().removeSaved(q.id);
                    reportStatus('Saved query removed');
                  }}
                  className="mr-2 grid size-7 place-items-center rounded-full opacity-0 hover:bg-sheet focus:opacity-100 group-hover:opacity-100"
                >
                  <Icon name="trash" className="size-3.5" />
                </button>
              </li>
            ))
          : history.map((h) => (
              <li key={h.id} className="group flex items-center gap-2 rounded-xl hover:bg-hover">
                <button
                  type="button"
                  className="min-w-0 flex-1 px-3 py-2 text-left"
                  onClick={() => {
                    openSqlFromLibrary(h.sql);
                    props.onClose();
                  }}
                >
                  <div className="truncate font-mono text-xs">{oneLine(h.sql)}</div>
                  <div className="text-xs text-mute">{relativeTime(h.ranAt)}</div>
                </button>
                <Button small quiet onClick={() => props.onSaveFromHistory(h.sql)}>
                  Save
                </Button>
                <button
                  type="button"
                  aria-label="Remove from history"
                  onClick={() => libraryStore.getState().removeHistory(h.id)}
                  className="mr-2 grid size-7 place-items-center rounded-full opacity-0 hover:bg-sheet focus:opacity-100 group-hover:opacity-100"
                >
                  <Icon name="trash" className="size-3.5" />
                </button>
              </li>
            ))}
      </ul>
    </DialogFrame>
  );
}
