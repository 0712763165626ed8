// The custom window events through which screens that are not parent and child talk to each other.
// The detail travels in the event's detail field.

export interface VennartEvents {
  'vennart:workspace-search': string | { text: string; name: string };
  'vennart:loaded-row-search': { filter: unknown; tabId?: string };
  'vennart:review-wax': undefined;
  'vennart:review-transaction': undefined;
  'vennart:result-action': 'copy' | 'json' | 'cell';
  'vennart:choose-database': undefined | { replay: true };
  'vennart:browse-database': undefined | { replay: true };
  'vennart:row-count': { tabId: string; text: string };
}

export type VennartEventName = keyof VennartEvents;

export function dispatchVennartEvent<N extends VennartEventName>(name: N, detail?: VennartEvents[N]): void {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

/** Listens to one event; answers the function that stops listening. */
export function onVennartEvent<N extends VennartEventName>(
  name: N,
  handler: (detail: VennartEvents[N]) => void,
): () => void {
  const listener = (event: Event) => handler((event as CustomEvent<VennartEvents[N]>).detail);
  window.addEventListener(name, listener);
  return () => window.removeEventListener(name, listener);
}
