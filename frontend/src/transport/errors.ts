// Every failed back-end call reaches the screens as an `ApiError`; `errorText` turns any failure into the
// text a person reads, `errorRecord` into the plain record kept beside finished jobs and statements.

export type ErrorCode =
  'Connect' | 'Auth' | 'Timeout' | 'Cancelled' | 'Syntax' | 'Permission' | 'Engine' | 'Internal' | (string & {});

export interface ErrorRecord {
  code: ErrorCode;
  message: string;
  engine_code: string | null;
  hint: string | null;
}

export class ApiError extends Error {
  code: ErrorCode;
  engine_code: string | null;
  hint: string | null;

  constructor(record: { code?: string | null; message: string; engine_code?: string | null; hint?: string | null }) {
    super(record.message);
    this.name = 'ApiError';
    this.code = record.code ? record.code : 'Internal';
    this.engine_code = record.engine_code ?? null;
    this.hint = record.hint ?? null;
  }

  toDto(): ErrorRecord {
    return { code: this.code, message: this.message, engine_code: this.engine_code, hint: this.hint };
  }
}

type Bag = Record<string, unknown>;

function isObject(value: unknown): value is Bag {
  return typeof value === 'object' && value !== null;
}

function textOrNull(value: unknown): string | null {
  return typeof value === 'string' ? value : null;
}

function fromRecord(record: Bag): ApiError {
  const code = typeof record.code === 'string' && record.code !== '' ? record.code : 'Internal';
  return new ApiError({
    code,
    message: record.message as string,
    engine_code: textOrNull(record.engine_code),
    hint: textOrNull(record.hint),
  });
}

function jsonText(value: unknown): string | undefined {
  try {
    return JSON.stringify(value);
  } catch {
    return undefined;
  }
}

function fallback(value: unknown): ApiError {
  let message: string;
  if (typeof value === 'string') message = value;
  else message = jsonText(value) ?? 'unknown error';
  return new ApiError({ code: 'Internal', message, engine_code: null, hint: null });
}

function fromObject(value: Bag, seen: Set<unknown>): ApiError | undefined {
  if (seen.has(value)) return undefined;
  seen.add(value);
  if (typeof value.message === 'string') return fromRecord(value);
  for (const key of ['error', 'data', 'payload'] as const) {
    const inner = value[key];
    if (isObject(inner) && typeof inner.message === 'string') {
      return inner instanceof Error ? toApiErrorSeen(inner, seen) : fromObject(inner, seen);
    }
  }
  return undefined;
}

function toApiErrorSeen(error: unknown, seen: Set<unknown>): ApiError {
  if (error instanceof ApiError) return error;
  if (error instanceof Error) {
    try {
      const parsed: unknown = JSON.parse(error.message);
      if (isObject(parsed) && typeof parsed.message === 'string') return fromRecord(parsed);
    } catch {
      // Not JSON: the message is the text.
    }
    return new ApiError({ code: 'Internal', message: error.message, engine_code: null, hint: null });
  }
  if (isObject(error)) return fromObject(error, seen) ?? fallback(error);
  return fallback(error);
}

export function toApiError(error: unknown): ApiError {
  return toApiErrorSeen(error, new Set());
}

const OBJECT_TEXT = '[object Object]';

function usable(text: string): boolean {
  return text !== '' && text !== OBJECT_TEXT;
}

function objectText(value: Bag, depth: number): string | undefined {
  const message = value.message;
  if (message !== undefined && message !== null && typeof message !== 'string') {
    return errorTextAt(message, depth + 1);
  }
  if (typeof message === 'string' && message.trim() !== '') {
    const trimmed = message.trim();
    if (trimmed === OBJECT_TEXT) {
      const { message: _dropped, ...rest } = value;
      return errorTextAt(rest, depth + 1);
    }
    let text = trimmed;
    const hint = typeof value.hint === 'string' ? value.hint.trim() : '';
    if (hint !== '' && hint !== trimmed) text += `\nHint: ${hint}`;
    const engineCode = typeof value.engine_code === 'string' ? value.engine_code.trim() : '';
    if (engineCode !== '' && !text.includes(engineCode)) text += ` (SQLSTATE ${engineCode})`;
    return text;
  }
  for (const key of ['error', 'data', 'cause'] as const) {
    if (key in value && value[key] !== undefined) return errorTextAt(value[key], depth + 1);
  }
  const json = jsonText(value);
  if (json !== undefined && json !== '{}' && json !== 'null' && !json.includes(OBJECT_TEXT)) return json;
  return undefined;
}

function errorTextAt(error: unknown, depth: number): string {
  // A cycle of causes would otherwise never end.
  if (depth > 16) return 'Unknown error';
  if (error === null || error === undefined) return 'Unknown error';
  if (typeof error === 'string') {
    const trimmed = error.trim();
    return usable(trimmed) ? trimmed : 'Unknown error';
  }
  if (error instanceof Error) {
    const trimmed = (error.message ?? '').trim();
    if (usable(trimmed)) return trimmed;
    const withFields = error as Error & { cause?: unknown; error?: unknown };
    if (withFields.cause !== undefined) return errorTextAt(withFields.cause, depth + 1);
    if (withFields.error !== undefined) return errorTextAt(withFields.error, depth + 1);
  }
  if (isObject(error)) {
    const text = objectText(error, depth);
    if (text !== undefined) return text;
  }
  const converted = String(error);
  return converted === OBJECT_TEXT ? 'Unknown error' : converted;
}

export function errorText(error: unknown): string {
  return errorTextAt(error, 0);
}

export function errorRecord(error: unknown): ErrorRecord {
  let current: unknown = error;
  for (let depth = 0; depth < 16 && isObject(current); depth += 1) {
    if (typeof current.message === 'string' && 'code' in current) {
      return {
        code: typeof current.code === 'string' && current.code !== '' ? current.code : 'Internal',
        message: current.message,
        engine_code: textOrNull(current.engine_code),
        hint: textOrNull(current.hint),
      };
    }
    if (current.error !== undefined) current = current.error;
    else if (current.data !== undefined) current = current.data;
    else break;
  }
  return { code: 'Internal', message: errorText(error), engine_code: null, hint: null };
}
