import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { settingsStore } from '../stores/settings';
import { libraryStore } from '../workspace/libraryStore';
import SettingsDialog from './SettingsDialog';
import { initialSection, licenceRows, pageSizeOptions, takeClearSeconds, type LicenceFile } from './settingsModel';

afterEach(cleanup);

describe('settings choices', () => {
  it.each([
    [25, [25, 50, 100, 500]],
    [200, [25, 50, 100, 200, 500]],
    [5000, [25, 50, 100, 500, 5000]],
  ])('a page size of %s offers %j', (current, options) => {
    expect(pageSizeOptions(current)).toEqual(options);
  });

  it.each([
    ['2', 30, 5],
    ['9999', 30, 600],
    [' 42.4 ', 30, 42],
    ['abc', 45, 45],
    ['', 45, 45],
  ])('typing "%s" over %s seconds takes %s', (draft, current, taken) => {
    expect(takeClearSeconds(draft, current)).toBe(taken);
  });

  it.each([
    ['Shortcuts', 'Shortcuts'],
    ['Licenses', 'General'],
    [null, 'General'],
  ])('asked for %s opens %s', (asked, shown) => {
    expect(initialSection(asked)).toBe(shown);
  });

  it('lists featured entries by label, then versioned dependencies, filtered without regard to case', () => {
    const file: LicenceFile = {
      generatedBy: 'test',
      featured: [{ ecosystem: 'npm', name: 'react', version: '19.0.0', license: 'MIT', label: 'React 19.0.0' }],
      dependencies: [
        { ecosystem: 'npm', name: 'react', version: '19.0.0', license: 'MIT' },
        { ecosystem: 'font', name: '@fontsource/figtree', version: 'font', license: 'OFL-1.1' },
        { ecosystem: 'npm', name: 'tslib', version: '2.8.0', license: '0BSD' },
      ],
    };
    expect(licenceRows(file, '').map((r) => r.project)).toEqual(['React 19.0.0', 'react 19.0.0', 'tslib 2.8.0']);
    expect(licenceRows(file, 'TSL')).toEqual([{ project: 'tslib 2.8.0', license: '0BSD' }]);
    expect(licenceRows(file, 'nothing')).toEqual([]);
  });
});

describe('the settings dialog', () => {
  const open = (section: string) =>
    render(<SettingsDialog section={section} onClose={() => {}} onWelcome={() => {}} />);

  it('holds the typed clipboard seconds to their bounds and turns clearing back on at 30', () => {
    settingsStore.getState().setClipboardClearSecs(30);
    open('Privacy');
    const field = screen.getByLabelText('Clear after (seconds)');
    for (const [typed, stored] of [
      ['2', 5],
      ['9999', 600],
      ['x', 600],
    ] as const) {
      fireEvent.change(field, { target: { value: typed } });
      fireEvent.blur(field);
      expect(settingsStore.getState().clipboardClearSecs).toBe(stored);
    }
    const toggle = screen.getByRole('switch', { name: 'Clear copied secrets automatically' });
    fireEvent.click(toggle);
    expect(settingsStore.getState().clipboardClearSecs).toBe(0);
    expect(screen.queryByLabelText('Clear after (seconds)')).toBeNull();
    fireEvent.click(toggle);
    expect(settingsStore.getState().clipboardClearSecs).toBe(30);
  });

  it('clears the history only on the second press, then stays disabled', () => {
    localStorage.setItem('vennart.query.history.p1', JSON.stringify([{ id: 'h', sql: 'select 1', ranAt: 1 }]));
    libraryStore.getState().hydrate('p1');
    open('Privacy');
    screen.getByText('1 entries on this computer');
    fireEvent.click(screen.getByRole('button', { name: 'Clear history…' }));
    expect(localStorage.getItem('vennart.query.history.p1')).not.toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Click again to clear' }));
    expect(localStorage.getItem('vennart.query.history.p1')).toBeNull();
    expect(screen.getByRole('button', { name: 'Cleared' })).toHaveProperty('disabled', true);
    screen.getByText('0 entries on this computer');
  });

  it('moves from About to the licences and back, keeping About marked', () => {
    open('About');
    fireEvent.click(screen.getByRole('button', { name: 'Open-source licenses' }));
    screen.getByRole('heading', { name: 'Open-source licenses' });
    expect(screen.getByRole('button', { name: 'About' }).getAttribute('aria-current')).toBe('page');
    fireEvent.click(screen.getByRole('button', { name: 'Back to About' }));
    screen.getByRole('button', { name: 'Check for updates' });
  });
});
