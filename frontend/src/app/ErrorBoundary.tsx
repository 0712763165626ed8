import { Component, type ErrorInfo, type ReactNode } from 'react';
import { Button } from '../ui/Button';
import { cn } from '../ui/cn';

interface Props {
  label?: string;
  floating?: boolean;
  onReset?: () => void;
  children?: ReactNode;
}

interface State {
  error: Error | null;
}

/** Contains a rendering failure of its descendants: the rest of the page keeps working. */
export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error(`[ErrorBoundary:${this.props.label ?? 'app'}]`, error, info.componentStack);
  }

  private retry = () => {
    this.props.onReset?.();
    this.setState({ error: null });
  };

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div
        role="alert"
        className={cn(
          'm-4 max-w-lg rounded-[28px] border border-line bg-sheet p-6 shadow-lift',
          this.props.floating && 'fixed bottom-6 left-1/2 z-[60] m-0 -translate-x-1/2',
        )}
      >
        <div className="text-base font-semibold">Something went wrong in the {this.props.label ?? 'app'}.</div>
        <div className="mt-1 text-sm text-mute">{error.message || 'An unexpected error occurred.'}</div>
        <div className="mt-4 flex gap-3">
          <Button small primary onClick={this.retry}>
            Try again
          </Button>
          <Button small onClick={() => window.location.reload()}>
            Reload
          </Button>
        </div>
      </div>
    );
  }
}
