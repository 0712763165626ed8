// Each test starts with empty storage and no shell bridge.
import { afterEach } from 'vitest';

afterEach(() => {
  window.localStorage.clear();
  window.sessionStorage.clear();
  delete window.__VENNART__;
});
