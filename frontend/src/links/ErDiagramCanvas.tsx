// The relationship diagram: table cards placed left to right, curved threads between linked columns,
// and a view that pans, zooms about the pointer and fits the content. Panning and zooming change only
// the drawing's transform.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { Button } from '../ui/Button';
import { cn } from '../ui/cn';
import { Icon } from '../ui/Icon';
import { tableKey, type GraphNode, type LinkEdge } from './diagramGraph';
import { contentBounds, HEADER_HEIGHT, layoutCards, ROW_HEIGHT, threads } from './diagramLayout';
import {
  BUTTON_STEP,
  fitTransform,
  INITIAL_TRANSFORM,
  wheelFactor,
  zoomAt,
  zoomLabel,
  type ViewTransform,
} from './viewTransform';

export interface ErDiagramProps {
  nodes: GraphNode[];
  edges: LinkEdge[];
  onOpen: (node: GraphNode) => void;
}

export default function ErDiagramCanvas({ nodes, edges, onOpen }: ErDiagramProps) {
  const cards = useMemo(() => layoutCards(nodes, edges), [nodes, edges]);
  const drawn = useMemo(() => threads(nodes, edges, cards), [nodes, edges, cards]);
  const bounds = useMemo(() => contentBounds(cards.values()), [cards]);
  const [view, setView] = useState<ViewTransform>(INITIAL_TRANSFORM);
  const [selected, setSelected] = useState<string | null>(null);
  const canvas = useRef<HTMLDivElement>(null);
  const fitted = useRef(false);
  const drag = useRef<{ x: number; y: number; start: ViewTransform } | null>(null);

  const fit = () => {
    const el = canvas.current;
    if (el) setView(fitTransform(bounds, el.clientWidth, el.clientHeight));
  };
  // Fitted before the first paint, so that the cards are laid out and painted once, not again at the fit.
  useLayoutEffect(() => {
    if (!fitted.current && nodes.length > 0) {
      fitted.current = true;
      fit();
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- fit is made anew at each render; the fit happens once, when the cards first exist
  }, [bounds, nodes.length]);

  // A wheel listener that is not passive, so the page never scrolls under the diagram.
  useEffect(() => {
    const el = canvas.current;
    if (!el) return;
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      const rect = el.getBoundingClientRect();
      setView((v) => zoomAt(v, event.clientX - rect.left, event.clientY - rect.top, wheelFactor(event.deltaY)));
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, []);

  const zoomCentre = (factor: number) => {
    const el = canvas.current;
    if (el) setView((v) => zoomAt(v, el.clientWidth / 2, el.clientHeight / 2, factor));
  };
  const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.button !== 0 || (event.target as Element).closest('[data-card]')) return;
    event.currentTarget.setPointerCapture(event.pointerId);
    drag.current = { x: event.clientX, y: event.clientY, start: view };
  };
  const onPointerMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (d) setView({ ...d.start, x: d.start.x + event.clientX - d.x, y: d.start.y + event.clientY - d.y });
  };
  const endDrag = () => {
    drag.current = null;
  };

  const linkColumns = useMemo(() => {
    const map = new Map<string, Set<string>>();
    const add = (key: string, cols: string[]) => {
      const set = map.get(key) ?? new Set<string>();
      cols.forEach((c) => set.add(c));
      map.set(key, set);
    };
    for (const e of edges) {
      add(tableKey(e.from), e.fk.columns);
      add(tableKey(e.to), e.fk.ref_columns);
    }
    return map;
  }, [edges]);

  return (
    <div className="flex min-h-0 flex-col gap-2">
      <div className="flex items-center gap-2">
        <Button small quiet aria-label="Zoom out" onClick={() => zoomCentre(1 / BUTTON_STEP)}>
          <Icon name="down" className="size-3.5" />
        </Button>
        <span className="w-12 text-center text-xs tabular-nums" aria-label="Zoom">
          {zoomLabel(view.k)}
        </span>
        <Button small quiet aria-label="Zoom in" onClick={() => zoomCentre(BUTTON_STEP)}>
          <Icon name="plus" className="size-3.5" />
        </Button>
        <Button small quiet onClick={fit}>
          <Icon name="fit" className="size-3.5" /> Fit
        </Button>
        <span className="ml-auto text-xs text-mute">
          Drag to move · scroll to zoom · double-click a table to open it
        </span>
      </div>
      <div
        ref={canvas}
        role="group"
        aria-label="Entity relationship diagram"
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={endDrag}
        onPointerCancel={endDrag}
        className="relative h-[min(60vh,40rem)] min-h-[16rem] touch-none overflow-hidden rounded-2xl border border-line bg-bg"
        style={{
          backgroundImage: 'radial-gradient(rgb(var(--line)) 1px, transparent 1px)',
          backgroundSize: '22px 22px',
        }}
      >
        <div
          className="absolute left-0 top-0 origin-top-left"
          style={{ transform: `translate(${view.x}px, ${view.y}px) scale(${view.k})` }}
        >
          <svg className="absolute left-0 top-0 overflow-visible" width={1} height={1} aria-hidden={false}>
            {drawn.map((t) => {
              const touches = selected !== null && (t.fromKey === selected || t.toKey === selected);
              return (
                <g
                  key={t.id}
                  data-thread={t.name}
                  opacity={selected !== null && !touches ? 0.35 : 1}
                  className="text-accent"
                >
                  <title>{t.name}</title>
                  <path
                    d={t.path}
                    fill="none"
                    stroke="currentColor"
                    strokeWidth={touches ? 2.75 : 1.75}
                    strokeLinecap="round"
                  />
                  <circle cx={t.x1} cy={t.y1} r={4} fill="currentColor" />
                  <circle cx={t.x2} cy={t.y2} r={4} fill="currentColor" />
                </g>
              );
            })}
          </svg>
          {nodes.map((node) => {
            const card = cards.get(node.key)!;
            const links = linkColumns.get(node.key) ?? new Set<string>();
            const label = node.table.schema ? `${node.table.schema}.${node.table.name}` : node.table.name;
            return (
              <div
                key={node.key}
                data-card={node.table.name}
                className={cn(
                  'absolute rounded-2xl border bg-sheet shadow-tablet',
                  selected === node.key ? 'border-accent outline outline-2 outline-accent' : 'border-line',
                )}
                style={{ left: card.x, top: card.y, width: card.width, height: card.height }}
              >
                <div className="flex items-center gap-2 px-3" style={{ height: HEADER_HEIGHT }}>
                  <button
                    type="button"
                    title={`${label} — double-click to open`}
                    onClick={() => setSelected(node.key)}
                    onDoubleClick={() => onOpen(node)}
                    onKeyDown={(e) => {
                      if (e.key === 'Enter') onOpen(node);
                    }}
                    className="flex min-w-0 flex-1 items-center gap-2 font-semibold"
                  >
                    <Icon name="table" className="size-4 text-accent" />
                    <span className="truncate">{node.table.name}</span>
                  </button>
                  <button
                    type="button"
                    title="Open table"
                    aria-label={`Open ${node.table.name}`}
                    onClick={() => onOpen(node)}
                    className="rounded-full px-2 text-xs text-mute hover:bg-hover"
                  >
                    Open
                  </button>
                </div>
                {node.columns.map((c) => {
                  const pk = Boolean(c.primary_key);
                  const fk = !pk && links.has(c.name);
                  return (
                    <div
                      key={c.name}
                      className={cn(
                        'flex items-center gap-2 border-t border-line/60 px-3 text-[12px]',
                        links.has(c.name) && 'bg-soft/60',
                      )}
                      style={{ height: ROW_HEIGHT }}
                    >
                      <span className="w-6 text-[10px] font-semibold text-warn">{pk ? 'PK' : fk ? 'FK' : ''}</span>
                      <span className="min-w-0 flex-1 truncate">{c.name}</span>
                      <span className="font-mono text-[10px] text-mute">{c.type_name || c.type_kind || ''}</span>
                    </div>
                  );
                })}
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}
