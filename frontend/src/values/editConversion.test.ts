// What each column kind accepts from a typed text, and the message that refuses the rest.
import { describe, expect, it } from 'vitest';
import { convertEditText, type EditColumn } from './editConversion';

const col = (type_kind: string, nullable = true): EditColumn => ({ name: 'c', type_kind, nullable });

describe('convertEditText', () => {
  it.each([
    ['Number', ' 1e5 ', { type: 'Number', value: '1e5' }],
    ['Number', '-.5', { type: 'Number', value: '-.5' }],
    ['Number', '+12.25E-3', { type: 'Number', value: '+12.25E-3' }],
    ['Bool', 'true', { type: 'Bool', value: true }],
    ['Bool', 'false', { type: 'Bool', value: false }],
    ['Json', ' {"a": [1]} ', { type: 'Json', value: ' {"a": [1]} ' }],
    ['Time', '23:59', { type: 'Time', value: '23:59' }],
    ['Time', '12:30:00+02', { type: 'Time', value: '12:30:00+02' }],
    ['Time', '08:15:30.25Z', { type: 'Time', value: '08:15:30.25Z' }],
    ['Time', '2026-12-17', { type: 'Time', value: '2026-12-17' }],
    ['Time', '2026-12-17T10:00:00.5+01:00', { type: 'Time', value: '2026-12-17T10:00:00.5+01:00' }],
    ['Time', '2026-12-17 10:00:00', { type: 'Time', value: '2026-12-17 10:00:00' }],
    ['Text', '', { type: 'Text', value: '' }],
    ['Other', ' as typed ', { type: 'Text', value: ' as typed ' }],
  ])('accepts %s %j', (kind, typed, value) => {
    expect(convertEditText(col(kind), typed, false)).toEqual(value);
  });

  it.each([
    ['Number', '1e', 'c must be a valid number.'],
    ['Number', '0x10', 'c must be a valid number.'],
    ['Number', '1.', 'c must be a valid number.'],
    ['Number', '', 'c must be a valid number.'],
    ['Bool', 'True', 'c must be true or false.'],
    ['Bool', '1', 'c must be true or false.'],
    ['Json', '{', 'c must be valid JSON.'],
    ['Time', '24:00', 'c must be a valid date or time.'],
    ['Time', '  ', 'c must be a valid date or time.'],
    ['Time', '2026-02-30', 'c must be a valid date or time.'],
    ['Time', 'soon', 'c must be a valid date or time.'],
    ['Bytes', 'anything', 'c cannot be edited as text.'],
  ])('refuses %s %j', (kind, typed, message) => {
    expect(() => convertEditText(col(kind), typed, false)).toThrow(message);
  });

  it('gives NULL only to a nullable column', () => {
    expect(convertEditText(col('Number'), '12', true)).toEqual({ type: 'Null' });
    expect(() => convertEditText(col('Text', false), '', true)).toThrow('c cannot be NULL.');
  });
});
