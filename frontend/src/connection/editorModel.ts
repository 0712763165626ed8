// The connection editor's form: its state for a new or an edited profile, the validation, the TLS
// defaults by host, the `connection_upsert` request built from it, and the change check of closing; and
// the whole dialog's state (form, section, work in progress, answers) with the reducer that moves it.
import type { ConnectionSummary, ConnectionUpsertRequest, EngineKind, SslMode } from '../transport';
import type { SaveMode } from '../workspace/flows';

export type SshAuth = 'key' | 'agent' | 'password';
export type KnownHostsPolicy = 'accept_new' | 'strict';
export type Section = 'Details' | 'Security' | 'SSH tunnel';

export const SECTIONS: Section[] = ['Details', 'Security', 'SSH tunnel'];

export const COLOR_TAGS: { id: string | null; label: string; hex: string | null }[] = [
  { id: null, label: 'No color', hex: null },
  { id: 'slate', label: 'Slate', hex: '#8a96a8' },
  { id: 'sage', label: 'Sage', hex: '#7f9a86' },
  { id: 'clay', label: 'Clay', hex: '#c07a56' },
  { id: 'sky', label: 'Sky', hex: '#6fa3d6' },
  { id: 'rose', label: 'Rose', hex: '#cf7f93' },
  { id: 'amber', label: 'Amber', hex: '#d6a23d' },
];

export const SSL_MODES: { value: SslMode; label: string }[] = [
  { value: 'disable', label: 'Disable · no encryption' },
  { value: 'prefer', label: 'Prefer' },
  { value: 'require', label: 'Require · encrypted, certificate not verified' },
  { value: 'verify-ca', label: 'Verify CA' },
  { value: 'verify-full', label: 'Verify full · recommended for remote' },
];

export interface SecretInput {
  value: string;
  touched: boolean;
  shown: boolean;
  revealed: boolean;
  revealedValue: string;
}

export type SecretKey = 'password' | 'sshPassword' | 'keyPassphrase';

export interface EditorForm {
  engine: EngineKind;
  name: string;
  sqlitePath: string;
  host: string;
  portText: string;
  database: string;
  username: string;
  colorTag: string | null;
  sslMode: SslMode;
  sslModeTouched: boolean;
  rootCertPath: string;
  identityPath: string;
  sshEnabled: boolean;
  sshHost: string;
  sshUser: string;
  sshPort: number;
  sshAuth: SshAuth;
  privateKeyPath: string;
  knownHostsPolicy: KnownHostsPolicy;
  profileId: string | null;
  password: SecretInput;
  sshPassword: SecretInput;
  keyPassphrase: SecretInput;
  identityPassphrase: { value: string; touched: boolean; shown: boolean };
}

/** Which secrets the edited profile holds in the keyring; fixed when the dialog opens. */
export interface StoredSecrets {
  password: boolean;
  sshPassword: boolean;
  keyPassphrase: boolean;
  identityPassphrase: boolean;
}

export const emptySecret = (): SecretInput => ({
  value: '',
  touched: false,
  shown: false,
  revealed: false,
  revealedValue: '',
});

const defaultPort = (engine: EngineKind) => (engine === 'mysql' ? '3306' : '5432');

export function initialForm(profile: ConnectionSummary | null): EditorForm {
  const ssh = profile?.ssh ?? null;
  const auth = ssh?.auth;
  const storedSsl = profile?.ssl_mode && (profile.ssl_mode as string) !== 'off' ? profile.ssl_mode : null;
  return {
    engine: profile?.engine ?? 'postgres',
    name: profile?.name ?? '',
    sqlitePath: profile?.sqlite_path ?? '',
    host: profile?.host ?? '127.0.0.1',
    portText: profile ? (profile.port != null ? String(profile.port) : defaultPort(profile.engine)) : '5432',
    database: profile?.database ?? '',
    username: profile?.username ?? '',
    colorTag: profile?.color_tag ?? null,
    sslMode: storedSsl ?? 'prefer',
    sslModeTouched: Boolean(profile?.ssl_mode),
    rootCertPath: profile?.ssl_root_cert_path ?? '',
    identityPath: profile?.ssl_client_identity_path ?? '',
    sshEnabled: Boolean(ssh?.enabled),
    sshHost: ssh?.host ?? '',
    sshUser: ssh?.username ?? '',
    sshPort: ssh?.port ?? 22,
    sshAuth: auth === 'password' || auth === 'agent' || auth === 'key' ? auth : 'key',
    privateKeyPath: ssh?.private_key_path ?? '',
    knownHostsPolicy: ssh?.known_hosts_policy === 'strict' ? 'strict' : 'accept_new',
    profileId: profile?.id ?? null,
    password: emptySecret(),
    sshPassword: emptySecret(),
    keyPassphrase: emptySecret(),
    identityPassphrase: { value: '', touched: false, shown: false },
  };
}

export function storedSecretsOf(profile: ConnectionSummary | null): StoredSecrets {
  return {
    password: Boolean(profile?.has_secret),
    sshPassword: Boolean(profile?.ssh?.password_secret_ref),
    keyPassphrase: Boolean(profile?.ssh?.passphrase_secret_ref),
    identityPassphrase: Boolean(profile?.ssl_client_identity_passphrase_secret_ref),
  };
}

// ---- validation ----

export interface Validation {
  sqlitePath?: string;
  host?: string;
  port?: string;
}

export const PORT_MESSAGE = 'Use a whole number from 1 to 65535.';

/** The port as a number, or null when the text is not a whole number from 1 to 65535. */
export function parsePort(text: string): number | null {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  return n >= 1 && n <= 65535 ? n : null;
}

export function validate(form: EditorForm): Validation {
  if (form.engine === 'sqlite') {
    return form.sqlitePath.trim() === '' ? { sqlitePath: 'Choose a database file.' } : {};
  }
  const v: Validation = {};
  if (form.host.trim() === '') v.host = 'Enter a host.';
  if (parsePort(form.portText) === null) v.port = PORT_MESSAGE;
  return v;
}

export const isValid = (v: Validation) => !v.sqlitePath && !v.host && !v.port;

// ---- TLS defaults ----

export function isLoopbackHost(raw: string): boolean {
  const host = raw.trim();
  if (host === '') return false;
  if (host.toLowerCase() === 'localhost' || host === '::1' || host === '[::1]') return true;
  const groups = host.split('.');
  if (groups.length !== 4 || groups[0] !== '127') return false;
  return groups.every((g) => /^\d{1,3}$/.test(g) && Number(g) <= 255);
}

export const hostDefaultSsl = (host: string): SslMode => (isLoopbackHost(host) ? 'prefer' : 'require');

export function chooseEngine(form: EditorForm, engine: EngineKind): EditorForm {
  const next: EditorForm = { ...form, engine, portText: defaultPort(engine) };
  if (engine === 'sqlite') next.sshEnabled = false;
  else if (!form.sslModeTouched) next.sslMode = hostDefaultSsl(form.host);
  return next;
}

export function typeHost(form: EditorForm, host: string, isNew: boolean): EditorForm {
  const next = { ...form, host };
  if (isNew && !form.sslModeTouched && form.engine !== 'sqlite') next.sslMode = hostDefaultSsl(host);
  return next;
}

// ---- the upsert request ----

export interface ProfileFacts {
  isNew: boolean;
  readOnlyPref: boolean;
  hadColorTag: boolean;
  stored: StoredSecrets;
  passwordSecretRef: string | null;
  passphraseSecretRef: string | null;
}

export function profileFacts(profile: ConnectionSummary | null): ProfileFacts {
  return {
    isNew: profile === null,
    readOnlyPref: profile?.read_only_pref ?? false,
    hadColorTag: Boolean(profile?.color_tag),
    stored: storedSecretsOf(profile),
    passwordSecretRef: profile?.ssh?.password_secret_ref ?? null,
    passphraseSecretRef: profile?.ssh?.passphrase_secret_ref ?? null,
  };
}

/** A typed secret to send: a new profile sends any non-empty text, an edited one only what was typed. */
function secretToSend(field: { value: string; touched: boolean }, isNew: boolean): string | undefined {
  if (field.value === '') return undefined;
  return isNew || field.touched ? field.value : undefined;
}

const orNone = (text: string) => (text === '' ? undefined : text);

export function buildUpsertRequest(form: EditorForm, facts: ProfileFacts): ConnectionUpsertRequest {
  const sqlite = form.engine === 'sqlite';
  const sshOn = !sqlite && form.sshEnabled;
  const request: ConnectionUpsertRequest = {
    id: form.profileId ?? undefined,
    name: form.name,
    engine: form.engine,
    sqlite_path: sqlite ? form.sqlitePath : undefined,
    host: sqlite ? undefined : form.host,
    port: sqlite ? undefined : (parsePort(form.portText) ?? undefined),
    database: sqlite ? undefined : form.database,
    username: sqlite ? undefined : form.username,
    password: secretToSend(form.password, facts.isNew),
    read_only_pref: facts.readOnlyPref,
    color_tag: form.colorTag ?? undefined,
    clear_color_tag: form.colorTag === null && facts.hadColorTag,
    ssl_mode: sqlite ? undefined : form.sslMode,
    ssl_root_cert_path: sqlite ? undefined : orNone(form.rootCertPath),
    ssl_client_identity_path: sqlite ? undefined : orNone(form.identityPath),
    ssl_client_identity_passphrase: sqlite ? undefined : secretToSend(form.identityPassphrase, facts.isNew),
    clear_ssl_client_identity_passphrase: !sqlite && form.identityPath === '' && facts.stored.identityPassphrase,
    ssh: sqlite
      ? undefined
      : {
          enabled: form.sshEnabled,
          host: orNone(form.sshHost),
          port: form.sshPort,
          username: orNone(form.sshUser),
          auth: form.sshAuth,
          password_secret_ref: form.sshAuth === 'password' ? (facts.passwordSecretRef ?? undefined) : undefined,
          passphrase_secret_ref: form.sshAuth === 'key' ? (facts.passphraseSecretRef ?? undefined) : undefined,
          private_key_path: form.sshAuth === 'key' ? orNone(form.privateKeyPath) : undefined,
          known_hosts_policy: form.knownHostsPolicy,
        },
    ssh_secrets: sshOn
      ? {
          password: form.sshAuth === 'password' ? secretToSend(form.sshPassword, facts.isNew) : undefined,
          passphrase: form.sshAuth === 'key' ? secretToSend(form.keyPassphrase, facts.isNew) : undefined,
          clear_password: form.sshAuth !== 'password',
          clear_passphrase: form.sshAuth !== 'key',
        }
      : undefined,
  };
  return request;
}

/** The one-time password Test connection sends: only a typed, non-empty one. */
export const testPassword = (form: EditorForm): string | undefined =>
  form.password.touched && form.password.value !== '' ? form.password.value : undefined;

// ---- closing ----

export interface Baseline {
  engine: EngineKind;
  name: string;
  colorTag: string | null;
  sqlitePath: string;
  host: string;
  port: number | null;
  database: string;
  username: string;
}

export const baselineOf = (form: EditorForm): Baseline => ({
  engine: form.engine,
  name: form.name,
  colorTag: form.colorTag,
  sqlitePath: form.sqlitePath,
  host: form.host,
  port: parsePort(form.portText),
  database: form.database,
  username: form.username,
});

/** TLS, identity and SSH settings are not compared: closing after changing only those asks nothing. */
export function hasUnsavedChanges(form: EditorForm, baseline: Baseline): boolean {
  const secretChanged = (s: SecretInput) => s.touched && s.value !== s.revealedValue;
  if (secretChanged(form.password) || secretChanged(form.sshPassword) || secretChanged(form.keyPassphrase)) return true;
  const now = baselineOf(form);
  return (Object.keys(baseline) as (keyof Baseline)[]).some((k) => baseline[k] !== now[k]);
}

/** Every secret field emptied: after the reveal period, after a save and on closing. */
export function wipeSecrets(form: EditorForm): EditorForm {
  return {
    ...form,
    password: emptySecret(),
    sshPassword: emptySecret(),
    keyPassphrase: emptySecret(),
    identityPassphrase: { value: '', touched: false, shown: false },
  };
}

// ---- test results ----

export interface ConnectionTestResult {
  ok: boolean;
  latency_ms: number;
  server_version?: string | null;
  flavor?: string | null;
}

export function connectionTestText(r: ConnectionTestResult): string {
  return [r.server_version ?? '', ...(r.flavor ? [r.flavor] : []), `${r.latency_ms} ms`].join(' · ');
}

export interface SshTestResult {
  ok: boolean;
  latency_ms: number;
  banner?: string | null;
  verified?: string | null;
}

export function sshTestText(r: SshTestResult): string {
  if (!r.ok) return 'The tunnel did not open.';
  const parts = [`${r.latency_ms} ms`];
  if (r.verified === 'auth') parts.push('Authenticated');
  else if (r.verified === 'reachability') parts.push('Reachable — credentials not verified');
  if (r.banner) parts.push(r.banner);
  return parts.join(' · ');
}

/** Why Test SSH refuses to start, or null. */
export function sshTestRefusal(form: EditorForm, stored: StoredSecrets): string | null {
  if (form.sshHost.trim() === '' || form.sshUser.trim() === '') return 'SSH host and user are required';
  if (form.sshAuth === 'key' && form.privateKeyPath === '') {
    return 'Choose a private key file, or switch to ssh-agent / password';
  }
  if (form.sshAuth === 'password' && form.sshPassword.value === '' && !stored.sshPassword) {
    return 'Enter an SSH password to test';
  }
  return null;
}

/** The fingerprint of a host key not yet trusted: the hint, else the first one named in the message. */
export function hostKeyFingerprint(error: { message: string; hint: string | null }): string | null {
  if (error.hint && error.hint.startsWith('SHA256:')) return error.hint;
  const m = /SHA256:[A-Za-z0-9+/=]+/.exec(error.message);
  return m ? m[0] : null;
}

/** The `ssh_test` request: the hop as the form describes it, never a profile id. */
export function buildSshTestRequest(form: EditorForm, facts: ProfileFacts) {
  return {
    ssh: {
      enabled: true,
      host: form.sshHost,
      port: form.sshPort,
      username: form.sshUser,
      auth: form.sshAuth,
      private_key_path: form.sshAuth === 'key' ? form.privateKeyPath : undefined,
      known_hosts_policy: form.knownHostsPolicy,
      password_secret_ref: form.sshAuth === 'password' ? (facts.passwordSecretRef ?? undefined) : undefined,
      passphrase_secret_ref: form.sshAuth === 'key' ? (facts.passphraseSecretRef ?? undefined) : undefined,
    },
    password: form.sshAuth === 'password' ? orNone(form.sshPassword.value) : undefined,
    passphrase: form.sshAuth === 'key' ? orNone(form.keyPassphrase.value) : undefined,
  };
}

// ---- the dialog's state ----

/** The work under way: one at a time. */
export type Busy = SaveMode | 'test' | 'ssh-test' | 'trust' | null;

/** The answer area below the fields: a failure, or the connection test's result. */
export interface MessageArea {
  error: string | null;
  result: string | null;
  testFailed: boolean;
}

export const NO_MESSAGE: MessageArea = { error: null, result: null, testFailed: false };

/** The SSH test's answer, and the unknown host key waiting for the person's decision. */
export interface SshAnswer {
  ok: boolean | null;
  text: string;
  fingerprint: string | null;
  trustOpen: boolean;
}

const NO_SSH_ANSWER: SshAnswer = { ok: null, text: '', fingerprint: null, trustOpen: false };

export interface EditorState {
  form: EditorForm;
  section: Section;
  busy: Busy;
  message: MessageArea;
  ssh: SshAnswer;
  discardOpen: boolean;
}

export const initialEditorState = (profile: ConnectionSummary | null): EditorState => ({
  form: initialForm(profile),
  section: 'Details',
  busy: null,
  message: NO_MESSAGE,
  ssh: NO_SSH_ANSWER,
  discardOpen: false,
});

export type EditorAction =
  | { type: 'edit'; patch: Partial<EditorForm> }
  | { type: 'typeHost'; host: string; isNew: boolean }
  | { type: 'chooseEngine'; engine: EngineKind }
  | { type: 'chooseSshAuth'; auth: SshAuth }
  | { type: 'typeSecret'; key: SecretKey; value: string }
  | { type: 'showSecret'; key: SecretKey; shown: boolean }
  | { type: 'secretRevealed'; key: SecretKey; text: string }
  | { type: 'wipeSecrets' }
  | { type: 'section'; section: Section }
  /** Work starts: the answer area clears. */
  | { type: 'start'; busy: Exclude<Busy, null> }
  | { type: 'finish' }
  | { type: 'message'; message: MessageArea }
  /** An SSH test begins: every earlier answer goes. */
  | { type: 'sshTestStarted' }
  | { type: 'sshAnswered'; ok: boolean; text: string }
  | { type: 'sshNote'; text: string }
  | { type: 'hostKeyUnknown'; fingerprint: string }
  | { type: 'hostTrusted' }
  | { type: 'trustFinished' }
  | { type: 'closeTrust' }
  | { type: 'discardQuestion'; open: boolean };

export function editorReducer(state: EditorState, action: EditorAction): EditorState {
  const form = state.form;
  switch (action.type) {
    case 'edit':
      return { ...state, form: { ...form, ...action.patch } };
    case 'typeHost':
      return { ...state, form: typeHost(form, action.host, action.isNew) };
    case 'chooseEngine':
      return { ...state, form: chooseEngine(form, action.engine) };
    case 'chooseSshAuth':
      return { ...state, form: { ...form, sshAuth: action.auth }, ssh: { ...state.ssh, ok: null } };
    case 'typeSecret':
      return { ...state, form: { ...form, [action.key]: { ...form[action.key], value: action.value, touched: true } } };
    case 'showSecret':
      return { ...state, form: { ...form, [action.key]: { ...form[action.key], shown: action.shown } } };
    case 'secretRevealed': {
      const text = action.text;
      const secret = { ...form[action.key], value: text, revealedValue: text, revealed: true, shown: true };
      return { ...state, form: { ...form, [action.key]: secret } };
    }
    case 'wipeSecrets':
      return { ...state, form: wipeSecrets(form) };
    case 'section':
      return { ...state, section: action.section };
    case 'start':
      return { ...state, busy: action.busy, message: NO_MESSAGE };
    case 'finish':
      return { ...state, busy: null };
    case 'message':
      return { ...state, message: action.message };
    case 'sshTestStarted':
      return { ...state, message: NO_MESSAGE, ssh: { ...state.ssh, ok: null, text: '', fingerprint: null } };
    case 'sshAnswered':
      return { ...state, ssh: { ...state.ssh, ok: action.ok, text: action.text } };
    case 'sshNote':
      return { ...state, ssh: { ...state.ssh, text: action.text } };
    case 'hostKeyUnknown':
      return { ...state, ssh: { ok: null, text: '', fingerprint: action.fingerprint, trustOpen: true } };
    case 'hostTrusted':
      return { ...state, ssh: { ...state.ssh, ok: null, fingerprint: null } };
    case 'trustFinished':
      return { ...state, busy: null, ssh: { ...state.ssh, trustOpen: false } };
    case 'closeTrust':
      return { ...state, ssh: { ...state.ssh, trustOpen: false } };
    case 'discardQuestion':
      return { ...state, discardOpen: action.open };
  }
}
