// A tiny static file server for the demo: serves the client folder (so the
// page can import ../src/*.js) on 127.0.0.1. Run: node demo/serve.js [port]
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = fileURLToPath(new URL('..', import.meta.url));
const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.pem': 'text/plain; charset=utf-8',
  '.svg': 'image/svg+xml',
};
// Browsers ask for /favicon.ico on their own; the demo's icon answers it.
const ALIASES = { '/favicon.ico': '/demo/favicon.svg' };

/**
 * Starts serving `root` on `host`:`port` (0: any free port); resolves { url, close() }.
 * With `service`, "/" redirects to the demo page set up for that service URL.
 */
export async function startStatic({ root = ROOT, port = 0, service = null, host = '127.0.0.1' } = {}) {
  const server = createServer(async (req, res) => {
    const asked = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    const path = ALIASES[asked] ?? asked;
    if (path === '/' && service !== null) {
      res.writeHead(302, { Location: `/demo/?service=${encodeURIComponent(service)}` }).end();
      return;
    }
    const file = normalize(join(root, path.endsWith('/') ? `${path}index.html` : path));
    if (!file.startsWith(normalize(root + sep)) || req.method !== 'GET') {
      res.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(port, host, resolve));
  return {
    url: `http://${host}:${server.address().port}`,
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}

// node demo/serve.js [PORT] [--service URL]: PORT 0 takes a free port; with
// --service, "/" opens the demo page for that service. Prints the page's URL.
function parseArgs(argv) {
  const options = { port: 8080, service: null };
  for (let i = 0; i < argv.length; i += 1) {
    if (argv[i] === '--service') options.service = argv[++i] ?? null;
    else options.port = Number(argv[i]);
  }
  return options;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const options = parseArgs(process.argv.slice(2));
  const { url } = await startStatic(options);
  if (options.service !== null) console.log(`demo at ${url}/`);
  else console.log(`demo at ${url}/demo/  (service URL: add ?service=http://127.0.0.1:PORT)`);
}
