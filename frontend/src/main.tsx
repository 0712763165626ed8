// The entry script. The storage is tidied first (boot), text fields are quietened before anything
// renders, then the style sheet and the application root.
import './startup/boot';
import './index.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppRoot } from './app/AppRoot';
import { ErrorBoundary } from './app/ErrorBoundary';
import { hardenTextInputs } from './app/inputHardening';
import { ThemeRoot } from './ui/ThemeRoot';

hardenTextInputs();

const root = document.getElementById('root');
if (root !== null) {
  createRoot(root).render(
    <StrictMode>
      <ErrorBoundary label="app">
        <ThemeRoot>
          <AppRoot />
        </ThemeRoot>
      </ErrorBoundary>
    </StrictMode>,
  );
}
