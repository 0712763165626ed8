// Screens whose code loads on first use. React's lazy() shows such a screen through Suspense, and React
// holds a boundary's content back for up to 300 ms after its fallback was shown (so that reveals come in
// batches): a dialog appeared a third of a second after its code had arrived. Here the screen renders in
// the first frame after its module is there, and at once every later time.
import { createElement, useEffect, useState, type ComponentType } from 'react';

export function loadOnFirstUse<P extends object>(load: () => Promise<{ default: ComponentType<P> }>): ComponentType<P> {
  let loaded: ComponentType<P> | null = null;
  let loading: Promise<ComponentType<P>> | null = null;
  const ensure = () => {
    loading ??= load().then(
      (module) => (loaded = module.default),
      (error: unknown) => {
        // A failed fetch is tried again at the next use.
        loading = null;
        throw error;
      },
    );
    return loading;
  };
  function FirstUse(props: P) {
    const [, setArrived] = useState<ComponentType<P> | null>(null);
    const [failure, setFailure] = useState<{ error: unknown } | null>(null);
    useEffect(() => {
      if (loaded) return;
      let live = true;
      ensure().then(
        (component) => live && setArrived(() => component),
        (error: unknown) => live && setFailure({ error }),
      );
      return () => {
        live = false;
      };
    }, []);
    // The nearest error boundary reports a screen whose code could not be loaded, as with lazy().
    if (failure) throw failure.error;
    return loaded ? createElement(loaded, props) : null;
  }
  return FirstUse;
}
