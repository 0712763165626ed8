// The "Files" dialog of the selected connection: a hub that hands exports to the export dialog and
// switches to a CSV import, a SQL file run, a backup or a restore inside the same dialog.
import { useState } from 'react';
import { useConnectionsStore } from '../stores/connectionsStore';
import type { SchemaTable } from '../transport';
import { Button } from '../ui/Button';
import { FormDialog } from '../ui/DialogFrame';
import { Icon } from '../ui/Icon';
import { CsvImportScene } from './CsvImportScene';
import { SqlFileScene } from './SqlFileScene';
import { BackupScene } from '../transfer/BackupScene';
import { RestoreScene } from '../transfer/RestoreScene';

export type FilesScene = 'hub' | 'csv' | 'sql' | 'backup' | 'restore';
export type ExportSource = 'rows' | 'table' | 'bundle';

// A hub opened without the export hand-off leaves the export cards disabled.
const NOT_YET = 'Not available yet';

interface Card {
  title: string;
  text: string;
  icon: string;
  onPick?: () => void;
}

function HubCard({ card }: { card: Card }) {
  return (
    <button
      type="button"
      disabled={!card.onPick}
      title={card.onPick ? undefined : NOT_YET}
      onClick={card.onPick}
      className="flex items-center gap-3 rounded-2xl border border-line p-4 text-left transition hover:bg-hover disabled:opacity-50"
    >
      <span className="grid size-10 shrink-0 place-items-center rounded-2xl bg-soft text-accent">
        <Icon name={card.icon} />
      </span>
      <span className="min-w-0">
        <span className="block text-sm font-semibold">{card.title}</span>
        <span className="block text-[13px] text-mute">{card.text}</span>
      </span>
    </button>
  );
}

export default function ImportBackupDialog({
  connectionId,
  initial,
  onOpenExport,
  onOpenTable,
  onClose,
  onStatus,
}: {
  connectionId: string;
  initial: { scene: FilesScene };
  onOpenExport?: (source: ExportSource) => void;
  onOpenTable: (table: SchemaTable) => void;
  onClose: () => void;
  onStatus: (text: string) => void;
}) {
  const [scene, setScene] = useState<FilesScene>(initial.scene);
  const engine = useConnectionsStore((s) => s.open.get(connectionId)?.engine ?? null);

  if (scene === 'csv')
    return (
      <CsvImportScene connectionId={connectionId} onClose={onClose} onOpenTable={onOpenTable} onStatus={onStatus} />
    );
  if (scene === 'sql')
    return <SqlFileScene connectionId={connectionId} engine={engine} onClose={onClose} onStatus={onStatus} />;
  if (scene === 'backup') return <BackupScene connectionId={connectionId} onClose={onClose} onStatus={onStatus} />;
  if (scene === 'restore') return <RestoreScene connectionId={connectionId} onClose={onClose} onStatus={onStatus} />;

  const groups: { title: string; cards: Card[] }[] = [
    {
      title: 'Take out',
      cards: [
        {
          title: 'Rows',
          text: 'What you see now, filters included',
          icon: 'tray',
          onPick: onOpenExport && (() => onOpenExport('rows')),
        },
        {
          title: 'A table',
          text: 'One whole table',
          icon: 'table',
          onPick: onOpenExport && (() => onOpenExport('table')),
        },
        {
          title: 'A bundle',
          text: 'Several tables together',
          icon: 'box',
          onPick: onOpenExport && (() => onOpenExport('bundle')),
        },
      ],
    },
    {
      title: 'Bring in',
      cards: [
        { title: 'CSV file', text: 'Map columns and preview', icon: 'upload', onPick: () => setScene('csv') },
        { title: 'SQL file', text: 'Run a script', icon: 'code', onPick: () => setScene('sql') },
      ],
    },
    {
      title: 'Keep safe',
      cards: [
        { title: 'Backup', text: 'A full copy of this database', icon: 'shield', onPick: () => setScene('backup') },
        { title: 'Restore', text: 'Bring a backup back', icon: 'refresh', onPick: () => setScene('restore') },
      ],
    },
  ];
  return (
    <FormDialog
      title="Files"
      subtitle="Bring data in, take it out, or keep a safe copy."
      icon="folder"
      width="44rem"
      onClose={onClose}
      footer={
        <Button kind="ghost" onClick={onClose}>
          Close
        </Button>
      }
    >
      <div className="flex flex-col gap-5 pb-2">
        {groups.map((group) => (
          <section key={group.title} aria-label={group.title}>
            <h3 className="mb-2 text-xs font-semibold uppercase tracking-wide text-mute">{group.title}</h3>
            <div className="grid grid-cols-2 gap-3 md:grid-cols-3">
              {group.cards.map((card) => (
                <HubCard key={card.title} card={card} />
              ))}
            </div>
          </section>
        ))}
      </div>
    </FormDialog>
  );
}
