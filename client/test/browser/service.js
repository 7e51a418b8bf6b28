// The real key service for the browser tests: qalservice in console mode
// with a software token, in a temporary folder of its own, on a loopback port
// that it picks itself (port 0 in config.ini; it names the port it bound on
// standard error); stopped with SIGTERM (SIGKILL only if it outlives 10 s).
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const STOP_GRACE_MS = 10000;
const START_LIMIT_MS = 15000;

function accepts(port) {
  return new Promise((resolve) => {
    const socket = connect({ host: '127.0.0.1', port });
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Starts <binDir>/qalservice /console with the software token library of
 * <binDir>. tokens: [{ serial, pin, retries? }] created first.
 * Resolves { url, port, dir, store, softtoken(...args), stop(), log() }.
 */
export async function startService(binDir, tokens) {
  const dir = mkdtempSync(join(tmpdir(), 'qal-service-'));
  const store = join(dir, 'tokens');
  const env = { ...process.env, QAL_SOFTTOKEN_DIR: store };
  const softtoken = (...args) => execFileSync(join(binDir, 'qal-softtoken'), ['--store', store, ...args],
    { env, encoding: 'utf8', timeout: 30000 });
  for (const { serial, pin, retries } of tokens) {
    softtoken('init', '--serial', serial, '--pin', pin, ...(retries ? ['--retries', String(retries)] : []));
  }

  // config.ini is read from beside the executable, so the executable is copied here.
  const exe = join(dir, 'qalservice');
  copyFileSync(join(binDir, 'qalservice'), exe);
  writeFileSync(join(dir, 'config.ini'),
    `[setting]\nport=0\nhost=127.0.0.1\n[libraries]\nSKF_APP=${join(binDir, 'libqalsofttoken.so')}\n`);

  let output = '';
  const child = spawn(exe, ['/console'], { cwd: dir, env, stdio: ['ignore', 'pipe', 'pipe'] });
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  let running = true;
  exited.then(() => { running = false; });
  const killOnExit = () => child.kill('SIGKILL');
  process.once('exit', killOnExit);

  const stop = async () => {
    if (running) {
      child.kill('SIGTERM');
      const outcome = await Promise.race([exited.then(() => 'exited'), sleep(STOP_GRACE_MS)]);
      if (outcome !== 'exited') {
        child.kill('SIGKILL');
        await exited;
      }
    }
    process.removeListener('exit', killOnExit);
    return output;
  };

  const listeningPort = () => Number(/listening on 127\.0\.0\.1:(\d+)\n/.exec(output)?.[1] ?? 0);
  const deadline = Date.now() + START_LIMIT_MS;
  let port = 0;
  while (!(port = listeningPort()) || !(await accepts(port))) {
    if (!running || Date.now() > deadline) {
      await stop();
      rmSync(dir, { recursive: true, force: true });
      throw new Error(`qalservice did not start listening:\n${output}`);
    }
    await sleep(100);
  }
  return {
    url: `http://127.0.0.1:${port}`,
    port,
    dir,
    store,
    softtoken,
    stop,
    isRunning: () => running,
    log: () => output,
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}
