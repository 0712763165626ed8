// How the cell viewer cuts a long text into blocks it lays out lazily: nothing lost, lines kept whole where near.
import { describe, expect, it } from 'vitest';
import { viewerBlocks } from './CellDialogs';

describe('viewerBlocks', () => {
  it.each([
    ['a text within one block stays whole', 'abc\ndef', ['abc\ndef']],
    ['no line break: cut every 16 characters', 'x'.repeat(40), ['x'.repeat(16), 'x'.repeat(16), 'x'.repeat(8)]],
    [
      'a line break in the second half ends the block',
      `${'a'.repeat(10)}\n${'b'.repeat(20)}`,
      [`${'a'.repeat(10)}\n`, 'b'.repeat(16), 'b'.repeat(4)],
    ],
    [
      'a line break in the first half does not',
      `${'a'.repeat(3)}\n${'b'.repeat(20)}`,
      [`aaa\n${'b'.repeat(12)}`, 'b'.repeat(8)],
    ],
  ])('%s', (_, text, blocks) => {
    expect(viewerBlocks(text, 16)).toEqual(blocks);
  });

  it('keeps every character of a megabyte of lines, in order', () => {
    const text = Array.from({ length: 20_000 }, (_, i) => `line ${i} ${'·'.repeat(i % 90)}`).join('\n');
    const blocks = viewerBlocks(text);
    expect(blocks.join('')).toBe(text);
    expect(blocks.slice(0, -1).every((b) => b.endsWith('\n') && b.length <= 16_384)).toBe(true);
  });
});
