// The front end's command bindings and record types (src/transport/generated/ipc.ts) are written by the
// back end's build from its command table. Run before the front end is checked or tested on its own: it
// brings them up to date in the build folder (VENNART_BUILD_DIR, else ../build), configuring one first
// when there is none.
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import process from 'node:process';
import { fileURLToPath } from 'node:url';

const frontend = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const root = resolve(frontend, '..');
const build = resolve(process.env.VENNART_BUILD_DIR ?? resolve(root, 'build'));

function run(command, args) {
  const done = spawnSync(command, args, { stdio: 'inherit' });
  if (done.status !== 0) {
    process.stderr.write(`The command bindings could not be written: ${command} ${args.join(' ')} failed.\n`);
    process.exit(1);
  }
}

if (!existsSync(resolve(build, 'CMakeCache.txt'))) run('cmake', ['-S', root, '-B', build, '-G', 'Ninja']);
run('cmake', ['--build', build, '--target', 'ipc_bindings']);
