// The settings dialog: every preference of the page in six sections, the open-source licences and the
// update block. Each control writes its setting at once; the dialog only closes.
import * as Dialog from '@radix-ui/react-dialog';
import { useEffect, useState, type ReactNode } from 'react';
import { clearAllQueryData, clearHistoryEverywhere } from '../persist/clearing';
import { copyShortcutKeys, shortcutGroups, shortcutLabel } from '../keys/shortcuts';
import { settingsStore, COPY_FORMATS, type CopyFormat, type DateFormat, type Density } from '../stores/settings';
import { api } from '../transport/api';
import { errorText } from '../transport/errors';
import { updateStore } from '../update/updateStore';
import { libraryStore } from '../workspace/libraryStore';
import { Button } from '../ui/Button';
import { cn } from '../ui/cn';
import { Field, SegmentedControl, SelectInput, SwitchRow, TextInput } from '../ui/forms';
import { Icon } from '../ui/Icon';
import { KeyCaps } from '../ui/KeyCaps';
import { Notice } from '../ui/Notice';
import {
  initialSection,
  licenceRows,
  pageSizeOptions,
  SECTIONS,
  takeClearSeconds,
  type LicenceFile,
  type Page,
} from './settingsModel';

function Heading({ children }: { children: ReactNode }) {
  return <h3 className="mt-2 text-xs font-semibold uppercase tracking-wide text-mute">{children}</h3>;
}

function Card({ title, line, children }: { title: string; line: ReactNode; children?: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-4 rounded-2xl border border-line p-4">
      <div>
        <div className="text-sm font-medium">{title}</div>
        <div className="text-[13px] text-mute">{line}</div>
      </div>
      {children}
    </div>
  );
}

function PageSizeSelect() {
  const pageSize = settingsStore((s) => s.pageSize);
  return (
    <SelectInput
      aria-label="Rows per page"
      value={String(pageSize)}
      options={pageSizeOptions(pageSize).map((n) => ({ value: String(n), label: String(n) }))}
      onChange={(v) => settingsStore.getState().setPageSize(Number(v))}
    />
  );
}

function General({ onShowSection, onWelcome }: { onShowSection: (page: Page) => void; onWelcome: () => void }) {
  const s = settingsStore();
  return (
    <div className="flex flex-col gap-5">
      <SwitchRow
        label="Restore saved workspaces"
        description="Brings back saved tables and queries when you open a connection."
        checked={s.restoreWorkspace}
        onChange={s.setRestoreWorkspace}
      />
      <SwitchRow
        label="Remember the shelf"
        description="Keep it open or collapsed the way you left it."
        checked={s.rememberShelf}
        onChange={s.setRememberShelf}
      />
      <SwitchRow
        label="Show the welcome screen at startup"
        description="A short tour of the main keyboard shortcuts."
        checked={s.showWelcome}
        onChange={s.setShowWelcome}
      />
      <Field label="Rows per page">
        <PageSizeSelect />
      </Field>
      <Card
        title="Shortcuts"
        line={`${shortcutLabel('mod K')} quick open · ${shortcutLabel('mod N')} query · ${shortcutLabel('mod B')} shelf`}
      >
        <div className="flex gap-2">
          <Button small onClick={onWelcome}>
            Welcome
          </Button>
          <Button small onClick={() => onShowSection('Shortcuts')}>
            See all
          </Button>
        </div>
      </Card>
    </div>
  );
}

const THEMES = [
  { value: 'light', name: 'Paper', bg: '#F3F0E8', ink: '#12161C' },
  { value: 'dark', name: 'Ink', bg: '#0B0E13', ink: '#E9EBEF' },
] as const;

function Appearance() {
  const s = settingsStore();
  return (
    <div className="flex flex-col gap-5">
      <div className="grid grid-cols-2 gap-4">
        {THEMES.map((t) => (
          <button
            key={t.value}
            type="button"
            aria-pressed={s.theme === t.value}
            onClick={() => s.setTheme(t.value)}
            className={cn('rounded-2xl border p-3 text-left', s.theme === t.value ? 'border-accent' : 'border-line')}
          >
            <div className="h-20 rounded-xl p-3" style={{ background: t.bg, color: t.ink }}>
              <div className="h-2 w-16 rounded" style={{ background: t.ink, opacity: 0.7 }} />
              <div className="mt-2 h-2 w-24 rounded" style={{ background: t.ink, opacity: 0.35 }} />
            </div>
            <div className="mt-2 flex items-center gap-2 text-sm font-medium">
              {t.name}
              {s.theme === t.value && <Icon name="check" className="size-3.5 text-accent" />}
            </div>
          </button>
        ))}
      </div>
      <Field label="Density" hint="Compact fits more rows on screen.">
        <SegmentedControl<Density>
          label="Density"
          items={[
            { value: 'cozy', label: 'Cozy' },
            { value: 'compact', label: 'Compact' },
          ]}
          active={s.density}
          onChange={s.setDensity}
        />
      </Field>
      <Field label="Accent">
        <div className="flex items-center gap-2 text-sm">
          <span className="size-4 rounded-full bg-btn" />
          <span>Cobalt</span> <span className="text-mute">· the vennart blue, always.</span>
        </div>
      </Field>
    </div>
  );
}

function EditorAndData() {
  const s = settingsStore();
  return (
    <div className="flex flex-col gap-5">
      <Heading>Editing</Heading>
      <SwitchRow
        label="Ask before changing live data"
        description="A pause before edits are saved. It does not make the connection read-only."
        checked={s.readOnlyWarn}
        onChange={s.setReadOnlyWarn}
      />
      <Heading>Showing values</Heading>
      <SwitchRow
        label="Show dates behind Unix numbers"
        description="Hover a number like 1760279400 to read it as a date."
        checked={s.showEpochHints}
        onChange={s.setShowEpochHints}
      />
      <SwitchRow
        label="Mark empty cells as NULL"
        description="Otherwise they look blank."
        checked={s.showNullMarkers}
        onChange={s.setShowNullMarkers}
      />
      <div className="grid grid-cols-2 gap-4">
        <Field label="Default page size">
          <PageSizeSelect />
        </Field>
        <Field label="Date format">
          <SelectInput<DateFormat>
            aria-label="Date format"
            value={s.dateFormat}
            options={[
              { value: 'iso', label: '2026-10-12 14:22' },
              { value: 'long', label: '12 Oct 2026, 2:22 pm' },
            ]}
            onChange={s.setDateFormat}
          />
        </Field>
      </div>
      <Heading>Copying</Heading>
      <Field
        label="Default copy format"
        hint={`${shortcutLabel(copyShortcutKeys('c', false))} copies selected rows in this format. A single cell is copied as plain text.`}
      >
        <SelectInput<CopyFormat>
          aria-label="Default copy format"
          value={s.copyFormat}
          options={COPY_FORMATS.map((f) => ({ value: f, label: f }))}
          onChange={s.setCopyFormat}
        />
      </Field>
      <Heading>SQL editor</Heading>
      <Field label="Font size">
        <SelectInput
          aria-label="Font size"
          value={String(s.editorFontSize)}
          options={[12, 13, 14, 15, 16].map((n) => ({ value: String(n), label: String(n) }))}
          onChange={(v) => s.setEditorFontSize(Number(v))}
        />
      </Field>
      <SwitchRow label="Wrap long lines" checked={s.editorWordWrap} onChange={s.setEditorWordWrap} />
      <SwitchRow label="Suggest names as I type" checked={s.editorAutocomplete} onChange={s.setEditorAutocomplete} />
    </div>
  );
}

type TwoStep = 'idle' | 'armed' | 'done';

function TwoStepButton({ label, state, onPress }: { label: string; state: TwoStep; onPress: () => void }) {
  return (
    <Button small kind={state === 'armed' ? 'danger' : 'ghost'} disabled={state === 'done'} onClick={onPress}>
      {state === 'idle' ? label : state === 'armed' ? 'Click again to clear' : 'Cleared'}
    </Button>
  );
}

function Privacy() {
  const s = settingsStore();
  const historyCount = libraryStore((l) => l.history.length);
  const [draft, setDraft] = useState(String(s.clipboardClearSecs));
  const [history, setHistory] = useState<TwoStep>('idle');
  const [all, setAll] = useState<TwoStep>('idle');
  useEffect(() => setDraft(String(s.clipboardClearSecs)), [s.clipboardClearSecs]);
  const takeDraft = () => {
    const next = takeClearSeconds(draft, s.clipboardClearSecs);
    if (next !== s.clipboardClearSecs) s.setClipboardClearSecs(next);
    else setDraft(String(next));
  };
  const clearHistory = () => {
    if (history === 'idle') return setHistory('armed');
    clearHistoryEverywhere();
    libraryStore.setState({ history: [] });
    s.setStatus('History cleared');
    setHistory('done');
  };
  const clearAll = () => {
    if (all === 'idle') return setAll('armed');
    clearAllQueryData();
    libraryStore.setState({ history: [], saved: [] });
    s.setStatus('Saved tabs and queries cleared');
    setAll('done');
  };
  return (
    <div className="flex flex-col gap-5">
      <SwitchRow
        label="Keep query tabs and saved queries"
        description="So they are there next time you open Vennart."
        checked={s.queryPersistenceEnabled}
        onChange={s.setQueryPersistenceEnabled}
      />
      <SwitchRow
        label="Remember query history"
        description="Only the SQL text is stored, never the results."
        checked={s.rememberQueryHistory}
        onChange={s.setRememberQueryHistory}
      />
      <SwitchRow
        label="Clear copied secrets automatically"
        description="Passwords copied from Vennart leave the clipboard on their own."
        checked={s.clipboardClearSecs > 0}
        onChange={(on) => s.setClipboardClearSecs(on ? 30 : 0)}
      />
      {s.clipboardClearSecs > 0 && (
        <Field label="Clear after (seconds)" hint="Between 5 and 600.">
          <TextInput
            aria-label="Clear after (seconds)"
            type="number"
            min={5}
            max={600}
            value={draft}
            onChange={(e) => setDraft(e.target.value)}
            onBlur={takeDraft}
            onKeyDown={(e) => {
              if (e.key === 'Enter') takeDraft();
            }}
          />
        </Field>
      )}
      <Card title="Query history" line={`${historyCount} entries on this computer`}>
        <TwoStepButton label="Clear history…" state={history} onPress={clearHistory} />
      </Card>
      <Card title="Saved tabs and queries" line="Removes everything saved for every connection">
        <TwoStepButton label="Clear all…" state={all} onPress={clearAll} />
      </Card>
      <Notice icon="lock">
        Passwords live in your system keychain. Vennart never sends your queries or data anywhere.
      </Notice>
    </div>
  );
}

function UpdateBlock() {
  const { state, check, install, restart } = updateStore();
  const autoUpdateCheck = settingsStore((s) => s.autoUpdateCheck);
  const version = 'version' in state ? state.version : '';
  const status =
    state.phase === 'uptodate'
      ? 'You are on the latest version.'
      : state.phase === 'available'
        ? `Version ${version} is available.`
        : state.phase === 'installing'
          ? 'Downloading and checking the signature…'
          : state.phase === 'ready'
            ? 'Installed. Restart Vennart to use the new version.'
            : '';
  const error = 'error' in state ? state.error : undefined;
  return (
    <div className="flex w-full flex-col items-center gap-3">
      {state.phase === 'available' || state.phase === 'installing' ? (
        <Button primary busy={state.phase === 'installing'} onClick={() => void install()}>
          {state.phase === 'installing' ? 'Installing…' : `Install ${version}`}
        </Button>
      ) : state.phase === 'ready' ? (
        <Button primary onClick={() => void restart()}>
          Restart to finish
        </Button>
      ) : (
        <Button busy={state.phase === 'checking'} onClick={() => void check('manual')}>
          {state.phase === 'checking' ? 'Checking…' : 'Check for updates'}
        </Button>
      )}
      <p aria-live="polite" className="min-h-5 text-sm">
        {status}
      </p>
      {state.phase === 'available' && state.notes && (
        <pre className="soft-scroll max-h-40 w-full overflow-y-auto whitespace-pre-wrap rounded-2xl bg-bg p-4 text-left text-xs">
          {state.notes}
        </pre>
      )}
      {error && (
        <Notice tone="danger" icon="alert" className="w-full text-left">
          {error}
        </Notice>
      )}
      <div className="w-full text-left">
        <SwitchRow
          label="Check when Vennart opens"
          description="Off by default. Vennart never checks on its own unless you turn this on."
          checked={autoUpdateCheck}
          onChange={settingsStore.getState().setAutoUpdateCheck}
        />
      </div>
      <p className="text-xs text-mute">
        Checking downloads one small signed file. Nothing about you, your connections or your data is sent, and installs
        are verified before they run.
      </p>
    </div>
  );
}

function About({ version, onLicences }: { version: string | null; onLicences: () => void }) {
  return (
    <div className="flex flex-col items-center gap-4 text-center">
      <span className="grid size-14 place-items-center rounded-2xl bg-soft text-accent">
        <Icon name="db" className="size-7" />
      </span>
      <div>
        <div className="text-2xl font-semibold">vennart</div>
        <div className="text-sm text-mute">A calm desktop database client · PostgreSQL · MySQL · MariaDB · SQLite</div>
      </div>
      <div className="flex gap-2 text-xs">
        <span className="rounded-full bg-bg px-3 py-1">Version {version ?? '…'}</span>
        <span className="rounded-full bg-bg px-3 py-1">Light & dark</span>
      </div>
      <UpdateBlock />
      <p className="text-sm text-mute">
        A Venn diagram draws what sets share; Vennart is where your data and your questions about it overlap.
      </p>
      <p className="text-xs text-mute">
        Built with React, CodeMirror, Radix UI, Tailwind CSS, SQLite, libpq and MariaDB Connector/C.
      </p>
      <Button onClick={onLicences}>Open-source licenses</Button>
    </div>
  );
}

function Licences({ onBack }: { onBack: () => void }) {
  const [file, setFile] = useState<LicenceFile | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  useEffect(() => {
    let live = true;
    fetch('/dependency-licenses.json')
      .then(async (response) => {
        if (!response.ok) throw new Error('Could not load dependency licenses.');
        return (await response.json()) as LicenceFile;
      })
      .then((loaded) => live && setFile(loaded))
      .catch((e: unknown) => live && setError(errorText(e)));
    return () => {
      live = false;
    };
  }, []);
  const rows = file ? licenceRows(file, search) : [];
  return (
    <div className="flex flex-col gap-4">
      <TextInput
        aria-label="Search licenses"
        placeholder="Search"
        value={search}
        onChange={(e) => setSearch(e.target.value)}
      />
      {error && (
        <Notice tone="danger" role="alert">
          {error}
        </Notice>
      )}
      <table className="w-full text-left text-sm">
        <thead>
          <tr className="text-xs text-mute">
            <th className="py-1 font-semibold">Project</th>
            <th className="py-1 font-semibold">License</th>
          </tr>
        </thead>
        <tbody>
          {rows.map((r) => (
            <tr key={r.project} className="border-t border-line">
              <td className="py-1.5">{r.project}</td>
              <td className="py-1.5">
                <span className="rounded-full bg-bg px-2 py-0.5 text-xs">{r.license}</span>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      {file && rows.length === 0 && <p className="text-sm text-mute">No project matches.</p>}
      <div>
        <Button small onClick={onBack}>
          Back to About
        </Button>
      </div>
    </div>
  );
}

function Shortcuts() {
  return (
    <div className="grid grid-cols-1 gap-6 md:grid-cols-2">
      {shortcutGroups().map((g) => (
        <section key={g.group}>
          <Heading>{g.group}</Heading>
          <ul className="mt-2 flex flex-col gap-1">
            {g.rows.map((row) => (
              <li key={row.label} className="flex min-h-9 items-center justify-between gap-3 text-sm">
                <span>{row.label}</span>
                <KeyCaps keys={row.keys} />
              </li>
            ))}
          </ul>
        </section>
      ))}
    </div>
  );
}

export default function SettingsDialog({
  section,
  onClose,
  onWelcome,
}: {
  section?: string | null;
  onClose: () => void;
  onWelcome: () => void;
}) {
  const [page, setPage] = useState<Page>(() => initialSection(section));
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    api.appBuildInfo().then(
      (info) => setVersion(info.version),
      () => undefined,
    );
  }, []);
  const current = page === 'Licenses' ? 'About' : page;
  const meta =
    page === 'Licenses'
      ? { name: 'Open-source licenses', description: 'Vennart stands on these projects.' }
      : SECTIONS.find((s) => s.name === page)!;
  return (
    <Dialog.Root open onOpenChange={(open) => !open && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-ink/35 backdrop-blur-[3px] dark:bg-black/60" />
        <Dialog.Content
          aria-describedby={undefined}
          className="fixed left-1/2 top-1/2 z-50 flex h-[min(36rem,calc(100vh-48px))] w-[min(52rem,calc(100vw-48px))] -translate-x-1/2 -translate-y-1/2 overflow-hidden rounded-[28px] border border-line bg-sheet text-ink shadow-lift outline-none"
        >
          <Dialog.Title className="sr-only">Settings</Dialog.Title>
          <nav aria-label="Settings" className="flex w-52 shrink-0 flex-col gap-1 border-r border-line bg-bg p-4">
            {SECTIONS.map((s) => (
              <button
                key={s.name}
                type="button"
                aria-current={current === s.name ? 'page' : undefined}
                onClick={() => setPage(s.name)}
                className={cn(
                  'flex h-10 items-center gap-3 rounded-full px-4 text-left text-sm',
                  current === s.name ? 'bg-sheet font-semibold shadow-sm' : 'text-mute hover:text-ink',
                )}
              >
                <Icon name={s.icon} className="size-4" />
                {s.name}
              </button>
            ))}
          </nav>
          <div className="flex min-w-0 flex-1 flex-col">
            <header className="flex items-start gap-4 px-8 pt-7">
              <div className="min-w-0 flex-1">
                <h2 className={cn('text-xl font-semibold', page === 'About' && 'sr-only')}>{meta.name}</h2>
                {meta.description && <p className="mt-1 text-sm text-mute">{meta.description}</p>}
              </div>
              <Dialog.Close
                aria-label="Close"
                className="grid size-9 shrink-0 place-items-center rounded-full text-mute hover:bg-hover hover:text-ink"
              >
                <Icon name="x" />
              </Dialog.Close>
            </header>
            <div className="soft-scroll min-h-0 flex-1 overflow-y-auto px-8 py-5">
              {page === 'General' && <General onShowSection={setPage} onWelcome={onWelcome} />}
              {page === 'Appearance' && <Appearance />}
              {page === 'Editor & data' && <EditorAndData />}
              {page === 'Privacy' && <Privacy />}
              {page === 'About' && <About version={version} onLicences={() => setPage('Licenses')} />}
              {page === 'Licenses' && <Licences onBack={() => setPage('About')} />}
              {page === 'Shortcuts' && <Shortcuts />}
            </div>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
