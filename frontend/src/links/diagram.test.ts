// The diagram's layout, threads and view maths.
import { describe, expect, it } from 'vitest';
import { tableKey, type GraphNode, type LinkEdge } from './diagramGraph';
import { contentBounds, layoutCards, threadPath, threads } from './diagramLayout';
import { fitTransform, INITIAL_TRANSFORM, wheelFactor, zoomAt, zoomLabel } from './viewTransform';

const table = (name: string) => ({ name, schema: 'public', database: 'shop', kind: 'table' as const });
const node = (name: string, columns: string[]): GraphNode => ({
  key: tableKey(table(name)),
  table: table(name),
  columns: columns.map((c) => ({ name: c })),
});
const edge = (from: string, to: string, column: string, ref: string): LinkEdge => ({
  id: `${tableKey(table(from))}::fk_${from}_${column}::${tableKey(table(to))}`,
  from: table(from),
  to: table(to),
  fk: { name: `fk_${from}_${column}`, columns: [column], ref_schema: 'public', ref_table: to, ref_columns: [ref] },
});

describe('layout', () => {
  it('places linked tables left to right and runs each thread between the linked rows', () => {
    const nodes = [node('orders', ['id', 'customer_id', 'total']), node('customers', ['id', 'name'])];
    const edges = [edge('orders', 'customers', 'customer_id', 'id')];
    const cards = layoutCards(nodes, edges);
    const orders = cards.get(tableKey(table('orders')))!;
    const customers = cards.get(tableKey(table('customers')))!;
    expect(orders.height).toBe(52 + 3 * 36 + 16);
    expect(orders.x + orders.width).toBeLessThan(customers.x);
    const [thread] = threads(nodes, edges, cards);
    expect(thread).toMatchObject({
      x1: orders.x + 256,
      y1: orders.y + 52 + 36 + 18,
      x2: customers.x,
      y2: customers.y + 52 + 18,
    });
  });

  it('draws a self-referencing link from the right edge back to the left edge of one card', () => {
    const nodes = [node('staff', ['id', 'manager_id'])];
    const edges = [edge('staff', 'staff', 'manager_id', 'id'), edge('staff', 'ghost', 'id', 'id')];
    const cards = layoutCards(nodes, edges);
    const card = cards.get(nodes[0].key)!;
    const drawn = threads(nodes, edges, cards);
    expect(drawn).toHaveLength(1);
    expect(drawn[0]).toMatchObject({ x1: card.x + 256, x2: card.x });
  });

  it('bends threads at least 40 px and bounds an empty drawing at 800 × 600', () => {
    expect(threadPath(0, 0, 20, 10)).toBe('M 0 0 C 40 0, -20 10, 20 10');
    expect(threadPath(0, 0, 200, 10)).toBe('M 0 0 C 90 0, 110 10, 200 10');
    expect(contentBounds([])).toEqual({ minX: 0, minY: 0, maxX: 800, maxY: 600 });
  });
});

describe('view transform', () => {
  it('stops zooming at 5 % and 250 %', () => {
    let t = INITIAL_TRANSFORM;
    for (let i = 0; i < 100; i++) t = zoomAt(t, 100, 100, wheelFactor(1));
    expect(zoomLabel(t.k)).toBe('5%');
    for (let i = 0; i < 100; i++) t = zoomAt(t, 100, 100, 1.15);
    expect(t.k).toBe(2.5);
    expect(zoomLabel(t.k)).toBe('250%');
  });

  it('keeps the point under the pointer in place while zooming', () => {
    const t = { x: 40, y: 40, k: 1 };
    const z = zoomAt(t, 300, 200, wheelFactor(-1));
    expect(z.k).toBeCloseTo(1.08);
    expect((300 - z.x) / z.k).toBeCloseTo((300 - t.x) / t.k);
    expect((200 - z.y) / z.k).toBeCloseTo((200 - t.y) / t.k);
  });

  it.each([
    [
      'a small drawing is not enlarged',
      { minX: 48, minY: 48, maxX: 304, maxY: 200 },
      1000,
      800,
      { k: 1, x: 1000 / 2 - 336 / 2 - 48 + 40, y: 800 / 2 - 232 / 2 - 48 + 40 },
    ],
    [
      'a wide drawing shrinks to the width',
      { minX: 0, minY: 0, maxX: 1920, maxY: 100 },
      1000,
      800,
      { k: 0.5, x: 20, y: (800 - 90) / 2 + 20 },
    ],
    ['a huge drawing stops at 5 %', { minX: 0, minY: 0, maxX: 100_000, maxY: 100 }, 1000, 800, { k: 0.05 }],
  ])('fits: %s', (_, bounds, w, h, expected) => {
    const fit = fitTransform(bounds, w, h);
    for (const [key, value] of Object.entries(expected)) expect(fit[key as 'k']).toBeCloseTo(value);
  });
});
