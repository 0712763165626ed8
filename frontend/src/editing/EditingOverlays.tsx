// Hosts the editing overlay that is open, if any, and closes it when its tab goes away.
import { Suspense, useEffect } from 'react';
import { loadOnFirstUse } from '../ui/firstUse';
import { tabsStore } from '../workspace/tabsStore';
import { CellViewer, ValueEditor } from './CellDialogs';
import { editingStore } from '../workspace/editingStore';
import { WaxPanel } from '../wax/WaxPanel';
import { RowViewer } from './RowViewer';
import { LinkedRowCard } from './LinkedRowCard';

const RowPanels = loadOnFirstUse(() => import('./RowPanels'));

export function EditingOverlays() {
  const overlay = editingStore((s) => s.overlay);
  const tabGone = tabsStore((s) => (overlay ? !s.tabs.some((t) => t.id === overlay.result.tabId) : false));
  // A row panel belongs to its tab's grid: on another tab it is hidden (kept, with what was typed).
  const elsewhere = tabsStore((s) => (overlay ? s.activeTabId !== overlay.result.tabId : false));
  const close = editingStore((s) => s.close);
  useEffect(() => {
    if (tabGone) close();
  }, [tabGone, close]);
  return (
    <>
      <WaxPanel />
      <LinkedRowCard />
      {overlay && !tabGone && overlay.kind === 'viewer' && (
        <CellViewer result={overlay.result} row={overlay.row} col={overlay.col} onClose={close} />
      )}
      {overlay && !tabGone && overlay.kind === 'editor' && (
        <ValueEditor result={overlay.result} row={overlay.row} col={overlay.col} onClose={close} />
      )}
      {overlay && !tabGone && overlay.kind === 'row-viewer' && (
        <RowViewer result={overlay.result} rows={overlay.rows} index={overlay.index} onClose={close} />
      )}
      {overlay && !tabGone && (overlay.kind === 'row-editor' || overlay.kind === 'new-row') && (
        <div hidden={elsewhere}>
          <Suspense fallback={null}>
            <RowPanels overlay={overlay} onClose={close} />
          </Suspense>
        </div>
      )}
    </>
  );
}
