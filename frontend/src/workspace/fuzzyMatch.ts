// The fuzzy text match behind every filter of the front end: letters and digits of the query in order
// among those of the candidate, scored so that exact, prefix and word-start matches come first.

export interface FuzzyResult {
  score: number;
  /** Candidate positions of the matched characters, for highlighting. */
  positions: number[];
}

const normal = (text: string) => text.toLowerCase().replace(/[^a-z0-9]/g, '');

const isLower = (c: string) => c >= 'a' && c <= 'z';
const isUpper = (c: string) => c >= 'A' && c <= 'Z';
const isDigit = (c: string) => c >= '0' && c <= '9';
const isLetter = (c: string) => isLower(c) || isUpper(c);

function keyOf(candidate: string): { key: string; map: number[]; starts: boolean[] } {
  let key = '';
  const map: number[] = [];
  const starts: boolean[] = [];
  for (let i = 0; i < candidate.length; i++) {
    const c = candidate[i];
    const lower = c.toLowerCase();
    if (!((lower >= 'a' && lower <= 'z') || isDigit(lower)) || lower.length !== 1) continue;
    const previousKept = map.length > 0 ? map[map.length - 1] : -2;
    const prev = i > 0 ? candidate[i - 1] : '';
    const start =
      map.length === 0 ||
      previousKept !== i - 1 ||
      (isUpper(c) && (isLower(prev) || isDigit(prev))) ||
      (isLetter(c) && isDigit(prev));
    key += lower;
    map.push(i);
    starts.push(start);
  }
  return { key, map, starts };
}

function gapCost(positions: number[]): number {
  let cost = 0;
  for (let i = 1; i < positions.length; i++) cost += positions[i] - positions[i - 1] - 1;
  return cost;
}

function inOrder(key: string, query: string, starts: boolean[] | null): number[] | null {
  const found: number[] = [];
  let from = 0;
  for (const ch of query) {
    let at = -1;
    if (starts) {
      for (let i = from; i < key.length; i++) {
        if (key[i] === ch && starts[i]) {
          at = i;
          break;
        }
      }
    }
    if (at < 0) at = key.indexOf(ch, from);
    if (at < 0) return null;
    found.push(at);
    from = at + 1;
  }
  return found;
}

export function fuzzyMatch(candidate: string, query: string): FuzzyResult | null {
  const q = normal(query.trim());
  if (query.trim() === '' || q === '') return { score: 0, positions: [] };
  const { key, map, starts } = keyOf(candidate);
  if (key === '') return null;

  const at = key.indexOf(q);
  if (at >= 0) {
    const keyPositions = Array.from({ length: q.length }, (_, i) => at + i);
    const positions = keyPositions.map((p) => map[p]);
    if (key === q) return { score: 0, positions };
    if (at === 0) return { score: 1000 + at, positions };
    return { score: 2000 + at, positions };
  }

  const segmented = inOrder(key, q, starts);
  const plain = inOrder(key, q, null);
  let best: number[] | null = null;
  if (segmented && plain) best = gapCost(segmented) <= gapCost(plain) ? segmented : plain;
  else best = segmented ?? plain;
  if (!best) return null;
  const cost = gapCost(best);
  const allStarts = best.every((p) => starts[p]);
  return { score: (allStarts ? 3000 : 4000) + cost, positions: best.map((p) => map[p]) };
}

/** Over several candidates: accepted when any matches; the best score wins (0 for a blank query). */
export function fuzzyScore(candidates: (string | null | undefined)[], query: string): number | null {
  if (query.trim() === '') return 0;
  let best: number | null = null;
  for (const candidate of candidates) {
    if (!candidate) continue;
    const result = fuzzyMatch(candidate, query);
    if (result && (best === null || result.score < best)) best = result.score;
  }
  return best;
}
