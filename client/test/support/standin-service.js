// A stand-in for the key service that speaks its wire format on a loopback
// port: GET /cer?data=<transport text>, the command deciphered under the
// current or previous window's key, one JSONP line back, enciphered under the
// current window's key. What each command answers is up to the test.
import { createServer } from 'node:http';

import { channelKeys, decipherText, encipherText } from '../../src/channel.js';
import { bytesOfLatin1, latin1 } from '../../src/bytes.js';

const SAFE_CALLBACK = /^[A-Za-z_$][\w$]*(\.[A-Za-z_$][\w$]*)*$/;

/**
 * Starts a stand-in on 127.0.0.1 (port 0 unless given).
 * options.commands: { funname: (command, request) => reply text }, where
 *   command holds the members as latin1 strings (one char per byte).
 * options.respond(request): when it returns a string, that string is the
 *   whole reply body; `null` leaves the connection unanswered.
 * options.now(): the stand-in's local clock (default: the real one);
 *   options.replyNow(): the clock its replies are enciphered by (default now).
 * Returns { url, port, requests, close() }; requests lists every command seen
 * ({ command, key, callback }), or { undecipherable: true }.
 */
export async function startStandin(options = {}) {
  const requests = [];
  const hanging = new Set();
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    res.setHeader('Content-Type', 'text/html; charset=UTF-8');
    res.setHeader('Server', 'qalserver');
    res.setHeader('Connection', 'close');
    res.setHeader('Cache-Control', 'no-store');
    if (options.respond) {
      const body = options.respond(url);
      if (body === null) { hanging.add(res); return; }
      if (body !== undefined) { res.end(body); return; }
    }
    if (url.pathname.toLowerCase() !== '/cer') { res.end(); return; }
    const { text, callback } = dispatch(url.searchParams.get('data') ?? '', options, requests);
    const replyKey = channelKeys((options.replyNow ?? options.now ?? realNow)())[0];
    const delay = options.delay ? options.delay(url) : 0;
    setTimeout(() => res.end(`${callback}({message:"${encipherText(bytesOfLatin1(text), replyKey)}"});`), delay);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    port,
    url: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise((resolve) => {
      for (const res of hanging) res.destroy();
      server.closeAllConnections?.();
      server.close(resolve);
    }),
  };
}

const realNow = () => new Date();

function dispatch(data, options, requests) {
  let callback = 'callback';
  if (!data) return { text: 'unknown stream', callback };
  const [current, previous] = channelKeys((options.now ?? realNow)());
  let key = current;
  let plain = latin1(decipherText(data, current));
  if (plain[0] !== '{') {
    key = previous;
    plain = latin1(decipherText(data, previous));
  }
  if (plain[0] !== '{') {
    requests.push({ undecipherable: true });
    return { text: 'unknown stream', callback };
  }
  let command;
  try {
    command = JSON.parse(plain);
  } catch {
    return { text: 'unknown command', callback };
  }
  if (command.calback && SAFE_CALLBACK.test(command.calback) && command.calback.length <= 128) {
    callback = command.calback;
  }
  requests.push({ command, key, callback });
  const handler = options.commands?.[String(command.funname).toLowerCase()];
  return { text: handler ? handler(command) : 'unknown command', callback };
}

/** The indented JSON reply of a key command, members in byte order of their keys. */
export function keyReply(members) {
  const sorted = Object.keys(members).sort();
  const lines = sorted.map((k) => `   "${k}" : ${members[k] === null ? 'null' : JSON.stringify(members[k])}`);
  return `{\n${lines.join(',\n')}\n}\n`;
}
