// The search bar of a data or query tab: the field under the title with its suggestions, and in the
// view row the "Filters" button, the chips of the applied rules and the builder. Its text, drafts and
// error belong to the tab on screen; the applied filter belongs to the tab and outlives the bar.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type RefObject } from 'react';
import { onMac } from '../keys/shortcuts';
import { dispatchVennartEvent } from '../keys/windowEvents';
import type { FilterOp } from '../workspace/resultWindow';
import { Button } from '../ui/Button';
import { cn } from '../ui/cn';
import { quietTextAttributes } from '../ui/forms';
import { Icon } from '../ui/Icon';
import { openSqlTab } from '../workspace/operations';
import { emptyFilter, type ScreenFilter } from '../workspace/resultWindow';
import { shownSlot, tabsStore, type WorkspaceTab } from '../workspace/tabsStore';
import { viewStore } from '../workspace/viewStore';
import {
  draftsFromFilter,
  emptyDraft,
  filterFromDrafts,
  isNullTest,
  OPERATOR_LABELS,
  operatorsFor,
  parseSearch,
  ruleValueText,
  type DraftCondition,
  type ParsedSearch,
  type SearchColumn,
} from './searchLanguage';
import { applyTabFilter } from './workspaceSearch';

export const SEARCH_LABEL = 'Search, filter, jump to a table or type SQL';
export const TABLE_PLACEHOLDER = 'Search rows, filter with  status = paid , jump to a table, or type SQL';
const LOADED_PLACEHOLDER = 'Search loaded rows (start of large values), filter with  status = paid , or type SQL';
const DEBOUNCE_MS = 150;

const NO_COLUMNS: SearchColumn[] = [];

function tryParse(text: string, columns: readonly SearchColumn[]): ParsedSearch | null {
  try {
    return text.trim() === '' ? null : parseSearch(text, columns);
  } catch {
    return null;
  }
}

/** mod+K as the field shows it. */
export const searchKeyHint = () => (onMac() ? '⌘ K' : 'Ctrl K');

/** mod+F moves the focus into the field unless something else owns the key. */
function useFocusKey(field: RefObject<HTMLInputElement | null>) {
  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.defaultPrevented || event.altKey || event.shiftKey || !(event.metaKey || event.ctrlKey)) return;
      if (event.key.toLowerCase() !== 'f') return;
      if (document.querySelector('[role="dialog"], [role="alertdialog"]')) return;
      const active = document.activeElement;
      const inText =
        active instanceof HTMLInputElement ||
        active instanceof HTMLTextAreaElement ||
        (active instanceof HTMLElement && active.isContentEditable);
      if (inText && active !== field.current) return;
      event.preventDefault();
      field.current?.focus();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [field]);
}

export interface SearchBarState {
  tab: WorkspaceTab;
  columns: SearchColumn[];
  filter: ScreenFilter;
  loadedRows: boolean;
  text: string;
  setText: (text: string) => void;
  suggestionsOpen: boolean;
  setSuggestionsOpen: (open: boolean) => void;
  highlight: number;
  setHighlight: (index: number) => void;
  parsed: ParsedSearch | null;
  error: string | null;
  setError: (error: string | null) => void;
  builderOpen: boolean;
  setBuilderOpen: (open: boolean) => void;
  drafts: DraftCondition[];
  setDrafts: (drafts: DraftCondition[]) => void;
  combinator: 'and' | 'or';
  setCombinator: (c: 'and' | 'or') => void;
  commit: (accepted: boolean) => void;
  clearSearch: () => void;
  removeRule: (index: number) => void;
  clearAll: () => void;
  applyBuilder: () => void;
}

/** The state of one tab's bar; the header rebuilds it when another tab is shown. */
export function useSearchBar(tab: WorkspaceTab): SearchBarState {
  const columns = tabsStore((s) => shownSlot(s, tab.id)?.columns ?? NO_COLUMNS) as SearchColumn[];
  const stored = viewStore((s) => s.filterByTab[tab.id]);
  const filter = useMemo(() => stored ?? emptyFilter(), [stored]);
  const loadedRows = tab.kind === 'query';
  const [text, setTextState] = useState(filter.row_search ?? '');
  const [suggestionsOpen, setSuggestionsOpen] = useState(false);
  const [highlight, setHighlight] = useState(-1);
  const [error, setError] = useState<string | null>(null);
  const [builderOpen, setBuilderOpen] = useState(filter.rules.length > 0);
  const [drafts, setDraftsState] = useState<DraftCondition[]>(() => draftsFromFilter(filter, columns));
  const [combinator, setCombinator] = useState<'and' | 'or'>(filter.combinator ?? 'and');
  const pending = useRef<ReturnType<typeof setTimeout> | null>(null);

  // The field follows the applied row search; the drafts follow the applied rules.
  useEffect(() => setTextState(filter.row_search ?? ''), [filter.row_search]);
  useEffect(() => {
    setDraftsState((current) => {
      if (filter.rules.length > 0) return draftsFromFilter(filter, columns);
      const kept = current.filter((d) => isNullTest(d.op) || d.value.trim() !== '');
      return kept.length > 0 ? kept : [emptyDraft(columns)];
    });
    setCombinator(filter.combinator ?? 'and');
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the drafts follow the applied rules only; the columns and the rest of the filter are read as they are then
  }, [filter.rules]);
  useEffect(() => () => clearTimeout(pending.current ?? undefined), []);

  const clearLoaded = () => {
    if (pending.current) clearTimeout(pending.current);
    pending.current = null;
    if (loadedRows) dispatchVennartEvent('vennart:loaded-row-search', { filter: null, tabId: tab.id });
  };

  const setText = (next: string) => {
    setTextState(next);
    setSuggestionsOpen(true);
    setHighlight(-1);
    if (!loadedRows) return;
    if (pending.current) clearTimeout(pending.current);
    pending.current = setTimeout(() => {
      pending.current = null;
      const parsed = tryParse(next, columns);
      const loaded =
        parsed?.kind === 'filter'
          ? { combinator: 'and' as const, rules: [parsed.rule], row_search: null }
          : parsed?.kind === 'text' && parsed.text !== ''
            ? { combinator: 'and' as const, rules: [], row_search: parsed.text }
            : null;
      dispatchVennartEvent('vennart:loaded-row-search', { filter: loaded, tabId: tab.id });
    }, DEBOUNCE_MS);
  };

  const storeAndApply = async (next: ScreenFilter, fromBuilder = false) => {
    const failure = await applyTabFilter(tab.id, next);
    if (failure) {
      setError(failure);
      if (fromBuilder) setBuilderOpen(true);
    }
  };

  const commit = (accepted: boolean) => {
    setError(null);
    let parsed: ParsedSearch;
    try {
      parsed = parseSearch(text, columns);
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
      return;
    }
    if (parsed.kind === 'query') {
      if (accepted) {
        setSuggestionsOpen(false);
        openSqlTab(parsed.sql);
      } else {
        setHighlight(0);
        setSuggestionsOpen(true);
      }
      return;
    }
    setSuggestionsOpen(false);
    setHighlight(-1);
    if (parsed.kind === 'filter') {
      setTextState('');
      clearLoaded();
      void storeAndApply({ ...filter, rules: [...filter.rules, parsed.rule], row_search: null });
      return;
    }
    if (parsed.text !== '') dispatchVennartEvent('vennart:workspace-search', parsed.text);
  };

  const resetDrafts = () => setDraftsState([emptyDraft(columns)]);

  return {
    tab,
    columns,
    filter,
    loadedRows,
    text,
    setText,
    suggestionsOpen,
    setSuggestionsOpen,
    highlight,
    setHighlight,
    parsed: tryParse(text, columns),
    error,
    setError,
    builderOpen,
    setBuilderOpen: (open) => {
      if (open) {
        setDraftsState(draftsFromFilter(filter, columns));
        setCombinator(filter.combinator ?? 'and');
      }
      setBuilderOpen(open);
    },
    drafts,
    setDrafts: (next) => {
      setError(null);
      setDraftsState(next);
    },
    combinator,
    setCombinator: (c) => {
      setError(null);
      setCombinator(c);
    },
    commit,
    clearSearch: () => {
      setTextState('');
      clearLoaded();
      void storeAndApply({ ...filter, row_search: null });
    },
    removeRule: (index) => void storeAndApply({ ...filter, rules: filter.rules.filter((_, i) => i !== index) }),
    clearAll: () => {
      setTextState('');
      clearLoaded();
      resetDrafts();
      setBuilderOpen(false);
      void storeAndApply(emptyFilter());
    },
    applyBuilder: () => {
      const built = filterFromDrafts(
        drafts.map((d) => (d.column ? d : { ...d, column: columns[0]?.name ?? '' })),
        combinator,
        columns,
        filter.row_search,
      );
      if ('error' in built) {
        setError(built.error);
        return;
      }
      setError(null);
      setBuilderOpen(false);
      void storeAndApply(built.filter, true);
    },
  };
}

function Suggestion({ parsed }: { parsed: ParsedSearch }) {
  if (parsed.kind === 'query') return <>Run this as a query</>;
  if (parsed.kind !== 'filter') return null;
  const { rule } = parsed;
  return (
    <>
      Show rows where <strong>{rule.column}</strong> {OPERATOR_LABELS[rule.op]}
      {!isNullTest(rule.op) && (
        <>
          {' '}
          <strong>{ruleValueText(rule)}</strong>
        </>
      )}
    </>
  );
}

/** The field under the title, with its suggestions and error line. */
export function SearchField({ bar }: { bar: SearchBarState }) {
  const field = useRef<HTMLInputElement>(null);
  const blurTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useFocusKey(field);
  useEffect(() => () => clearTimeout(blurTimer.current ?? undefined), []);
  const suggestions = bar.parsed && (bar.parsed.kind === 'query' || bar.parsed.kind === 'filter') ? [bar.parsed] : [];
  const shown = bar.suggestionsOpen && suggestions.length > 0;

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      if (suggestions.length === 0) return;
      event.preventDefault();
      const step = event.key === 'ArrowDown' ? 1 : -1;
      const from = bar.highlight < 0 ? (step > 0 ? -1 : 0) : bar.highlight;
      bar.setSuggestionsOpen(true);
      bar.setHighlight((from + step + suggestions.length) % suggestions.length);
    } else if (event.key === 'Enter') {
      event.preventDefault();
      if (bar.highlight >= 0 && shown) bar.commit(true);
      else if (suggestions[0]?.kind === 'query') {
        bar.setHighlight(0);
        bar.setSuggestionsOpen(true);
      } else bar.commit(false);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      bar.setSuggestionsOpen(false);
      bar.setHighlight(-1);
      field.current?.blur();
    }
  };

  return (
    <div className="relative mt-2">
      <div className="flex h-10 items-center gap-2 rounded-full border border-line bg-bg px-4 focus-within:outline-2 focus-within:outline-accent">
        <Icon name="search" className="size-4 shrink-0 text-mute" />
        <input
          ref={field}
          data-ui="search"
          aria-label={SEARCH_LABEL}
          placeholder={bar.loadedRows ? LOADED_PLACEHOLDER : TABLE_PLACEHOLDER}
          value={bar.text}
          role="combobox"
          aria-expanded={shown}
          aria-autocomplete="list"
          onChange={(e) => bar.setText(e.target.value)}
          onKeyDown={onKeyDown}
          onFocus={() => {
            clearTimeout(blurTimer.current ?? undefined);
            bar.setSuggestionsOpen(true);
          }}
          onBlur={() => {
            blurTimer.current = setTimeout(() => bar.setSuggestionsOpen(false), 150);
          }}
          className="min-w-0 flex-1 bg-transparent text-sm outline-none placeholder:text-mute/70"
          {...quietTextAttributes}
        />
        {bar.text !== '' ? (
          <button
            type="button"
            aria-label="Clear search"
            onClick={bar.clearSearch}
            className="grid size-6 place-items-center rounded-full text-mute hover:bg-hover"
          >
            <Icon name="x" className="size-3.5" />
          </button>
        ) : (
          <kbd className="text-xs text-mute">{searchKeyHint()}</kbd>
        )}
      </div>
      {shown && (
        <ul
          role="listbox"
          aria-label="Suggestions"
          className="absolute left-0 right-0 top-11 z-30 rounded-2xl border border-line bg-sheet p-1 shadow-lift"
        >
          {suggestions.map((s, i) => (
            <li
              key={i}
              role="option"
              aria-selected={i === bar.highlight}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => bar.commit(true)}
              className={cn(
                'flex cursor-pointer items-center gap-2 rounded-xl px-3 py-2 text-[13px]',
                i === bar.highlight ? 'bg-soft text-accent' : 'hover:bg-hover',
              )}
            >
              <span className="min-w-0 flex-1 truncate">
                <Suggestion parsed={s} />
              </span>
              <kbd className="text-xs text-mute">↵</kbd>
            </li>
          ))}
        </ul>
      )}
      {bar.error && !bar.builderOpen && (
        <div role="alert" className="mt-1 px-4 text-xs text-danger">
          {bar.error}
        </div>
      )}
    </div>
  );
}

/** "Filters" and the chips of the applied rules, for the view row. */
export function FilterControls({ bar }: { bar: SearchBarState }) {
  const rules = bar.filter.rules;
  return (
    <div className="flex flex-wrap items-center gap-1">
      <button
        type="button"
        aria-expanded={bar.builderOpen}
        onClick={() => bar.setBuilderOpen(!bar.builderOpen)}
        className={cn(
          'inline-flex h-7 items-center gap-1 rounded-full border px-3 text-xs',
          bar.builderOpen ? 'border-accent bg-soft text-accent' : 'border-line hover:bg-hover',
        )}
      >
        <Icon name="filter" className="size-3.5" />
        Filters
        {rules.length > 0 && (
          <span className="rounded-full bg-accent px-1.5 text-[10px] font-semibold text-sheet">{rules.length}</span>
        )}
      </button>
      {rules.map((rule, i) => (
        <span
          key={i}
          className="inline-flex h-7 items-center gap-1 rounded-full border border-line bg-soft pl-3 pr-1 text-xs"
        >
          <strong>{rule.column}</strong> {OPERATOR_LABELS[rule.op]}
          {!isNullTest(rule.op) && ` ${ruleValueText(rule)}`}
          <button
            type="button"
            aria-label={`Remove filter ${rule.column}`}
            onClick={() => bar.removeRule(i)}
            className="grid size-5 place-items-center rounded-full hover:bg-hover"
          >
            <Icon name="x" className="size-3" />
          </button>
        </span>
      ))}
      {rules.length > 1 && (
        <button
          type="button"
          onClick={bar.clearAll}
          className="h-7 rounded-full px-2 text-xs text-mute hover:bg-hover hover:text-ink"
        >
          Clear
        </button>
      )}
    </div>
  );
}

/** The builder of several conditions; nothing is applied until "Apply filters". */
export function FilterBuilder({ bar }: { bar: SearchBarState }) {
  const valueFields = useRef<(HTMLInputElement | null)[]>([]);
  const [focusLine, setFocusLine] = useState<number | null>(null);
  useEffect(() => {
    if (focusLine !== null) valueFields.current[focusLine]?.focus();
    setFocusLine(null);
  }, [focusLine]);
  if (!bar.builderOpen) return null;
  const { drafts, columns } = bar;
  const kindOf = (name: string) => columns.find((c) => c.name === name)?.type_kind ?? null;
  const update = (i: number, patch: Partial<DraftCondition>) =>
    bar.setDrafts(drafts.map((d, j) => (j === i ? { ...d, ...patch } : d)));
  const chooseColumn = (i: number, name: string) => {
    const keeps = operatorsFor(kindOf(name)).includes(drafts[i].op);
    update(i, { column: name, ...(keeps ? {} : { op: 'eq' as FilterOp }) });
  };
  const remove = (i: number) => {
    const rest = drafts.filter((_, j) => j !== i);
    bar.setDrafts(rest.length > 0 ? rest : [emptyDraft(columns)]);
  };
  return (
    <section
      aria-label="Draft filters"
      className="mx-4 mb-2 rounded-2xl border border-line bg-bg px-4 py-3 text-[13px]"
    >
      <div className="flex items-center gap-2">
        <h2 className="font-semibold">Show rows where</h2>
        <span className="rounded-full bg-wax px-2 text-[11px] text-waxink">draft · not applied</span>
        <div role="group" aria-label="Match" className="ml-auto flex gap-1">
          {(['and', 'or'] as const).map((c) => (
            <button
              key={c}
              type="button"
              aria-pressed={bar.combinator === c}
              onClick={() => bar.setCombinator(c)}
              className={cn(
                'h-7 rounded-full border px-3 text-xs',
                bar.combinator === c ? 'border-accent bg-soft text-accent' : 'border-line hover:bg-hover',
              )}
            >
              {c === 'and' ? 'All of these' : 'Any of these'}
            </button>
          ))}
        </div>
      </div>
      <div className="mt-2 flex flex-col gap-1.5">
        {drafts.map((draft, i) => {
          const n = i + 1;
          const column = draft.column || columns[0]?.name || '';
          const allowed = operatorsFor(kindOf(column));
          const ops = allowed.includes(draft.op) ? allowed : [draft.op, ...allowed];
          const noValue = isNullTest(draft.op);
          return (
            <div key={i} className="flex items-center gap-2">
              <select
                aria-label={`Column ${n}`}
                value={column}
                onChange={(e) => chooseColumn(i, e.target.value)}
                className="h-8 rounded-xl border border-line bg-sheet px-2"
              >
                {columns.map((c) => (
                  <option key={c.name} value={c.name}>
                    {c.name}
                  </option>
                ))}
              </select>
              <select
                aria-label={`Operator ${n}`}
                value={draft.op}
                onChange={(e) => update(i, { op: e.target.value as FilterOp })}
                className="h-8 rounded-xl border border-line bg-sheet px-2"
              >
                {ops.map((op) => (
                  <option key={op} value={op}>
                    {OPERATOR_LABELS[op]}
                  </option>
                ))}
              </select>
              <input
                ref={(el) => {
                  valueFields.current[i] = el;
                }}
                aria-label={`Value ${n}`}
                placeholder={noValue ? 'No value needed' : 'Value'}
                disabled={noValue}
                value={noValue ? '' : draft.value}
                onChange={(e) => update(i, { value: e.target.value })}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') {
                    e.preventDefault();
                    bar.applyBuilder();
                  }
                }}
                className="h-8 min-w-0 flex-1 rounded-xl border border-line bg-sheet px-3 disabled:opacity-50"
                {...quietTextAttributes}
              />
              <button
                type="button"
                aria-label={`Remove condition ${n}`}
                onClick={() => remove(i)}
                className="grid size-7 place-items-center rounded-full text-mute hover:bg-hover"
              >
                <Icon name="x" className="size-3.5" />
              </button>
            </div>
          );
        })}
      </div>
      {bar.error && (
        <div role="alert" className="mt-2 text-xs text-danger">
          {bar.error}
        </div>
      )}
      <div className="mt-3 flex gap-2">
        <Button
          small
          quiet
          onClick={() => {
            bar.setDrafts([...drafts, emptyDraft(columns)]);
            setFocusLine(drafts.length);
          }}
        >
          <Icon name="plus" className="size-3.5" /> Add condition
        </Button>
        <Button small quiet onClick={bar.clearAll}>
          Clear
        </Button>
        <Button small primary className="ml-auto" onClick={bar.applyBuilder}>
          Apply filters
        </Button>
      </div>
    </section>
  );
}

/** The header's field on the Columns, Links and Source views: Enter hands the text to the workspace. */
export function HeaderSearchField() {
  const [text, setText] = useState('');
  return (
    <div className="mt-2 flex h-10 items-center gap-2 rounded-full border border-line bg-bg px-4 focus-within:outline-2 focus-within:outline-accent">
      <Icon name="search" className="size-4 shrink-0 text-mute" />
      <input
        data-ui="search"
        aria-label={SEARCH_LABEL}
        placeholder={TABLE_PLACEHOLDER}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key !== 'Enter' || text.trim() === '') return;
          e.preventDefault();
          dispatchVennartEvent('vennart:workspace-search', text);
        }}
        className="min-w-0 flex-1 bg-transparent text-sm outline-none placeholder:text-mute/70"
        {...quietTextAttributes}
      />
      <kbd className="text-xs text-mute">{searchKeyHint()}</kbd>
    </div>
  );
}
