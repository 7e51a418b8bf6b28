// What npm would publish: the tarball holds exactly what a page needs (the
// modules, their declarations, README, LICENSE, package.json), every module
// a packed module imports is packed too, and the package's metadata can be published.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('../..', import.meta.url));
const pkg = JSON.parse(readFileSync(new URL('../../package.json', import.meta.url), 'utf8'));

function packedFiles() {
  const out = execFileSync('npm', ['pack', '--dry-run', '--json', '--loglevel=error'], { cwd: root, encoding: 'utf8' });
  return JSON.parse(out)[0].files.map((f) => f.path).sort();
}

test('the tarball holds the modules, their declarations, README, LICENSE and nothing else', () => {
  const sources = readdirSync(new URL('../../src/', import.meta.url))
    .filter((name) => /\.(js|d\.ts)$/.test(name)).map((name) => `src/${name}`);
  const files = packedFiles();
  assert.deepEqual(files, ['LICENSE', 'README.md', 'package.json', ...sources].sort());

  const packed = new Set(files);
  for (const file of files.filter((f) => f.endsWith('.js'))) {
    const text = readFileSync(new URL(`../../${file}`, import.meta.url), 'utf8');
    for (const [, specifier] of text.matchAll(/^(?:import|export)\s[^;]*?from\s+'(\.[^']+)'/gms)) {
      assert.ok(packed.has(new URL(specifier, `file:///${file}`).pathname.slice(1)), `${file} imports ${specifier}`);
    }
  }
  for (const [name, target] of Object.entries(pkg.exports)) {
    for (const file of Object.values(target)) assert.ok(packed.has(file.replace(/^\.\//, '')), `${name}: ${file}`);
  }
});

test('the metadata can be published under the licence of the service', () => {
  assert.equal(pkg.private, undefined);
  assert.equal(pkg.license, 'MIT');
  assert.match(readFileSync(new URL('../../LICENSE', import.meta.url), 'utf8'), /^MIT License\n/);
  assert.match(readFileSync(new URL('../../../packaging/debian/copyright', import.meta.url), 'utf8'), /^License: Expat$/m);
  assert.equal(pkg.repository.type, 'git');
  assert.ok(pkg.types && pkg.exports['.'].types);
});
