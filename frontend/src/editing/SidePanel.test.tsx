// The side panel's comings and goings: it slides out before it closes (inert meanwhile), asks before
// dropping typed text, stays while keeping, and stays open when given another row while sliding out.
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { SidePanel } from './RowPanels';

afterEach(cleanup);

function panel(props: { title?: string; dirty?: boolean; keeping?: boolean; onClose: () => void }) {
  return (
    <SidePanel
      title={props.title ?? 'Row 1'}
      dirty={props.dirty ?? false}
      keeping={props.keeping ?? false}
      onClose={props.onClose}
      footer={null}
    >
      <input aria-label="Edit name" />
    </SidePanel>
  );
}

const shown = () => waitFor(() => expect(screen.getByRole('dialog').dataset.phase).toBe('shown'));

describe('SidePanel', () => {
  it('is inert until shown, then slides out inert and closes after the slide', async () => {
    const onClose = vi.fn();
    render(panel({ onClose }));
    expect(screen.getByRole('dialog').hasAttribute('inert')).toBe(true);
    await shown();
    expect(screen.getByRole('dialog').hasAttribute('inert')).toBe(false);
    await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText('Edit name')));
    fireEvent.click(screen.getByRole('button', { name: 'Close panel' }));
    expect(screen.getByRole('dialog').dataset.phase).toBe('leaving');
    expect(screen.getByRole('dialog').hasAttribute('inert')).toBe(true);
    expect(onClose).not.toHaveBeenCalled();
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1), { timeout: 2000 });
  });

  it.each([
    ['dirty: asks, and Escape hides the question', { dirty: true }, true],
    ['keeping: does nothing', { keeping: true }, false],
  ])('%s', async (_, state, asks) => {
    const onClose = vi.fn();
    render(panel({ onClose, ...state }));
    await shown();
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(screen.queryByRole('alertdialog', { name: 'Discard what you typed?' }) !== null).toBe(asks);
    if (asks) {
      fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
      expect(screen.queryByRole('alertdialog')).toBeNull();
    }
    await new Promise((r) => setTimeout(r, 400));
    expect(screen.getByRole('dialog').dataset.phase).toBe('shown');
    expect(onClose).not.toHaveBeenCalled();
  });

  it('opens again when given another row while sliding out', async () => {
    const onClose = vi.fn();
    const view = render(panel({ onClose }));
    await shown();
    fireEvent.click(screen.getByRole('button', { name: 'Close panel' }));
    view.rerender(panel({ title: 'Row 2', onClose }));
    expect(screen.getByRole('dialog').dataset.phase).toBe('shown');
    await new Promise((r) => setTimeout(r, 400));
    expect(onClose).not.toHaveBeenCalled();
  });
});
