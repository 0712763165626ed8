// The dialog in which a connection profile is created or edited, tested, and saved or connected.
import { useEffect, useId, useReducer, useRef, useState, type ReactNode } from 'react';
import { api, ApiError, errorRecord, errorText, pickPath } from '../transport';
import type { ConnectionSummary, ConnectionUpsertRequest, EngineKind, RevealedSecrets } from '../transport';
import { deleteTemporaryProfile, type SaveMode } from '../workspace/flows';
import { ConfirmDialog } from '../ui/ConfirmDialog';
import { reportFailure, reportStatus } from '../stores/status';
import { settingsStore } from '../stores/settings';
import { Button } from '../ui/Button';
import { copyText, type ClearOutcome } from '../ui/clipboard';
import { cn } from '../ui/cn';
import { DialogFrame } from '../ui/DialogFrame';
import {
  ChoiceGroup,
  Field,
  FieldError,
  FilePathField,
  rovingKey,
  SecretField,
  SelectInput,
  SwitchRow,
  TextInput,
} from '../ui/forms';
import { Icon } from '../ui/Icon';
import { Notice } from '../ui/Notice';
import {
  baselineOf,
  buildSshTestRequest,
  buildUpsertRequest,
  COLOR_TAGS,
  connectionTestText,
  editorReducer,
  hasUnsavedChanges,
  hostKeyFingerprint,
  initialEditorState,
  initialForm,
  isLoopbackHost,
  isValid,
  NO_MESSAGE,
  profileFacts,
  SECTIONS,
  sshTestRefusal,
  sshTestText,
  SSL_MODES,
  testPassword,
  validate,
  type ConnectionTestResult,
  type EditorForm,
  type SecretKey,
  type Section,
  type SshAuth,
  type SshTestResult,
} from './editorModel';

/** Secrets revealed from the keyring are wiped from the form this long after the first reveal. */
export const REVEAL_WIPE_MS = 30000;

const REVEAL_KEYS: Record<SecretKey, 'password' | 'ssh_password' | 'ssh_passphrase'> = {
  password: 'password',
  sshPassword: 'ssh_password',
  keyPassphrase: 'ssh_passphrase',
};

const STORED_PLACEHOLDER = '•••••••• (stored)';

/** A failure as the editor shows it: the message, and the hint line that may carry what to do. */
const failureText = (e: unknown) => errorText(errorRecord(e));

const CLEAR_TEXTS: Record<ClearOutcome, string> = {
  cleared: 'Clipboard cleared',
  'cleared-unverified': 'Clipboard cleared (could not check its contents first)',
  'left-alone': 'Clipboard left alone: it no longer holds the copied secret',
  failed: 'Could not clear the clipboard. Copy something else to replace the secret.',
};

function reportClear(outcome: ClearOutcome): void {
  if (outcome === 'failed') reportFailure(CLEAR_TEXTS[outcome]);
  else reportStatus(CLEAR_TEXTS[outcome]);
}

function copiedText(fromKeychain: boolean): string {
  const secs = settingsStore.getState().clipboardClearSecs;
  const head = fromKeychain ? 'Copied from your keychain' : 'Copied';
  return secs > 0
    ? `${head} · will be cleared after ${secs} seconds if nothing else is copied`
    : `${head} · stays on the clipboard until you replace it`;
}

function LabeledInput({
  label,
  hint,
  error,
  value,
  onChange,
  placeholder,
  type = 'text',
  min,
  max,
}: {
  label: string;
  hint?: ReactNode;
  error?: string;
  value: string;
  onChange: (value: string) => void;
  placeholder?: string;
  type?: string;
  min?: number;
  max?: number;
}) {
  const id = useId();
  return (
    <Field label={label} hint={hint} htmlFor={id}>
      <TextInput
        id={id}
        type={type}
        min={min}
        max={max}
        value={value}
        placeholder={placeholder}
        invalid={Boolean(error)}
        aria-describedby={error ? `${id}-error` : undefined}
        onChange={(e) => onChange(e.target.value)}
      />
      <FieldError id={`${id}-error`}>{error}</FieldError>
    </Field>
  );
}

const ENGINES: { value: EngineKind; title: string; subtitle: string }[] = [
  { value: 'postgres', title: 'Postgres', subtitle: 'A server' },
  { value: 'mysql', title: 'MySQL', subtitle: 'A server' },
  { value: 'sqlite', title: 'SQLite', subtitle: 'A file' },
];

const SECTION_ICONS: Record<Section, string> = { Details: 'db', Security: 'lock', 'SSH tunnel': 'terminal' };

export function ConnectionEditor({
  profile,
  onClose,
  onSave,
}: {
  profile: ConnectionSummary | null;
  onClose: () => void;
  onSave: (request: ConnectionUpsertRequest, mode: SaveMode) => Promise<void>;
}) {
  const isNew = profile === null;
  const [facts] = useState(() => profileFacts(profile));
  const [baseline] = useState(() => baselineOf(initialForm(profile)));
  const [state, dispatch] = useReducer(editorReducer, profile, initialEditorState);
  const { form, section, busy, message, discardOpen } = state;
  const { ok: sshResult, text: sshText, fingerprint, trustOpen } = state.ssh;
  const closed = useRef(false);
  const tempProfileId = useRef<string | null>(null);
  const testSaved = useRef(false);
  const saved = useRef(false);
  // The answer of a test sits below the fields; on a short window it would be out of sight.
  const answer = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (busy === 'test' || message.result || message.error) answer.current?.scrollIntoView?.({ block: 'nearest' });
  }, [busy, message]);
  const showMessage = (next: typeof message) => dispatch({ type: 'message', message: next });
  const formRef = useRef(form);
  formRef.current = form;
  const tabRefs = useRef<Record<string, HTMLButtonElement | null>>({});

  const validation = validate(form);
  const valid = isValid(validation);
  const nameBlank = form.name.trim() === '';
  const server = form.engine !== 'sqlite';
  const update = (patch: Partial<EditorForm>) => dispatch({ type: 'edit', patch });

  // The reveal period starts with the first secret fetched from the keyring; the next reveal after a
  // wipe starts a new one.
  const wipeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const wipe = () => {
    if (wipeTimer.current !== null) clearTimeout(wipeTimer.current);
    wipeTimer.current = null;
    dispatch({ type: 'wipeSecrets' });
  };
  const startRevealPeriod = () => {
    if (wipeTimer.current === null) wipeTimer.current = setTimeout(wipe, REVEAL_WIPE_MS);
  };

  useEffect(
    () => () => {
      closed.current = true;
      if (wipeTimer.current !== null) clearTimeout(wipeTimer.current);
    },
    [],
  );

  // ---- secrets ----

  const fetchStored = async (): Promise<RevealedSecrets | null> => {
    if (form.profileId === null) return null;
    return api.connectionRevealSecrets(form.profileId);
  };

  const mayFetch = (key: SecretKey) => !isNew && facts.stored[key] && form.profileId !== null;

  const toggleReveal = async (key: SecretKey) => {
    const field = form[key];
    if (field.shown) {
      dispatch({ type: 'showSecret', key, shown: false });
      return;
    }
    if (mayFetch(key) && !field.revealed && field.value === '') {
      try {
        const answer = await fetchStored();
        if (closed.current || !answer) return;
        const stored = answer[REVEAL_KEYS[key]];
        const text = typeof stored === 'string' ? stored : '';
        startRevealPeriod();
        dispatch({ type: 'secretRevealed', key, text });
        return;
      } catch {
        if (closed.current) return;
      }
    }
    dispatch({ type: 'showSecret', key, shown: true });
  };

  const copySecret = async (key: SecretKey) => {
    showMessage(NO_MESSAGE);
    try {
      let text = form[key].value;
      let fromKeychain = false;
      if (text === '' && mayFetch(key)) {
        const answer = await fetchStored();
        const stored = answer?.[REVEAL_KEYS[key]];
        text = typeof stored === 'string' ? stored : '';
        fromKeychain = true;
      }
      if (text === '') return;
      await copyText(text, { sensitive: true, onClear: reportClear });
      reportStatus(copiedText(fromKeychain));
    } catch (e) {
      if (!closed.current) showMessage({ ...NO_MESSAGE, error: failureText(e) });
    }
  };

  const copyIdentityPassphrase = async () => {
    const text = form.identityPassphrase.value;
    if (text === '') return;
    try {
      await copyText(text, { sensitive: true, onClear: reportClear });
      reportStatus(copiedText(false));
    } catch (e) {
      showMessage({ ...NO_MESSAGE, error: failureText(e) });
    }
  };

  const typeSecret = (key: SecretKey, value: string) => dispatch({ type: 'typeSecret', key, value });

  const secretField = (key: SecretKey, label: string) => (
    <SecretField
      label={label}
      value={form[key].value}
      onChange={(v) => typeSecret(key, v)}
      reveal={form[key].shown}
      onToggleReveal={() => void toggleReveal(key)}
      onCopy={() => void copySecret(key)}
      placeholder={facts.stored[key] && form[key].value === '' ? STORED_PLACEHOLDER : undefined}
    />
  );

  // ---- closing ----

  const finishClose = () => {
    closed.current = true;
    if (tempProfileId.current && !saved.current && isNew) {
      void deleteTemporaryProfile(tempProfileId.current, formRef.current.name);
    }
    wipe();
    onClose();
  };

  const requestClose = () => {
    if (hasUnsavedChanges(form, baseline)) dispatch({ type: 'discardQuestion', open: true });
    else finishClose();
  };

  // ---- save, connect and test ----

  const request = () => buildUpsertRequest(form, facts);

  const save = async (mode: SaveMode) => {
    if (!valid || busy !== null) return;
    dispatch({ type: 'start', busy: mode });
    try {
      await onSave(request(), mode);
      saved.current = true;
      if (closed.current) return;
      closed.current = true;
      wipe();
      onClose();
    } catch (e) {
      if (!closed.current) showMessage({ ...NO_MESSAGE, error: failureText(e) });
    } finally {
      if (!closed.current) dispatch({ type: 'finish' });
    }
  };

  const testConnection = async () => {
    if (!valid || busy !== null || nameBlank) return;
    dispatch({ type: 'start', busy: 'test' });
    const hadId = form.profileId !== null;
    try {
      const summary = (await api.connectionUpsert(request())) as ConnectionSummary;
      if (!isNew) testSaved.current = true;
      else if (!hadId) tempProfileId.current = summary.id;
      if (closed.current) {
        if (isNew && !hadId) await deleteTemporaryProfile(summary.id, form.name);
        return;
      }
      update({ profileId: summary.id });
      const result = (await api.connectionTest(summary.id, testPassword(form))) as ConnectionTestResult;
      if (closed.current) return;
      showMessage(
        result.ok
          ? { ...NO_MESSAGE, result: connectionTestText(result) }
          : { ...NO_MESSAGE, testFailed: true, error: 'The server did not accept the connection.' },
      );
    } catch (e) {
      if (!closed.current) showMessage({ ...NO_MESSAGE, testFailed: true, error: failureText(e) });
    } finally {
      if (!closed.current) dispatch({ type: 'finish' });
    }
  };

  const testSsh = async () => {
    dispatch({ type: 'sshTestStarted' });
    const refusal = sshTestRefusal(form, facts.stored);
    if (refusal) {
      dispatch({ type: 'sshAnswered', ok: false, text: refusal });
      return;
    }
    dispatch({ type: 'start', busy: 'ssh-test' });
    try {
      const result = (await api.sshTest(buildSshTestRequest(form, facts))) as SshTestResult;
      if (closed.current) return;
      dispatch({ type: 'sshAnswered', ok: result.ok, text: sshTestText(result) });
    } catch (e) {
      if (closed.current) return;
      dispatch({ type: 'sshAnswered', ok: false, text: errorText(e) });
      if (e instanceof ApiError && e.engine_code === 'ssh_host_key_unknown') {
        const found = hostKeyFingerprint(e);
        if (found) dispatch({ type: 'hostKeyUnknown', fingerprint: found });
      }
    } finally {
      if (!closed.current) dispatch({ type: 'finish' });
    }
  };

  const trustHostKey = async () => {
    if (!fingerprint || form.sshHost.trim() === '' || busy !== null) return;
    dispatch({ type: 'start', busy: 'trust' });
    let trusted = false;
    try {
      await api.sshTrustHostKey({ host: form.sshHost.trim(), port: form.sshPort, fingerprint_sha256: fingerprint });
      if (closed.current) return;
      dispatch({ type: 'hostTrusted' });
      reportStatus('Host remembered');
      trusted = true;
    } catch (e) {
      if (closed.current) return;
      dispatch({ type: 'sshAnswered', ok: false, text: errorText(e) });
    } finally {
      if (!closed.current) dispatch({ type: 'trustFinished' });
    }
    if (trusted) await testSsh();
  };

  const copyFingerprint = async () => {
    if (!fingerprint) return;
    try {
      await copyText(fingerprint);
      reportStatus('Fingerprint copied');
    } catch (e) {
      dispatch({ type: 'sshNote', text: errorText(e) });
    }
  };

  const browse = async (
    title: string,
    current: string,
    apply: (path: string) => void,
    filters?: { name: string; extensions: string[] }[],
  ) => {
    const path = await pickPath({
      title,
      filters,
      directory: false,
      defaultPath: current === '' ? undefined : current,
    });
    if (path !== null && !closed.current) apply(path);
  };

  // ---- sections ----

  const colourTag = (
    <Field label="Color tag" hint="Shows beside the name, so Staging never looks like Production.">
      <div
        role="radiogroup"
        aria-label="Color tag"
        className="flex gap-2"
        onKeyDown={(e) => {
          const ids = COLOR_TAGS.map((t) => t.id);
          const next = rovingKey(e, ids, form.colorTag, {
            next: ['ArrowRight', 'ArrowDown'],
            previous: ['ArrowLeft', 'ArrowUp'],
          });
          if (next === null && !['Home', 'End'].includes(e.key)) return;
          e.preventDefault();
          update({ colorTag: next });
          requestAnimationFrame(() =>
            (e.currentTarget.querySelector('[aria-checked="true"]') as HTMLElement | null)?.focus(),
          );
        }}
      >
        {COLOR_TAGS.map((tag) => {
          const chosen = form.colorTag === tag.id;
          return (
            <button
              key={tag.label}
              type="button"
              role="radio"
              aria-checked={chosen}
              aria-label={tag.label}
              title={tag.label}
              tabIndex={chosen ? 0 : -1}
              onClick={() => update({ colorTag: tag.id })}
              className={cn(
                'relative size-7 rounded-full border border-line',
                chosen && 'outline outline-2 outline-offset-2 outline-accent',
              )}
              style={tag.hex ? { background: tag.hex } : undefined}
            >
              {tag.hex === null && (
                <span className="absolute left-1/2 top-1/2 h-px w-5 -translate-x-1/2 -translate-y-1/2 rotate-45 bg-mute" />
              )}
            </button>
          );
        })}
      </div>
    </Field>
  );

  const details = server ? (
    <div className="flex flex-col gap-4">
      <LabeledInput label="Name" value={form.name} placeholder="Vennart" onChange={(name) => update({ name })} />
      <div className="grid grid-cols-[1fr_9rem] gap-3">
        <LabeledInput
          label="Host"
          value={form.host}
          error={validation.host}
          onChange={(host) => dispatch({ type: 'typeHost', host, isNew })}
        />
        <LabeledInput
          label="Port"
          type="number"
          min={1}
          max={65535}
          value={form.portText}
          error={validation.port}
          onChange={(portText) => update({ portText })}
        />
      </div>
      <LabeledInput label="Database" value={form.database} onChange={(database) => update({ database })} />
      <div className="grid grid-cols-2 gap-3">
        <LabeledInput label="Username" value={form.username} onChange={(username) => update({ username })} />
        {secretField('password', 'Password')}
      </div>
      <div className="flex items-center gap-2 text-xs text-mute">
        <Icon name="lock" className="size-3.5" />
        The password is kept in your system keychain, never in a file.
      </div>
      {colourTag}
    </div>
  ) : (
    <div className="flex flex-col gap-4">
      <LabeledInput label="Name" value={form.name} placeholder="My notes" onChange={(name) => update({ name })} />
      <FilePathField
        label="Database file"
        hint="Vennart opens the file directly. Nothing is uploaded."
        error={validation.sqlitePath}
        value={form.sqlitePath}
        onChange={(sqlitePath) => update({ sqlitePath })}
        onBrowse={() =>
          void browse('Choose SQLite database file', form.sqlitePath, (sqlitePath) => update({ sqlitePath }))
        }
      />
      {colourTag}
    </div>
  );

  const sslNote = (() => {
    switch (form.sslMode) {
      case 'prefer':
        return isLoopbackHost(form.host) ? (
          <Notice tone="info" icon="info">
            “Prefer” tries encryption first and falls back to plain text. On this computer that is usually fine.
          </Notice>
        ) : (
          <Notice tone="warn" icon="alert">
            <b>“Prefer” may fall back to cleartext.</b> If the server refuses encryption, your password and data travel
            unprotected. Choose Require or stronger for anything that matters.
          </Notice>
        );
      case 'disable':
        return (
          <Notice tone="warn" icon="alert">
            Traffic is not encrypted. Only use this on your own machine.
          </Notice>
        );
      case 'require':
        return (
          <Notice tone="warn" icon="alert">
            <b>Encrypted, but the server is not verified.</b> This does not protect against a man-in-the-middle. Use
            Verify CA or Verify full for remote servers.
          </Notice>
        );
      default:
        return (
          <Notice tone="ok" icon="shield">
            Traffic is encrypted and the server’s identity is checked.
          </Notice>
        );
    }
  })();

  const sslSelectId = useId();
  const security = (
    <div className="flex flex-col gap-4">
      <Field label="SSL mode" htmlFor={sslSelectId}>
        <SelectInput
          id={sslSelectId}
          value={form.sslMode}
          options={SSL_MODES}
          onChange={(sslMode) => update({ sslMode, sslModeTouched: true })}
        />
      </Field>
      {sslNote}
      <FilePathField
        label="Root CA certificate (PEM)"
        hint="Needed for Verify CA and Verify full."
        placeholder="~/certs/root.pem"
        value={form.rootCertPath}
        onChange={(rootCertPath) => update({ rootCertPath })}
        onBrowse={() =>
          void browse('Choose root CA certificate', form.rootCertPath, (rootCertPath) => update({ rootCertPath }), [
            { name: 'PEM certificate', extensions: ['pem', 'crt', 'cer'] },
          ])
        }
      />
      <FilePathField
        label="Client identity (PKCS#12)"
        placeholder="~/certs/client.p12"
        value={form.identityPath}
        onChange={(identityPath) => update({ identityPath })}
        onBrowse={() =>
          void browse('Choose client identity', form.identityPath, (identityPath) => update({ identityPath }), [
            { name: 'PKCS#12 identity', extensions: ['p12', 'pfx'] },
          ])
        }
      />
      <SecretField
        label="Identity passphrase"
        value={form.identityPassphrase.value}
        onChange={(value) => update({ identityPassphrase: { ...form.identityPassphrase, value, touched: true } })}
        reveal={form.identityPassphrase.shown}
        onToggleReveal={() =>
          update({ identityPassphrase: { ...form.identityPassphrase, shown: !form.identityPassphrase.shown } })
        }
        onCopy={() => void copyIdentityPassphrase()}
        placeholder={
          facts.stored.identityPassphrase && form.identityPassphrase.value === '' ? STORED_PLACEHOLDER : undefined
        }
      />
      <Notice tone="info" icon="lock">
        Passwords and passphrases live in your system keychain. The connection file only holds a reference, so it is
        safe to share or back up.
      </Notice>
    </div>
  );

  const sshNote = (() => {
    if (busy === 'ssh-test')
      return (
        <Notice tone="info" icon="info">
          Opening the tunnel…
        </Notice>
      );
    if (sshText && sshResult === true) {
      return (
        <Notice tone="ok" icon="check">
          <b>Tunnel works.</b> {form.sshHost} answered in {sshText}
        </Notice>
      );
    }
    if (sshResult === false)
      return (
        <Notice tone="danger" icon="alert" role="alert">
          {sshText}
        </Notice>
      );
    if (sshText)
      return (
        <Notice tone="info" icon="info">
          {sshText}
        </Notice>
      );
    return null;
  })();

  const sshSection = (
    <div className="flex flex-col gap-4">
      <SwitchRow
        label="Connect through an SSH tunnel"
        description="Reach a database that is only visible from another server."
        checked={form.sshEnabled}
        onChange={(sshEnabled) => update({ sshEnabled })}
      />
      {!form.sshEnabled ? (
        <div className="text-sm text-mute">Off · Vennart connects directly.</div>
      ) : (
        <>
          <div className="grid grid-cols-[1fr_7rem_1fr] gap-3">
            <LabeledInput label="SSH host" value={form.sshHost} onChange={(sshHost) => update({ sshHost })} />
            <LabeledInput
              label="Port"
              type="number"
              value={String(form.sshPort)}
              onChange={(v) => update({ sshPort: v.trim() === '' ? 0 : Number(v) || 0 })}
            />
            <LabeledInput label="User" value={form.sshUser} onChange={(sshUser) => update({ sshUser })} />
          </div>
          <Field label="Sign in with">
            <ChoiceGroup<SshAuth>
              label="SSH sign-in"
              value={form.sshAuth}
              onChange={(sshAuth) => {
                dispatch({ type: 'chooseSshAuth', auth: sshAuth });
              }}
              options={[
                { value: 'key', label: 'Private key' },
                { value: 'agent', label: 'SSH agent' },
                { value: 'password', label: 'Password' },
              ]}
            />
          </Field>
          {form.sshAuth === 'key' && (
            <>
              <FilePathField
                label="Private key"
                placeholder="~/.ssh/id_ed25519"
                value={form.privateKeyPath}
                onChange={(privateKeyPath) => update({ privateKeyPath })}
                onBrowse={() =>
                  void browse('Choose SSH private key', form.privateKeyPath, (privateKeyPath) =>
                    update({ privateKeyPath }),
                  )
                }
              />
              {secretField('keyPassphrase', 'Key passphrase')}
            </>
          )}
          {form.sshAuth === 'password' && secretField('sshPassword', 'SSH password')}
          {form.sshAuth === 'agent' && (
            <Notice tone="info" icon="info">
              Vennart will ask your running ssh-agent. Nothing to type here.
            </Notice>
          )}
          <Field
            label="Unknown servers"
            hint={
              form.knownHostsPolicy === 'strict'
                ? 'Only hosts already in your known_hosts files can connect.'
                : 'The first time, you will see the fingerprint and decide.'
            }
          >
            <ChoiceGroup
              label="Known hosts policy"
              value={form.knownHostsPolicy}
              onChange={(knownHostsPolicy) => update({ knownHostsPolicy })}
              options={[
                { value: 'accept_new', label: 'Ask me first' },
                { value: 'strict', label: 'Refuse (strict)' },
              ]}
            />
          </Field>
          {sshNote}
          <div>
            <Button
              small
              busy={busy === 'ssh-test'}
              disabled={busy !== null || form.sshHost.trim() === '' || form.sshUser.trim() === ''}
              onClick={() => void testSsh()}
            >
              <Icon name="terminal" />
              Test SSH
            </Button>
          </div>
        </>
      )}
    </div>
  );

  const messageArea = (() => {
    if (busy === 'test')
      return (
        <Notice tone="info" icon="info">
          Reaching the server…
        </Notice>
      );
    if (message.result) {
      return (
        <Notice tone="ok" icon="check" role="status">
          <b>Connected.</b> {message.result}
        </Notice>
      );
    }
    if (message.error) {
      return (
        <Notice tone="danger" icon="alert" role="alert">
          {message.testFailed && <b>Could not connect. </b>}
          <span className="whitespace-pre-wrap">{message.error}</span>
        </Notice>
      );
    }
    return null;
  })();

  const blocked = !valid;
  const connectMode: SaveMode = isNew ? 'connect-only' : 'save-connect';

  return (
    <>
      <DialogFrame
        title={isNew ? 'New connection' : 'Edit connection'}
        description={isNew ? 'Add a database. You can change everything later.' : form.name}
        icon="db"
        width="40rem"
        onClose={requestClose}
        footer={
          <>
            <Button
              busy={busy === 'test'}
              disabled={(busy !== null && busy !== 'test') || nameBlank || blocked}
              onClick={() => void testConnection()}
            >
              <Icon name="refresh" />
              Test connection
            </Button>
            <span className="flex-1" />
            <Button
              kind="soft"
              busy={busy === 'save'}
              disabled={busy !== null || blocked}
              onClick={() => void save('save')}
            >
              Save
            </Button>
            <Button
              primary
              busy={busy === 'save-connect' || busy === 'connect-only'}
              disabled={busy !== null || nameBlank || blocked}
              onClick={() => void save(connectMode)}
            >
              Connect
            </Button>
          </>
        }
      >
        <div className="flex flex-col gap-5 pb-2">
          {isNew && (
            <div role="group" aria-label="Engine" className="grid grid-cols-3 gap-2">
              {ENGINES.map((e) => (
                <button
                  key={e.value}
                  type="button"
                  aria-pressed={form.engine === e.value}
                  onClick={() => dispatch({ type: 'chooseEngine', engine: e.value })}
                  className={cn(
                    'flex flex-col items-start rounded-2xl border px-4 py-3 text-left',
                    form.engine === e.value ? 'border-accent bg-soft' : 'border-line hover:bg-hover',
                  )}
                >
                  <span className="text-sm font-semibold">{e.title}</span>
                  <span className="text-xs text-mute">{e.subtitle}</span>
                </button>
              ))}
            </div>
          )}
          {server ? (
            <>
              <div
                role="tablist"
                aria-label="Sections"
                className="inline-flex gap-1 self-start rounded-full bg-bg p-1"
                onKeyDown={(e) => {
                  const next = rovingKey(e, SECTIONS, section, { next: ['ArrowRight'], previous: ['ArrowLeft'] });
                  if (next === null) return;
                  e.preventDefault();
                  dispatch({ type: 'section', section: next });
                  tabRefs.current[next]?.focus();
                }}
              >
                {SECTIONS.map((s) => (
                  <button
                    key={s}
                    ref={(el) => {
                      tabRefs.current[s] = el;
                    }}
                    type="button"
                    role="tab"
                    id={`section-${s}`}
                    aria-selected={section === s}
                    aria-controls="connection-section"
                    tabIndex={section === s ? 0 : -1}
                    onClick={() => dispatch({ type: 'section', section: s })}
                    className={cn(
                      'inline-flex h-9 items-center gap-1.5 rounded-full px-4 text-[13px]',
                      section === s ? 'border border-line bg-sheet text-ink shadow-sm' : 'text-mute hover:text-ink',
                    )}
                  >
                    <Icon name={SECTION_ICONS[s]} className="size-3.5" />
                    {s}
                  </button>
                ))}
              </div>
              <div role="tabpanel" id="connection-section" aria-labelledby={`section-${section}`}>
                {section === 'Details' ? details : section === 'Security' ? security : sshSection}
              </div>
            </>
          ) : (
            details
          )}
          {messageArea && <div ref={answer}>{messageArea}</div>}
        </div>
      </DialogFrame>
      {trustOpen && fingerprint && (
        <DialogFrame
          title="Trust this server?"
          description={`You have never connected to ${form.sshHost} before.`}
          icon="shield"
          onClose={() => dispatch({ type: 'closeTrust' })}
          footer={
            <>
              <span className="flex-1" />
              <Button onClick={() => dispatch({ type: 'closeTrust' })}>Don’t connect</Button>
              <Button primary disabled={busy !== null} busy={busy === 'trust'} onClick={() => void trustHostKey()}>
                <Icon name="check" />
                Trust and continue
              </Button>
            </>
          }
        >
          <div className="flex flex-col gap-4 pb-2">
            <div className="rounded-2xl border border-line bg-bg p-4">
              <div className="text-xs font-semibold text-mute">Fingerprint · SHA256</div>
              <div className="mt-1 flex items-center gap-3">
                <code className="min-w-0 flex-1 break-all font-mono text-[13px]">{fingerprint}</code>
                <Button small onClick={() => void copyFingerprint()}>
                  Copy
                </Button>
              </div>
            </div>
            <Notice tone="warn" icon="alert">
              Ask whoever runs the server to read you its fingerprint. If it differs from the one above, <b>stop</b>.
              Someone may be in the middle.
            </Notice>
            <p className="text-sm">
              If you trust it, Vennart remembers the key in its own known_hosts file and warns you if it ever changes.
            </p>
          </div>
        </DialogFrame>
      )}
      {discardOpen && (
        <ConfirmDialog
          options={{
            title: 'Discard changes?',
            icon: 'alert',
            noteTone: 'warn',
            noteIcon: 'alert',
            confirmLabel: 'Discard',
            cancelLabel: 'Keep editing',
            message:
              testSaved.current && !isNew
                ? '“Test connection” already saved the edits you had when you pressed it. Discarding keeps that saved version and drops anything you changed afterwards.'
                : 'Your edits to this connection have not been saved.',
          }}
          onConfirm={() => {
            dispatch({ type: 'discardQuestion', open: false });
            finishClose();
          }}
          onCancel={() => dispatch({ type: 'discardQuestion', open: false })}
        />
      )}
    </>
  );
}
