// The full-value state of one cell for a viewer or an editor: ready at once when the value is whole or
// cached, else fetched while wanted, cancellable and retryable. A fetch whose cell changes or whose
// viewer closes is aborted.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { CellValue } from '../transport';
import { isClipped, type ShownValue } from '../values/cellText';
import {
  cacheKey,
  fetchFullValue,
  FullCellCancelled,
  fullValueCache,
  fullValueErrorText,
  type FullValueSource,
} from './fullValues';

export type FullValueState =
  | { status: 'ready'; value: ShownValue }
  | { status: 'unavailable'; reason: string }
  | { status: 'loading' }
  | { status: 'error'; text: string }
  | { status: 'cancelled' };

function settled(value: ShownValue | undefined, source: FullValueSource): FullValueState | null {
  if (!value || !isClipped(value)) return { status: 'ready', value: value ?? { type: 'Null' } };
  if ('unavailable' in source) return { status: 'unavailable', reason: source.unavailable };
  const cached = fullValueCache.get(cacheKey(source.target));
  return cached ? { status: 'ready', value: cached } : null;
}

export function useFullValue(
  value: ShownValue | undefined,
  source: FullValueSource,
  wanted = true,
): FullValueState & { retry: () => void; cancel: () => void } {
  const identity = JSON.stringify([value, 'target' in source ? cacheKey(source.target) : source.unavailable]);
  const [state, setState] = useState<FullValueState>(() => settled(value, source) ?? { status: 'loading' });
  const [attempt, setAttempt] = useState<{ n: number; fresh: boolean }>({ n: 0, fresh: false });
  const abort = useRef<AbortController | null>(null);

  useEffect(() => {
    const now = settled(value, source);
    if (now && !attempt.fresh) {
      setState(now);
      return;
    }
    if (!('target' in source) || !wanted) return;
    const controller = new AbortController();
    abort.current = controller;
    setState({ status: 'loading' });
    fetchFullValue(source.target, controller.signal, attempt.fresh).then(
      (full: CellValue) => {
        if (abort.current === controller) setState({ status: 'ready', value: full });
      },
      (error) => {
        if (abort.current !== controller) return;
        setState(
          error instanceof FullCellCancelled
            ? { status: 'cancelled' }
            : { status: 'error', text: fullValueErrorText(error) },
        );
      },
    );
    return () => {
      if (abort.current === controller) abort.current = null;
      controller.abort();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the identity stands for the value and the source
  }, [identity, wanted, attempt]);

  const retry = useCallback(() => setAttempt((a) => ({ n: a.n + 1, fresh: true })), []);
  const cancel = useCallback(() => abort.current?.abort(), []);
  return { ...state, retry, cancel };
}
