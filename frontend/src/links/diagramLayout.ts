// Where the relationship diagram puts each table card and how each thread runs between two cards. The
// graph-layout library places the cards left to right; the threads are drawn from the placed cards.
import dagre from '@dagrejs/dagre';
import { tableKey, type GraphNode, type LinkEdge } from './diagramGraph';
import type { Bounds } from './viewTransform';

export const NODE_WIDTH = 256;
export const HEADER_HEIGHT = 52;
export const ROW_HEIGHT = 36;
export const FOOTER_SPACE = 16;

export interface PlacedCard {
  key: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Thread {
  id: string;
  name: string;
  fromKey: string;
  toKey: string;
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  path: string;
}

export const cardHeight = (rows: number) => HEADER_HEIGHT + Math.max(1, rows) * ROW_HEIGHT + FOOTER_SPACE;

export function layoutCards(nodes: GraphNode[], edges: LinkEdge[]): Map<string, PlacedCard> {
  const graph = new dagre.graphlib.Graph({ multigraph: true });
  graph.setGraph({ rankdir: 'LR', nodesep: 56, ranksep: 88, marginx: 48, marginy: 48 });
  graph.setDefaultEdgeLabel(() => ({}));
  for (const node of nodes) graph.setNode(node.key, { width: NODE_WIDTH, height: cardHeight(node.columns.length) });
  for (const edge of edges) {
    const from = tableKey(edge.from);
    const to = tableKey(edge.to);
    if (graph.hasNode(from) && graph.hasNode(to)) graph.setEdge(from, to, {}, edge.id);
  }
  dagre.layout(graph);
  const cards = new Map<string, PlacedCard>();
  for (const node of nodes) {
    const placed = graph.node(node.key);
    const height = cardHeight(node.columns.length);
    cards.set(node.key, {
      key: node.key,
      x: placed.x - NODE_WIDTH / 2,
      y: placed.y - height / 2,
      width: NODE_WIDTH,
      height,
    });
  }
  return cards;
}

const rowMiddle = (card: PlacedCard, index: number) => card.y + HEADER_HEIGHT + Math.max(0, index) * ROW_HEIGHT + 18;

/** A cubic curve from the right edge of the `from` card to the left edge of the `to` card. */
export function threadPath(x1: number, y1: number, x2: number, y2: number): string {
  const b = Math.max(40, 0.45 * (x2 - x1));
  return `M ${x1} ${y1} C ${x1 + b} ${y1}, ${x2 - b} ${y2}, ${x2} ${y2}`;
}

export function threads(nodes: GraphNode[], edges: LinkEdge[], cards: Map<string, PlacedCard>): Thread[] {
  const columnsOf = new Map(nodes.map((n) => [n.key, n.columns.map((c) => c.name)]));
  const out: Thread[] = [];
  for (const edge of edges) {
    const fromKey = tableKey(edge.from);
    const toKey = tableKey(edge.to);
    const from = cards.get(fromKey);
    const to = cards.get(toKey);
    if (!from || !to) continue;
    const x1 = from.x + from.width;
    const y1 = rowMiddle(from, (columnsOf.get(fromKey) ?? []).indexOf(edge.fk.columns[0]));
    const x2 = to.x;
    const y2 = rowMiddle(to, (columnsOf.get(toKey) ?? []).indexOf(edge.fk.ref_columns[0]));
    out.push({ id: edge.id, name: edge.fk.name, fromKey, toKey, x1, y1, x2, y2, path: threadPath(x1, y1, x2, y2) });
  }
  return out;
}

export function contentBounds(cards: Iterable<PlacedCard>): Bounds {
  let bounds: Bounds | null = null;
  for (const c of cards) {
    bounds = bounds
      ? {
          minX: Math.min(bounds.minX, c.x),
          minY: Math.min(bounds.minY, c.y),
          maxX: Math.max(bounds.maxX, c.x + c.width),
          maxY: Math.max(bounds.maxY, c.y + c.height),
        }
      : { minX: c.x, minY: c.y, maxX: c.x + c.width, maxY: c.y + c.height };
  }
  return bounds ?? { minX: 0, minY: 0, maxX: 800, maxY: 600 };
}
