// The package's declarations, as a TypeScript page sees them: a strict
// consumer compiles (its marked misuses failing), an unmarked misuse does not.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const root = fileURLToPath(new URL('../..', import.meta.url));
const tsc = path.join(root, 'node_modules', 'typescript', 'bin', 'tsc');

// tsc --strict --noEmit on one file, resolving 'qal-client' through the
// package's own exports, in each module resolution a page project uses.
function compile(file, moduleResolution) {
  const dir = mkdtempSync(path.join(tmpdir(), 'qal-types-'));
  try {
    const config = {
      compilerOptions: {
        strict: true, noEmit: true, target: 'es2022', lib: ['es2022', 'dom'],
        module: moduleResolution === 'bundler' ? 'esnext' : 'nodenext', moduleResolution,
        types: [], skipLibCheck: false,
      },
      files: [path.join(root, 'test', 'types', file)],
    };
    writeFileSync(path.join(dir, 'tsconfig.json'), JSON.stringify(config));
    // The package resolves itself by name from inside its own folder.
    const run = spawnSync(process.execPath, [tsc, '-p', path.join(dir, 'tsconfig.json')], { cwd: root, encoding: 'utf8' });
    return { status: run.status, output: run.stdout + run.stderr };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

for (const resolution of ['bundler', 'nodenext']) {
  test(`a strict consumer compiles, its marked misuses failing (${resolution})`, () => {
    const { status, output } = compile('consumer.ts', resolution);
    assert.equal(status, 0, output);
  });

  test(`an unmarked misuse fails to compile (${resolution})`, () => {
    const { status, output } = compile('misuse.ts', resolution);
    assert.notEqual(status, 0);
    assert.match(output, /misuse\.ts\(4,[0-9]+\): error TS2345: .*'pin'/s);
  });
}
