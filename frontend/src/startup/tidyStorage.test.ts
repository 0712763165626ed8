import { describe, expect, it } from 'vitest';
import { BOOTSTRAP_KEY, MIGRATED_KEY, isObsoleteKey, tidyStorage } from './tidyStorage';

describe('isObsoleteKey', () => {
  it.each([
    ['vennart.layout.sizes', true],
    ['qorvex.window.x', true],
    ['vennart.theme', true],
    ['qorvex.theme', true],
    ['qorvex.settings.pageSize', true],
    ['vennart.settings.warnOnDrop', true],
    ['qorvex-theme', true],
    ['qorvex-schema-collapsed', true],
    ['vennart.settings.readOnlyWarn', false],
    ['vennart.brand1.theme', false],
    ['vennart.layoutish', false],
    ['qorvex.query.tabs.x', false],
    ['vennart.settings.pageSize.extra', false],
  ] as const)('%s → %s', (key, expected) => {
    expect(isObsoleteKey(key)).toBe(expected);
  });
});

describe('tidyStorage', () => {
  it('removes obsolete keys, copies former keys without overwriting, and runs once', () => {
    const local = window.localStorage;
    local.setItem('qorvex.theme', 'dark');
    local.setItem('qorvex.brand1.theme', 'dark');
    local.setItem('qorvex.settings.readOnlyWarn', 'false');
    local.setItem('vennart.settings.readOnlyWarn', 'true');
    local.setItem('qorvex.layout.sizes', '1');
    window.sessionStorage.setItem('qorvex.query.x', 's');
    window.sessionStorage.setItem('vennart.window.w', '1');

    tidyStorage();

    expect(local.getItem('qorvex.theme')).toBeNull();
    expect(local.getItem('vennart.theme')).toBeNull();
    expect(local.getItem('vennart.brand1.theme')).toBe('dark');
    expect(local.getItem('qorvex.brand1.theme')).toBe('dark');
    expect(local.getItem('vennart.settings.readOnlyWarn')).toBe('true');
    expect(local.getItem('vennart.layout.sizes')).toBeNull();
    expect(window.sessionStorage.getItem('vennart.query.x')).toBe('s');
    expect(window.sessionStorage.getItem('vennart.window.w')).toBeNull();
    expect([local.getItem(BOOTSTRAP_KEY), local.getItem(MIGRATED_KEY)]).toEqual(['1', '1']);

    local.setItem('qorvex.theme', 'dark');
    local.setItem('qorvex.later', 'x');
    tidyStorage();
    expect(local.getItem('qorvex.theme')).toBe('dark');
    expect(local.getItem('vennart.later')).toBeNull();
  });

  it('skips the copy once migrated, and stops quietly when storage cannot be reached', () => {
    window.localStorage.setItem(MIGRATED_KEY, '1');
    window.localStorage.setItem('qorvex.x', '1');
    tidyStorage();
    expect(window.localStorage.getItem('vennart.x')).toBeNull();

    const unreachable = {
      get localStorage(): Storage {
        throw new Error('SecurityError');
      },
    } as unknown as Window;
    expect(() => tidyStorage(unreachable)).not.toThrow();
  });
});
