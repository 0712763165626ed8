import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DelayedBusy } from './busy';
import { copyText, type ClearOutcome } from './clipboard';
import { CLIPBOARD_CLEAR_KEY } from './clipboardSetting';
import { colourJson, colourSql } from './colour';

describe('SQL colouring', () => {
  it('colours keywords, aggregates, strings with doubled quotes and comments', () => {
    const pieces = colourSql("select count(*) from t where name = 'O''Brien' -- who");
    const toned = pieces.filter((p) => p.tone).map((p) => [p.text, p.tone]);
    expect(toned).toEqual([
      ['select', 'keyword'],
      ['count', 'keyword'],
      ['from', 'keyword'],
      ['where', 'keyword'],
      ["'O''Brien'", 'string'],
      ['-- who', 'comment'],
    ]);
    expect(pieces.map((p) => p.text).join('')).toBe("select count(*) from t where name = 'O''Brien' -- who");
  });

  it('matches a keyword across blanks and only as a whole word', () => {
    expect(colourSql('ORDER   BY x').find((p) => p.tone)).toEqual({ text: 'ORDER   BY', tone: 'keyword' });
    expect(colourSql('selection').every((p) => !p.tone)).toBe(true);
  });

  it('leaves a long text uncoloured', () => {
    const text = 'SELECT 1;'.repeat(2778);
    expect(text.length).toBeGreaterThan(20000);
    expect(colourSql(text)).toEqual([{ text }]);
  });
});

describe('JSON colouring', () => {
  it('tells keys from string values', () => {
    const toned = colourJson('{"a": "b", "n": -1.5e3, "t": true, "z": null}')
      .filter((p) => p.tone)
      .map((p) => [p.text, p.tone]);
    expect(toned).toEqual([
      ['"a"', 'key'],
      ['"b"', 'string'],
      ['"n"', 'key'],
      ['-1.5e3', 'number'],
      ['"t"', 'key'],
      ['true', 'number'],
      ['"z"', 'key'],
      ['null', 'null'],
    ]);
  });
});

describe('delayed busy', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('shows nothing for a short busy state and holds a shown one for the minimum', () => {
    const shown: boolean[] = [];
    const busy = new DelayedBusy(
      (s) => shown.push(s),
      150,
      300,
      () => Date.now(),
    );
    busy.update(true);
    vi.advanceTimersByTime(100);
    busy.update(false);
    vi.advanceTimersByTime(1000);
    expect(shown).toEqual([]);

    busy.update(true);
    vi.advanceTimersByTime(200);
    busy.update(false);
    expect(shown).toEqual([true]);
    vi.advanceTimersByTime(249);
    expect(shown).toEqual([true]);
    vi.advanceTimersByTime(1);
    expect(shown).toEqual([true, false]);
  });
});

describe('the clipboard writer', () => {
  // jsdom has no system clipboard: a plain text slot stands in for it.
  let held = '';
  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
    held = '';
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: {
        writeText: async (t: string) => {
          held = t;
        },
        readText: async () => held,
      },
    });
  });
  afterEach(() => vi.useRealTimers());

  const outcomes = () => {
    const seen: ClearOutcome[] = [];
    return { seen, onClear: (o: ClearOutcome) => seen.push(o) };
  };

  it('clears a sensitive copy after the delay when nothing else was copied', async () => {
    const { seen, onClear } = outcomes();
    await copyText('s3cret', { sensitive: true, onClear });
    expect(held).toBe('s3cret');
    await vi.advanceTimersByTimeAsync(29_000);
    expect(held).toBe('s3cret');
    await vi.advanceTimersByTimeAsync(1_000);
    expect(held).toBe('');
    expect(seen).toEqual(['cleared']);
  });

  it('lets a later copy cancel the clear', async () => {
    const { seen, onClear } = outcomes();
    await copyText('s3cret', { sensitive: true, onClear });
    await copyText('plain');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(held).toBe('plain');
    expect(seen).toEqual([]);
  });

  it('leaves the clipboard alone when it changed or clearing was turned off', async () => {
    const changed = outcomes();
    await copyText('s3cret', { sensitive: true, onClear: changed.onClear });
    held = 'copied elsewhere';
    await vi.advanceTimersByTimeAsync(30_000);
    expect(changed.seen).toEqual(['left-alone']);
    expect(held).toBe('copied elsewhere');

    const off = outcomes();
    await copyText('s3cret', { sensitive: true, onClear: off.onClear });
    localStorage.setItem(CLIPBOARD_CLEAR_KEY, '0');
    await vi.advanceTimersByTimeAsync(30_000);
    expect(off.seen).toEqual(['left-alone']);
    expect(held).toBe('s3cret');
  });
});
