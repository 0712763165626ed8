// Whether a failed statement or table page means the connection itself is gone.
//
// The decision is taken from the error alone. A connection that runs through a tunnel is not lost just
// because something failed on it: a typo in a statement must not trigger a reconnect, which would
// silently roll back an open transaction.

const LOST =
  /connection closed|broken pipe|server closed|connection reset|ssh tunnel closed|tunnel (exited|closed|died)|failed to connect|connection refused|could not connect|eof while|connection is closed|gone away|lost connection/i;
const SSH = /ssh tunnel|via ssh tunnel|tunnel (exited|closed|died)/i;

export interface LossError {
  code?: string | null;
  message?: string | null;
  hint?: string | null;
}

export interface LossVerdict {
  lost: boolean;
  /** The failure names the SSH tunnel, which chooses the wording of the notices. */
  sshLike: boolean;
}

export function classifyLoss(error: LossError, text: string): LossVerdict {
  const hint = (error.hint ?? '').toLowerCase();
  const tunnelGone = error.code === 'Connect' && hint.includes('ssh tunnel');
  const sshLike = tunnelGone || hint.includes('ssh') || hint.includes('tunnel') || SSH.test(text);
  return { lost: tunnelGone || LOST.test(text), sshLike };
}

/** The text of a failed reconnect names the tunnel when the connection had one or the error does. */
export function looksLikeSsh(text: string): boolean {
  return SSH.test(text);
}
