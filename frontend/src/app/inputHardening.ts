// Every text input and text area of the page, also those added later, has spell checking,
// auto-correction, auto-completion and auto-capitalisation off: typed SQL, host names and paths are not
// prose, and a corrected password or table name is a wrong one.

const TEXT_FIELDS = 'input, textarea';

function harden(el: Element): void {
  if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) {
    if (el.spellcheck !== false) el.spellcheck = false;
    for (const name of ['autocorrect', 'autocapitalize'] as const) {
      if (el.getAttribute(name) !== 'off') el.setAttribute(name, 'off');
    }
    // A password field keeps its own value, which stops the browser offering a saved password.
    if (el.getAttribute('autocomplete') !== 'new-password' && el.getAttribute('autocomplete') !== 'off') {
      el.setAttribute('autocomplete', 'off');
    }
  }
}

function hardenTree(node: Node): void {
  if (!(node instanceof Element)) return;
  if (node.matches(TEXT_FIELDS)) harden(node);
  node.querySelectorAll(TEXT_FIELDS).forEach(harden);
}

/** Starts watching the document; runs for the whole life of the page. */
export function hardenTextInputs(root: Node = document.documentElement): MutationObserver {
  hardenTree(root);
  const observer = new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === 'attributes') harden(record.target as Element);
      else record.addedNodes.forEach(hardenTree);
    }
  });
  observer.observe(root, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeFilter: ['spellcheck', 'autocorrect', 'autocomplete', 'autocapitalize'],
  });
  return observer;
}
