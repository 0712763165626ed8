// The page until the shelf and the workspace arrive: the saved connections, the open ones, and the
// selected connection's details.
import type { ReactNode } from 'react';
import { settingsStore } from '../stores/settings';
import { Button } from '../ui/Button';
import { cn } from '../ui/cn';
import { Icon } from '../ui/Icon';
import { connectionMetaLine, displayName, useConnectionsStore } from './connectionsStore';
import type { ConnectionInfo, ConnectionSummary } from '../transport';
import {
  closeOpenConnection,
  connectProfile,
  deleteProfile,
  duplicateProfile,
  editProfile,
  loadSchema,
  newConnection,
  renameProfile,
  selectConnection,
  togglePin,
} from './flows';
import { useRootStore } from './rootStore';

function IconButton({ icon, label, onClick }: { icon: string; label: string; onClick: () => void }) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      onClick={onClick}
      className="grid size-8 place-items-center rounded-full text-mute hover:bg-hover hover:text-ink"
    >
      <Icon name={icon} />
    </button>
  );
}

function ProfileRow({ profile }: { profile: ConnectionSummary }) {
  const connecting = useConnectionsStore((s) => s.connectingProfileId === profile.id);
  const where = profile.engine === 'sqlite' ? profile.sqlite_path : [profile.host, profile.port].filter(Boolean).join(':');
  return (
    <li aria-label={profile.name} className="rounded-2xl px-3 py-2 hover:bg-hover">
      <div className="flex items-center gap-2">
        <div className="min-w-0 flex-1">
          <div className="truncate text-sm font-medium">
            {profile.pinned && <Icon name="star" className="mr-1 inline size-3.5 text-warn" />}
            {profile.name}
          </div>
          <div className="truncate font-mono text-xs text-mute">
            {profile.engine} · {where}
          </div>
        </div>
        <Button small kind="soft" busy={connecting} onClick={() => void connectProfile(profile.id)}>
          {connecting ? 'Connecting…' : 'Connect'}
        </Button>
      </div>
      <div className="mt-1 flex gap-0.5">
        <IconButton icon="pencil" label={`Edit ${profile.name}`} onClick={() => editProfile(profile)} />
        <IconButton icon="nib" label={`Rename ${profile.name}`} onClick={() => renameProfile(profile)} />
        <IconButton icon="copy" label={`Duplicate ${profile.name}`} onClick={() => void duplicateProfile(profile)} />
        <IconButton icon="star" label={`${profile.pinned ? 'Unpin' : 'Pin'} ${profile.name}`} onClick={() => void togglePin(profile)} />
        <IconButton icon="trash" label={`Delete ${profile.name}`} onClick={() => deleteProfile(profile)} />
      </div>
    </li>
  );
}

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="grid grid-cols-[10rem_1fr] gap-3 py-1.5 text-sm">
      <dt className="text-mute">{label}</dt>
      <dd className="min-w-0 break-words font-mono text-[13px]">{children}</dd>
    </div>
  );
}

const TLS_TEXT = { none: 'off', encrypted_unverified: 'encrypted, not verified', encrypted_verified: 'verified' };

function schemaSummary(snapshot: unknown): string {
  const databases = (snapshot as { databases?: { schemas?: { tables?: unknown[] }[] }[] } | null)?.databases ?? [];
  const tables = databases.reduce(
    (n, db) => n + (db.schemas ?? []).reduce((m, s) => m + (s.tables?.length ?? 0), 0),
    0,
  );
  return `${databases.length} ${databases.length === 1 ? 'database' : 'databases'} · ${tables} ${tables === 1 ? 'table' : 'tables'}`;
}

function ConnectionDetails({ record }: { record: ConnectionInfo }) {
  const name = useConnectionsStore((s) => displayName(s, record.connection_id));
  const profile = useConnectionsStore((s) => s.profiles.find((p) => p.id === record.profile_id));
  const schema = useRootStore((s) => s.schema.get(record.connection_id));
  return (
    <section aria-label="Open connection" className="flex flex-col gap-4">
      <div className="flex items-start gap-3">
        <div className="min-w-0 flex-1">
          <h2 className="text-[28px] font-semibold tracking-tight">{name}</h2>
          <div className="text-sm text-mute">{connectionMetaLine(record, profile)}</div>
        </div>
        <Button small onClick={() => void loadSchema(record.connection_id, true)}>
          <Icon name="refresh" />
          Refresh schema
        </Button>
        <Button small onClick={() => void closeOpenConnection(record.connection_id)}>
          <Icon name="x" />
          Close connection
        </Button>
      </div>
      <dl className="rounded-2xl border border-line px-5 py-3">
        <Row label="Engine">{record.flavor || record.engine}</Row>
        <Row label="Server version">{record.server_version ?? '—'}</Row>
        <Row label="Database">{record.database || '—'}</Row>
        <Row label="Transaction">{record.in_transaction ? 'open' : 'none'}</Row>
        {record.latency_ms !== undefined && <Row label="Latency">{record.latency_ms} ms</Row>}
        <Row label="TLS">{record.tls ? TLS_TEXT[record.tls.state] : '—'}</Row>
        {record.tunnel && <Row label="SSH tunnel">127.0.0.1:{record.tunnel.local_port}</Row>}
        <Row label="Schema">
          {schema?.loading ? 'Loading…' : schema?.snapshot ? schemaSummary(schema.snapshot) : schema?.error ? 'not loaded' : '—'}
        </Row>
        <Row label="Connection id">{record.connection_id}</Row>
      </dl>
    </section>
  );
}

export function ConnectionsPage() {
  const profiles = useConnectionsStore((s) => s.profiles);
  const open = useConnectionsStore((s) => s.open);
  const selected = useConnectionsStore((s) => s.selectedConnectionId);
  const names = useConnectionsStore((s) => [...s.open.keys()].map((id) => displayName(s, id)).join('\n'));
  const theme = settingsStore((s) => s.theme);
  const toggleTheme = settingsStore((s) => s.toggleTheme);
  const record = selected ? open.get(selected) : undefined;
  const pickerOpen = settingsStore((s) => s.connectionPickerOpen);
  const openNames = names.split('\n');

  return (
    <div className="flex min-h-0 flex-1 gap-1 p-2">
      <aside className="soft-scroll flex w-[360px] shrink-0 flex-col gap-4 overflow-y-auto p-3">
        <div className="flex items-center gap-2">
          <Icon name="logo" className="size-6 text-btn" />
          <h1 className="flex-1 text-lg font-semibold">Vennart</h1>
          <IconButton
            icon={theme === 'dark' ? 'sun' : 'moon'}
            label={theme === 'dark' ? 'Light theme' : 'Dark theme'}
            onClick={toggleTheme}
          />
        </div>
        {pickerOpen && (
          <Button quiet onClick={() => settingsStore.setState({ connectionPickerOpen: false })}>
            <Icon name="left" />
            {record ? `Back to ${displayName(useConnectionsStore.getState(), record.connection_id)}` : 'Back'}
          </Button>
        )}
        <Button primary onClick={newConnection}>
          <Icon name="plus" />
          New connection
        </Button>
        {open.size > 0 && (
          <nav aria-label="Open connections">
            <h2 className="mb-1 px-3 text-xs font-semibold text-mute">Open</h2>
            <ul>
              {[...open.keys()].map((id, i) => (
                <li key={id}>
                  <button
                    type="button"
                    aria-current={id === selected || undefined}
                    onClick={() => {
                      selectConnection(id);
                      settingsStore.setState({ connectionPickerOpen: false });
                    }}
                    className={cn(
                      'flex h-10 w-full items-center gap-2 rounded-xl px-3 text-left text-sm',
                      id === selected ? 'border border-line bg-sheet' : 'hover:bg-hover',
                    )}
                  >
                    <Icon name="db" className="text-mute" />
                    <span className="truncate">{openNames[i]}</span>
                  </button>
                </li>
              ))}
            </ul>
          </nav>
        )}
        <section aria-label="Saved connections">
          <h2 className="mb-1 px-3 text-xs font-semibold text-mute">Saved</h2>
          {profiles.length === 0 ? (
            <p className="px-3 text-sm text-mute">No saved connections yet.</p>
          ) : (
            <ul>
              {profiles.map((p) => (
                <ProfileRow key={p.id} profile={p} />
              ))}
            </ul>
          )}
        </section>
      </aside>
      <main className="soft-scroll min-w-0 flex-1 overflow-y-auto rounded-[28px] border border-line bg-sheet p-8 shadow-tablet">
        {record ? (
          <ConnectionDetails record={record} />
        ) : (
          <div className="grid h-full place-items-center text-center text-sm text-mute">
            <div>
              <div className="text-base font-medium text-ink">Not connected</div>
              <div className="mt-1">Connect a saved connection, or add a new one.</div>
            </div>
          </div>
        )}
      </main>
    </div>
  );
}
