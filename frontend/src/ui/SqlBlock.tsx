import { colourSql, type Piece, type Tone } from './colour';

const TONE_CLASS: Record<Tone, string> = {
  comment: 'text-mute',
  string: 'text-ok',
  number: 'text-warn',
  keyword: 'font-semibold text-accent',
  key: 'text-accent',
  null: 'text-mute',
};

export function toneClass(tone: Tone | undefined): string | undefined {
  return tone ? TONE_CLASS[tone] : undefined;
}

/** Text cut into pieces, each drawn in its tone's colour. */
export function ColouredPieces({ pieces }: { pieces: Piece[] }) {
  return (
    <>
      {pieces.map((piece, i) =>
        piece.tone ? (
          <span key={i} className={toneClass(piece.tone)}>
            {piece.text}
          </span>
        ) : (
          piece.text
        ),
      )}
    </>
  );
}

export function SqlBlock({ sql }: { sql: string }) {
  return (
    <pre className="whitespace-pre-wrap break-words rounded-2xl border border-line bg-bg p-5 font-mono text-[12.5px] leading-7">
      <ColouredPieces pieces={colourSql(sql)} />
    </pre>
  );
}
