import { act, cleanup, render, screen } from '@testing-library/react';
import { Component, Suspense, useState, type ComponentType, type ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { loadOnFirstUse } from './firstUse';

const Dialog = ({ title }: { title: string }) => <div role="dialog">{title}</div>;

// The dialog's code arrives when `arrive` is called, as a chunk fetched on the first click does.
function chunk() {
  let arrive!: () => void;
  const fetched = new Promise<{ default: typeof Dialog }>((done) => (arrive = () => done({ default: Dialog })));
  const load = vi.fn(() => fetched);
  return { load, arrive };
}

function Opener({ Screen }: { Screen: ComponentType<{ title: string }> }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button onClick={() => setOpen(true)}>Open</button>
      <Suspense fallback={null}>{open && <Screen title="Settings" />}</Suspense>
    </>
  );
}

describe('a screen loaded on first use', () => {
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it('shows as soon as its code has arrived, without waiting out a timer', async () => {
    vi.useFakeTimers();
    const { load, arrive } = chunk();
    render(<Opener Screen={loadOnFirstUse(load)} />);
    expect(load).not.toHaveBeenCalled();
    await act(async () => screen.getByRole('button', { name: 'Open' }).click());
    expect(screen.queryByRole('dialog')).toBeNull();
    await act(async () => arrive());
    expect(screen.getByRole('dialog').textContent).toBe('Settings');
  });

  it('loads its code once and renders at once on every later use', async () => {
    const { load, arrive } = chunk();
    const Screen = loadOnFirstUse(load);
    arrive();
    const first = render(<Opener Screen={Screen} />);
    await act(async () => screen.getByRole('button', { name: 'Open' }).click());
    expect(screen.getByRole('dialog')).toBeTruthy();
    first.unmount();
    render(<Opener Screen={Screen} />);
    act(() => screen.getByRole('button', { name: 'Open' }).click());
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('tries a failed load again at the next use', async () => {
    const load = vi
      .fn<() => Promise<{ default: typeof Dialog }>>()
      .mockRejectedValueOnce(new Error('chunk failed'))
      .mockResolvedValue({ default: Dialog });
    const Screen = loadOnFirstUse(load);
    const caught = vi.spyOn(console, 'error').mockImplementation(() => {});
    class Boundary extends Component<{ children: ReactNode }, { failed: boolean }> {
      state = { failed: false };
      static getDerivedStateFromError() {
        return { failed: true };
      }
      render() {
        return this.state.failed ? <p>failed</p> : this.props.children;
      }
    }
    const first = render(
      <Boundary>
        <Screen title="Settings" />
      </Boundary>,
    );
    await act(async () => {});
    expect(screen.getByText('failed')).toBeTruthy();
    first.unmount();
    render(<Screen title="Settings" />);
    await act(async () => {});
    expect(screen.getByRole('dialog')).toBeTruthy();
    caught.mockRestore();
  });
});
