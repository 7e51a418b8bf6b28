// Loopback helpers for the tests: a port nothing listens on, and a listener
// that accepts connections and never answers.
import { createServer } from 'node:net';

/** A loopback port that was free a moment ago (bound, read back, closed). */
export async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

/** A listener on 127.0.0.1 that never replies: { url, close() }. */
export async function silentServer() {
  const sockets = new Set();
  const server = createServer((s) => sockets.add(s));
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((resolve) => { sockets.forEach((s) => s.destroy()); server.close(resolve); }),
  };
}
