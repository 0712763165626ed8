// "Where to?": the saved connections as cards in three sections, shown while no connection is selected
// and as a full-window overlay from the shelf.
import { useEffect, useMemo, useRef, useState } from 'react';
import { displayName, useConnectionsStore } from '../stores/connectionsStore';
import {
  closeOpenConnection,
  connectProfile,
  deleteProfile,
  duplicateProfile,
  editProfile,
  newConnection,
  renameProfile,
  selectConnection,
  togglePin,
} from '../workspace/flows';
import { settingsStore } from '../stores/settings';
import type { ConnectionSummary } from '../transport';
import { Button } from '../ui/Button';
import { Spinner } from '../ui/busy';
import { cn } from '../ui/cn';
import { quietTextAttributes } from '../ui/forms';
import { Icon } from '../ui/Icon';
import { PopupMenu } from '../ui/PopupMenu';
import { fuzzyMatch } from '../workspace/fuzzyMatch';
import { COLOR_TAGS } from '../connection/editorModel';

const TAGS = COLOR_TAGS.filter((t): t is { id: string; label: string; hex: string } => t.id !== null && t.hex !== null);

const ENGINE_LABELS: Record<string, string> = {
  postgres: 'Postgres',
  mysql: 'MySQL',
  mariadb: 'MariaDB',
  sqlite: 'SQLite',
};
export const engineLabel = (engine: string) => ENGINE_LABELS[engine] ?? engine;
const tagOf = (tag: string | null | undefined) => TAGS.find((t) => t.id === (tag ?? '').toLowerCase());

export function profileAddress(p: ConnectionSummary): string {
  if (p.engine === 'sqlite') return p.sqlite_path ?? '';
  return `${p.host || 'localhost'}:${p.port ?? (p.engine === 'postgres' ? 5432 : 3306)}`;
}

const byPinThenName = (a: ConnectionSummary, b: ConnectionSummary) =>
  Number(Boolean(b.pinned)) - Number(Boolean(a.pinned)) || a.name.localeCompare(b.name);

function Card({ profile, openId, overlay }: { profile: ConnectionSummary; openId: string | null; overlay: boolean }) {
  const connecting = useConnectionsStore((s) => s.connectingProfileId === profile.id);
  const anchor = useRef<HTMLButtonElement>(null);
  const [menu, setMenu] = useState(false);
  const tag = tagOf(profile.color_tag);
  const isOpen = openId !== null;
  const connect = () => {
    if (overlay && openId) {
      selectConnection(openId);
      settingsStore.setState({ connectionPickerOpen: false });
    } else void connectProfile(profile.id);
  };
  return (
    <li className="group relative rounded-3xl border border-line bg-sheet p-4 shadow-tablet hover:border-accent/40">
      <button
        type="button"
        aria-label={`Connect to ${profile.name}`}
        disabled={connecting}
        onClick={connect}
        className="absolute inset-0 rounded-3xl"
      />
      <div className="pointer-events-none relative flex items-start gap-3">
        <span className="relative grid size-10 shrink-0 place-items-center rounded-2xl bg-soft text-base font-semibold text-accent">
          {profile.name.slice(0, 1).toUpperCase()}
          {tag && (
            <span
              className="absolute -right-0.5 -top-0.5 size-3 rounded-full border-2 border-sheet"
              style={{ background: tag.hex }}
            />
          )}
        </span>
        <div className="min-w-0 flex-1">
          {/* The name wraps between words rather than losing its end. */}
          <div className="break-words pr-16 text-sm font-semibold">{profile.name}</div>
          <div className="truncate font-mono text-xs text-mute">
            {connecting ? (
              <span className="flex items-center gap-1">
                <Spinner className="size-3" /> Connecting…
              </span>
            ) : (
              profileAddress(profile)
            )}
          </div>
          <div className="mt-2 flex flex-wrap gap-1 text-[11px]">
            <span className="rounded-full bg-bg px-2 py-0.5">{engineLabel(profile.engine)}</span>
            {profile.ssh?.enabled && <span className="rounded-full bg-bg px-2 py-0.5">SSH tunnel</span>}
            {isOpen && <span className="rounded-full bg-ok/15 px-2 py-0.5 text-ok">Open</span>}
          </div>
        </div>
      </div>
      <div className="absolute right-3 top-3 flex gap-1">
        <button
          type="button"
          aria-label={`${profile.pinned ? 'Unfavorite' : 'Favorite'} ${profile.name}`}
          aria-pressed={Boolean(profile.pinned)}
          onClick={() => void togglePin(profile)}
          className={cn(
            'grid size-8 place-items-center rounded-full hover:bg-hover',
            profile.pinned ? 'text-warn' : 'text-mute opacity-0 focus:opacity-100 group-hover:opacity-100',
          )}
        >
          <Icon name="star" className="size-4" />
        </button>
        <button
          ref={anchor}
          type="button"
          aria-label={`Actions for ${profile.name}`}
          onClick={() => setMenu(true)}
          className="grid size-8 place-items-center rounded-full text-mute hover:bg-hover"
        >
          <Icon name="more" className="size-4" />
        </button>
      </div>
      {menu && (
        <PopupMenu
          anchor={anchor.current}
          label={`Actions for ${profile.name}`}
          onClose={() => setMenu(false)}
          items={[
            { label: isOpen ? 'Switch to it' : 'Connect', onSelect: connect },
            { label: 'Edit…', onSelect: () => editProfile(profile) },
            { label: 'Rename…', onSelect: () => renameProfile(profile) },
            { label: 'Duplicate', onSelect: () => void duplicateProfile(profile) },
            ...(isOpen && overlay
              ? [{ label: 'Close connection', onSelect: () => void closeProfileConnections(profile.id) }]
              : []),
            { label: 'Delete…', danger: true, onSelect: () => deleteProfile(profile) },
          ]}
        />
      )}
    </li>
  );
}

async function closeProfileConnections(profileId: string): Promise<void> {
  const ids = [...useConnectionsStore.getState().open.values()]
    .filter((r) => r.profile_id === profileId)
    .map((r) => r.connection_id);
  for (const id of ids) await closeOpenConnection(id);
}

function Section({
  title,
  line,
  profiles,
  empty,
  openIds,
  overlay,
}: {
  title: string;
  line: string;
  profiles: ConnectionSummary[];
  empty?: string;
  openIds: Map<string, string>;
  overlay: boolean;
}) {
  return (
    <section aria-label={title} className="mt-6">
      <h2 className="text-sm font-semibold">{title}</h2>
      <p className="text-xs text-mute">{line}</p>
      {profiles.length === 0 && empty ? (
        <p className="mt-2 text-sm text-mute">{empty}</p>
      ) : (
        <ul className="mt-2 grid grid-cols-1 gap-3 md:grid-cols-2 xl:grid-cols-3">
          {profiles.map((p) => (
            <Card key={p.id} profile={p} openId={openIds.get(p.id) ?? null} overlay={overlay} />
          ))}
        </ul>
      )}
    </section>
  );
}

export function ConnectionPicker() {
  const profiles = useConnectionsStore((s) => s.profiles);
  const open = useConnectionsStore((s) => s.open);
  const selected = useConnectionsStore((s) => s.selectedConnectionId);
  const overlay = settingsStore((s) => s.connectionPickerOpen) && selected !== null;
  const backLabel = useConnectionsStore((s) => (selected ? `Back to ${displayName(s, selected)}` : 'Back'));
  const theme = settingsStore((s) => s.theme);
  const [search, setSearch] = useState('');
  const searchRef = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (overlay) searchRef.current?.focus();
  }, [overlay]);

  const openIds = useMemo(() => {
    const map = new Map<string, string>();
    if (!overlay) return map;
    for (const record of open.values()) if (record.profile_id) map.set(record.profile_id, record.connection_id);
    return map;
  }, [open, overlay]);
  const filtered = useMemo(
    () =>
      profiles.filter(
        (p) =>
          [p.name, p.engine, p.host, p.sqlite_path].some((c) => c && fuzzyMatch(c, search) !== null) ||
          search.trim() === '',
      ),
    [profiles, search],
  );
  const openNow = filtered.filter((p) => openIds.has(p.id)).sort(byPinThenName);
  const favorites = filtered.filter((p) => !openIds.has(p.id) && p.pinned).sort(byPinThenName);
  const rest = filtered.filter((p) => !openIds.has(p.id) && !p.pinned).sort(byPinThenName);
  const back = () => settingsStore.setState({ connectionPickerOpen: false });

  return (
    <div
      role={overlay ? 'dialog' : undefined}
      aria-modal={overlay || undefined}
      aria-label={overlay ? 'Connections' : undefined}
      onKeyDown={(e) => {
        if (overlay && e.key === 'Escape') {
          e.preventDefault();
          back();
        }
      }}
      className="soft-scroll min-h-0 flex-1 overflow-y-auto px-8 py-6"
    >
      <header className="flex items-center gap-2">
        <Icon name="logo" className="size-6 text-btn" />
        <span className="flex-1 text-lg font-semibold">vennart</span>
        <button
          type="button"
          aria-label="Switch theme"
          title="Switch theme"
          onClick={() => settingsStore.getState().toggleTheme()}
          className="grid size-9 place-items-center rounded-full text-mute hover:bg-hover hover:text-ink"
        >
          <Icon name={theme === 'dark' ? 'sun' : 'moon'} />
        </button>
        {overlay && (
          <Button quiet small onClick={back}>
            <Icon name="left" />
            {backLabel}
          </Button>
        )}
      </header>
      <div className="mx-auto mt-10 max-w-5xl">
        <h1 className="text-[32px] font-semibold tracking-tight">Where to?</h1>
        <p className="text-sm text-mute">Pick a database to open, or add a new one.</p>
        <div className="mt-5 flex gap-3">
          <input
            {...quietTextAttributes}
            ref={searchRef}
            type="search"
            aria-label="Find a connection"
            placeholder="Find a connection"
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            className="h-11 flex-1 rounded-full border border-line bg-sheet px-4 text-sm outline-none focus:border-accent"
          />
          <Button primary onClick={newConnection}>
            <Icon name="plus" />
            New connection
          </Button>
        </div>
        {profiles.length === 0 ? (
          <div className="mt-8 rounded-3xl border border-line bg-sheet p-8 text-center">
            <div className="text-base font-semibold">No saved connections yet</div>
            <p className="mt-1 text-sm text-mute">
              Add PostgreSQL, MySQL or a SQLite file. Passwords go to your system keychain, never into a file.
            </p>
            <Button className="mt-4" primary onClick={newConnection}>
              Add your first connection
            </Button>
          </div>
        ) : filtered.length === 0 ? (
          <p className="mt-8 text-sm text-mute">Nothing matches “{search}”.</p>
        ) : (
          <>
            {openNow.length > 0 && (
              <Section
                title="Open now"
                line="Several can stay open at once"
                profiles={openNow}
                openIds={openIds}
                overlay={overlay}
              />
            )}
            <Section
              title="Favorites"
              line="Starred for quick reach"
              profiles={favorites}
              empty={filtered.some((p) => p.pinned) ? undefined : 'Star a connection to keep it here.'}
              openIds={openIds}
              overlay={overlay}
            />
            <Section
              title="Saved"
              line={rest.length === 0 && favorites.length > 0 && search.trim() === '' ? '' : 'Everything else'}
              profiles={rest}
              empty="All your saved connections are favorites."
              openIds={openIds}
              overlay={overlay}
            />
          </>
        )}
        <footer className="mt-10 flex items-center gap-2 text-xs text-mute">
          Color tags:
          {TAGS.map((t) => (
            <span
              key={t.id}
              title={t.label}
              className="inline-block size-3 rounded-full"
              style={{ background: t.hex }}
            />
          ))}
        </footer>
      </div>
    </div>
  );
}
