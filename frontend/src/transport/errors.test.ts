import { describe, expect, it } from 'vitest';
import { ApiError, errorRecord, errorText, toApiError } from './errors';

const dto = (e: ApiError) => e.toDto();

describe('toApiError', () => {
  const auth = { code: 'Auth', message: 'password authentication failed', engine_code: '28P01', hint: null };
  const cases: [string, unknown, ReturnType<ApiError['toDto']>][] = [
    ['AppError object from the shell', auth, auth],
    [
      'platform error carrying the JSON of an error object',
      new Error(JSON.stringify({ code: 'Timeout', message: 'slow', hint: 'db connect' })),
      { code: 'Timeout', message: 'slow', engine_code: null, hint: 'db connect' },
    ],
    [
      'platform error with plain text',
      new Error('boom'),
      { code: 'Internal', message: 'boom', engine_code: null, hint: null },
    ],
    [
      'plain-text rejection of the shell',
      'command connection_open missing required key id',
      { code: 'Internal', message: 'command connection_open missing required key id', engine_code: null, hint: null },
    ],
    [
      'object with empty code',
      { code: '', message: 'm' },
      { code: 'Internal', message: 'm', engine_code: null, hint: null },
    ],
    [
      'payload holding the error',
      { payload: { code: 'Timeout', message: 'late' } },
      { code: 'Timeout', message: 'late', engine_code: null, hint: null },
    ],
    [
      'error wins over payload',
      { payload: { code: 'Timeout', message: 'late' }, error: { code: 'Engine', message: 'first' } },
      { code: 'Engine', message: 'first', engine_code: null, hint: null },
    ],
    ['a number', 42, { code: 'Internal', message: '42', engine_code: null, hint: null }],
    ['an unusable object', { foo: 1 }, { code: 'Internal', message: '{"foo":1}', engine_code: null, hint: null }],
  ];
  it.each(cases)('%s', (_name, input, expected) => {
    const error = toApiError(input);
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toBeInstanceOf(Error);
    expect(dto(error)).toEqual(expected);
  });

  it('answers an ApiError unchanged and survives values JSON cannot write', () => {
    const original = new ApiError({ code: 'Auth', message: 'x' });
    expect(toApiError(original)).toBe(original);
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(toApiError(cyclic).message).toBe('unknown error');
    expect(toApiError(10n).message).toBe('unknown error');
  });
});

describe('errorText', () => {
  const cases: [string, unknown, string][] = [
    ['null', null, 'Unknown error'],
    ['blank text', '   ', 'Unknown error'],
    ['object text', '[object Object]', 'Unknown error'],
    ['text is trimmed', '  broken  ', 'broken'],
    [
      'ApiError shows its message alone',
      new ApiError({ code: 'Auth', message: 'denied', engine_code: '28P01', hint: 'h' }),
      'denied',
    ],
    [
      'record: message and engine code',
      { code: 'Auth', message: 'denied', engine_code: '28P01', hint: null },
      'denied (SQLSTATE 28P01)',
    ],
    ['record: hint line', { message: 'm', hint: 'check it' }, 'm\nHint: check it'],
    ['record: hint equal to message is dropped', { message: 'same', hint: ' same ' }, 'same'],
    [
      'record: engine code already in the text',
      { message: 'failed 42P01 here', engine_code: '42P01' },
      'failed 42P01 here',
    ],
    [
      'record: engine code found in the hint line',
      { message: 'm', hint: 'see 23505', engine_code: '23505' },
      'm\nHint: see 23505',
    ],
    ['non-text message', { message: { message: 'inner' } }, 'inner'],
    ['object-text message falls back to the rest', { message: '[object Object]', error: 'real' }, 'real'],
    ['error field', { error: { message: 'nested' } }, 'nested'],
    ['data field', { data: 'from data' }, 'from data'],
    ['JSON of the rest', { status: 3 }, '{"status":3}'],
    ['empty object', {}, 'Unknown error'],
    ['Error without message uses its cause', new Error('', { cause: 'the cause' }), 'the cause'],
    ['a number', 7, '7'],
  ];
  it.each(cases)('%s', (_name, input, expected) => {
    expect(errorText(input)).toBe(expected);
  });
});

describe('errorRecord', () => {
  it.each([
    ['record', { code: 'Auth', message: 'm', hint: 'h' }, { code: 'Auth', message: 'm', engine_code: null, hint: 'h' }],
    [
      'nested under error',
      { error: { code: 'Engine', message: 'e', engine_code: 'X' } },
      { code: 'Engine', message: 'e', engine_code: 'X', hint: null },
    ],
    [
      'nested under data',
      { data: { code: 'Syntax', message: 's' } },
      { code: 'Syntax', message: 's', engine_code: null, hint: null },
    ],
    ['plain text', 'gone', { code: 'Internal', message: 'gone', engine_code: null, hint: null }],
  ] as const)('%s', (_name, input, expected) => {
    expect(errorRecord(input)).toEqual(expected);
  });
});
