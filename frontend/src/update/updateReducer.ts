// The only way the update state changes. An event that does not apply answers the same state object.

export type UpdateState =
  | { phase: 'idle' }
  | { phase: 'checking' }
  | { phase: 'uptodate' }
  | { phase: 'available'; version: string; notes?: string; error?: string }
  | { phase: 'installing'; version: string; notes?: string }
  | { phase: 'ready'; version: string; notes?: string; error?: string }
  | { phase: 'error'; error: string };

export type UpdateEvent =
  | { type: 'check' }
  | { type: 'checked'; available: boolean; version?: string | null; notes?: string | null }
  | { type: 'install' }
  | { type: 'installed' }
  | { type: 'failed'; message: string }
  | { type: 'reset' };

function withNotes(notes: string | null | undefined): { notes?: string } {
  return notes === undefined || notes === null ? {} : { notes };
}

export function updateReducer(state: UpdateState, event: UpdateEvent): UpdateState {
  switch (event.type) {
    case 'check':
      if (state.phase === 'checking' || state.phase === 'installing' || state.phase === 'ready') return state;
      return { phase: 'checking' };
    case 'checked':
      if (state.phase !== 'checking') return state;
      if (event.available && typeof event.version === 'string' && event.version !== '') {
        return { phase: 'available', version: event.version, ...withNotes(event.notes) };
      }
      return { phase: 'uptodate' };
    case 'install':
      if (state.phase !== 'available') return state;
      return { phase: 'installing', version: state.version, ...withNotes(state.notes) };
    case 'installed':
      if (state.phase !== 'installing') return state;
      return { phase: 'ready', version: state.version, ...withNotes(state.notes) };
    case 'failed':
      if (state.phase === 'installing') {
        return { phase: 'available', version: state.version, ...withNotes(state.notes), error: event.message };
      }
      return { phase: 'error', error: event.message };
    case 'reset':
      return { phase: 'idle' };
  }
}
