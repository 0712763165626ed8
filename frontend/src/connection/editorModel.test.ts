import { describe, expect, it } from 'vitest';
import type { ConnectionSummary } from '../transport';
import {
  baselineOf,
  editorReducer,
  initialEditorState,
  NO_MESSAGE,
  type EditorAction,
  buildUpsertRequest,
  chooseEngine,
  hasUnsavedChanges,
  hostKeyFingerprint,
  initialForm,
  isLoopbackHost,
  PORT_MESSAGE,
  profileFacts,
  sshTestRefusal,
  sshTestText,
  connectionTestText,
  typeHost,
  validate,
  type EditorForm,
} from './editorModel';

const stored: ConnectionSummary = {
  id: '6f1c1a52-8d1e-4a3e-9a57-2f1f3c1b9e10',
  name: 'Staging',
  engine: 'postgres',
  host: 'db.example',
  port: 6432,
  socket: null,
  sqlite_path: null,
  database: 'app',
  username: 'deploy',
  ssl_mode: 'verify-full',
  ssl_root_cert_path: '/certs/root.pem',
  ssl_client_identity_path: '/certs/client.p12',
  ssl_client_identity_passphrase_secret_ref: 'ssl-client-identity-passphrase:6f1c',
  read_only_pref: true,
  has_secret: true,
  pinned: false,
  color_tag: 'rose',
  ssh: {
    enabled: true,
    host: 'bastion.example',
    port: 2222,
    username: 'ops',
    auth: 'password',
    password_secret_ref: 'ssh-password:6f1c',
    passphrase_secret_ref: null,
    private_key_path: null,
    known_hosts_policy: 'strict',
  },
};

const typed = (value: string) => ({ value, touched: true, shown: false, revealed: false, revealedValue: '' });

describe('validation', () => {
  const server = (portText: string, host = '127.0.0.1'): EditorForm => ({ ...initialForm(null), host, portText });
  it.each([
    ['5432', undefined],
    [' 1 ', undefined],
    ['65535', undefined],
    ['0', PORT_MESSAGE],
    ['65536', PORT_MESSAGE],
    ['70000', PORT_MESSAGE],
    ['54a2', PORT_MESSAGE],
    ['5432.0', PORT_MESSAGE],
    ['-1', PORT_MESSAGE],
    ['', PORT_MESSAGE],
  ])('port %j', (portText, message) => {
    expect(validate(server(portText)).port).toBe(message);
  });

  it('asks for a host and, for SQLite, a file', () => {
    expect(validate(server('5432', '  ')).host).toBe('Enter a host.');
    const sqlite = chooseEngine(initialForm(null), 'sqlite');
    expect(validate(sqlite)).toEqual({ sqlitePath: 'Choose a database file.' });
    expect(validate({ ...sqlite, sqlitePath: '/tmp/a.db', portText: 'x' })).toEqual({});
  });
});

describe('TLS defaults', () => {
  it.each([
    ['localhost', true],
    ['LocalHost', true],
    ['::1', true],
    ['[::1]', true],
    [' 127.0.0.1 ', true],
    ['127.255.0.9', true],
    ['127.0.0.256', false],
    ['127.0.0', false],
    ['128.0.0.1', false],
    ['127.0.0.1.example', false],
    ['db.example', false],
    ['', false],
  ])('%j is loopback: %s', (host, loopback) => {
    expect(isLoopbackHost(host)).toBe(loopback);
  });

  it('follows the host of a new profile until a mode is chosen', () => {
    let form = initialForm(null);
    expect(form.sslMode).toBe('prefer');
    form = typeHost(form, 'db.example', true);
    expect(form.sslMode).toBe('require');
    form = typeHost(form, 'localhost', true);
    expect(form.sslMode).toBe('prefer');
    form = { ...form, sslMode: 'disable', sslModeTouched: true };
    expect(typeHost(form, 'db.example', true).sslMode).toBe('disable');
  });

  it('leaves an edited profile’s mode alone and switches ports and SSH with the engine', () => {
    expect(typeHost(initialForm({ ...stored, ssl_mode: null }), '10.0.0.1', false).sslMode).toBe('prefer');
    const remote = typeHost(initialForm(null), 'db.example', true);
    expect(chooseEngine(remote, 'mysql')).toMatchObject({ portText: '3306', sslMode: 'require' });
    expect(chooseEngine({ ...remote, sshEnabled: true }, 'sqlite').sshEnabled).toBe(false);
  });
});

describe('the upsert request', () => {
  it('sends only the file for SQLite', () => {
    const form = { ...chooseEngine(initialForm(null), 'sqlite'), name: 'Notes', sqlitePath: '/tmp/notes.db' };
    expect(JSON.parse(JSON.stringify(buildUpsertRequest(form, profileFacts(null))))).toEqual({
      name: 'Notes',
      engine: 'sqlite',
      sqlite_path: '/tmp/notes.db',
      read_only_pref: false,
      clear_color_tag: false,
      clear_ssl_client_identity_passphrase: false,
    });
  });

  it('sends a new server profile as typed, without SSH secrets while the tunnel is off', () => {
    const form: EditorForm = {
      ...initialForm(null),
      name: 'Local',
      database: 'postgres',
      username: 'me',
      password: typed('pw'),
      colorTag: 'sky',
    };
    const r = buildUpsertRequest(form, profileFacts(null));
    expect(r).toMatchObject({ host: '127.0.0.1', port: 5432, password: 'pw', ssl_mode: 'prefer', color_tag: 'sky' });
    expect(r.id).toBeUndefined();
    expect(r.ssh).toEqual({ enabled: false, port: 22, auth: 'key', known_hosts_policy: 'accept_new' });
    expect(r.ssh_secrets).toBeUndefined();
  });

  it('keeps an edited profile’s stored secrets unless new ones are typed', () => {
    const facts = profileFacts(stored);
    const untouched = buildUpsertRequest(initialForm(stored), facts);
    expect(untouched).toMatchObject({ id: stored.id, port: 6432, read_only_pref: true, ssl_mode: 'verify-full' });
    expect(untouched.password).toBeUndefined();
    expect(untouched.ssh).toMatchObject({
      auth: 'password',
      password_secret_ref: 'ssh-password:6f1c',
      known_hosts_policy: 'strict',
    });
    expect(untouched.ssh_secrets).toEqual({ clear_password: false, clear_passphrase: true });

    const retyped = buildUpsertRequest(
      { ...initialForm(stored), password: typed('new'), sshPassword: typed('tunnel') },
      facts,
    );
    expect(retyped.password).toBe('new');
    expect(retyped.ssh_secrets).toEqual({ password: 'tunnel', clear_password: false, clear_passphrase: true });
  });

  it('clears what the form no longer holds', () => {
    const form: EditorForm = {
      ...initialForm(stored),
      colorTag: null,
      identityPath: '',
      sshAuth: 'key',
      privateKeyPath: '/home/me/.ssh/id_ed25519',
    };
    const r = buildUpsertRequest(form, profileFacts(stored));
    expect(r).toMatchObject({ clear_color_tag: true, clear_ssl_client_identity_passphrase: true });
    expect(r.color_tag).toBeUndefined();
    expect(r.ssl_client_identity_path).toBeUndefined();
    expect(r.ssh).toMatchObject({ auth: 'key', private_key_path: '/home/me/.ssh/id_ed25519' });
    expect(r.ssh?.password_secret_ref).toBeUndefined();
    expect(r.ssh_secrets).toEqual({ clear_password: true, clear_passphrase: false });
  });
});

describe('closing', () => {
  const base = baselineOf(initialForm(stored));
  it.each<[string, Partial<EditorForm>, boolean]>([
    ['nothing changed', {}, false],
    ['only the TLS mode', { sslMode: 'disable', sslModeTouched: true }, false],
    ['only the SSH settings', { sshHost: 'other', sshAuth: 'agent' }, false],
    ['the port text, same number', { portText: '06432' }, false],
    ['the port', { portText: '6433' }, true],
    ['the colour tag', { colorTag: null }, true],
    ['a typed password', { password: typed('x') }, true],
    [
      'a revealed password left as it was',
      { password: { ...typed('secret'), revealed: true, revealedValue: 'secret' } },
      false,
    ],
  ])('%s', (_name, patch, changed) => {
    expect(hasUnsavedChanges({ ...initialForm(stored), ...patch }, base)).toBe(changed);
  });
});

describe('test results', () => {
  it('words the connection and SSH tests', () => {
    expect(connectionTestText({ ok: true, latency_ms: 4, server_version: '15.8', flavor: null })).toBe('15.8 · 4 ms');
    expect(connectionTestText({ ok: true, latency_ms: 9, server_version: '10.11.6', flavor: 'mariadb' })).toBe(
      '10.11.6 · mariadb · 9 ms',
    );
    expect(sshTestText({ ok: true, latency_ms: 12, verified: 'auth', banner: 'SSH-2.0-x' })).toBe(
      '12 ms · Authenticated · SSH-2.0-x',
    );
    expect(sshTestText({ ok: true, latency_ms: 3, verified: 'reachability' })).toBe(
      '3 ms · Reachable — credentials not verified',
    );
    expect(sshTestText({ ok: false, latency_ms: 3 })).toBe('The tunnel did not open.');
  });

  it('refuses an SSH test that cannot work', () => {
    const on = { ...initialForm(null), sshEnabled: true, sshHost: 'h', sshUser: 'u' };
    expect(sshTestRefusal({ ...on, sshUser: ' ' }, profileFacts(null).stored)).toBe('SSH host and user are required');
    expect(sshTestRefusal(on, profileFacts(null).stored)).toBe(
      'Choose a private key file, or switch to ssh-agent / password',
    );
    expect(sshTestRefusal({ ...on, sshAuth: 'password' }, profileFacts(null).stored)).toBe(
      'Enter an SSH password to test',
    );
    expect(sshTestRefusal({ ...on, sshAuth: 'password' }, profileFacts(stored).stored)).toBeNull();
    expect(sshTestRefusal({ ...on, sshAuth: 'agent' }, profileFacts(null).stored)).toBeNull();
  });

  it('finds the fingerprint of an unknown host key', () => {
    expect(hostKeyFingerprint({ message: 'x', hint: 'SHA256:abc+/=' })).toBe('SHA256:abc+/=');
    expect(
      hostKeyFingerprint({
        message: 'unknown host key for h:22. Fingerprint (SHA256): SHA256:Zz09+/=. Trust…',
        hint: null,
      }),
    ).toBe('SHA256:Zz09+/=');
    expect(hostKeyFingerprint({ message: 'nothing here', hint: 'ssh handshake' })).toBeNull();
  });
});

describe('the editor dialog reducer', () => {
  const run = (actions: EditorAction[], state = initialEditorState(null)) => actions.reduce(editorReducer, state);

  it('takes an unknown host key from the SSH test to the trust question and back', () => {
    const failed = run([
      { type: 'message', message: { error: 'earlier', result: null, testFailed: false } },
      { type: 'sshTestStarted' },
      { type: 'start', busy: 'ssh-test' },
      { type: 'sshAnswered', ok: false, text: 'host key unknown' },
      { type: 'hostKeyUnknown', fingerprint: 'SHA256:abc' },
      { type: 'finish' },
    ]);
    expect(failed).toMatchObject({
      busy: null,
      message: NO_MESSAGE,
      ssh: { ok: null, text: '', fingerprint: 'SHA256:abc', trustOpen: true },
    });
    const trusted = run([{ type: 'start', busy: 'trust' }, { type: 'hostTrusted' }, { type: 'trustFinished' }], failed);
    expect(trusted).toMatchObject({ busy: null, ssh: { ok: null, fingerprint: null, trustOpen: false } });
    // A new test clears the earlier answer but leaves the trust question as it is.
    expect(run([{ type: 'sshTestStarted' }], failed).ssh).toEqual({
      ok: null,
      text: '',
      fingerprint: null,
      trustOpen: true,
    });
  });

  it('edits secrets, reveals a stored one and wipes them all', () => {
    const typed = run([{ type: 'typeSecret', key: 'password', value: 'pw' }]);
    expect(typed.form.password).toMatchObject({ value: 'pw', touched: true, shown: false });
    const revealed = run([{ type: 'secretRevealed', key: 'sshPassword', text: 'stored' }], typed);
    expect(revealed.form.sshPassword).toMatchObject({
      value: 'stored',
      revealedValue: 'stored',
      revealed: true,
      shown: true,
    });
    const wiped = run([{ type: 'wipeSecrets' }], revealed).form;
    expect([wiped.password.value, wiped.sshPassword.value, wiped.sshPassword.revealed]).toEqual(['', '', false]);
  });

  it('forgets whether the tunnel worked when the sign-in method changes, keeping the text', () => {
    const answered = run([
      { type: 'sshAnswered', ok: true, text: '12 ms' },
      { type: 'chooseSshAuth', auth: 'agent' },
    ]);
    expect(answered.form.sshAuth).toBe('agent');
    expect(answered.ssh).toMatchObject({ ok: null, text: '12 ms' });
  });
});
