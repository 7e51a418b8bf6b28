// Loading one "/cer" URL and getting the JSONP line's message out of it.
//
// In a page the URL is loaded as a script that calls a function named by the
// command; in Node (no DOM) it is fetched and the single line
// `name({message:"HEX"});` is read with a regular expression, never run.
// Both resolve with { callback, message } and reject with a QalError.

import {
  LocalAccessError, ReplyFormatError, ServiceUnavailableError, TimeoutError,
} from './errors.js';

const NAMESPACE = '__qalJsonp';
const DEFAULT_CALLBACK = 'callback';
const LINE = /^([A-Za-z_$][\w$]*(?:\.[A-Za-z_$][\w$]*)*)\(\{message:"([0-9A-Fa-f]*)"\}\);$/;
const PERMISSION_NAMES = ['loopback-network', 'local-network-access'];
let sequence = 0;

function randomTag() {
  const bytes = new Uint8Array(6);
  globalThis.crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(36).padStart(2, '0')).join('');
}

/**
 * A callback path unique to one call, also across client objects and copies
 * of this module in one page: "__qalJsonp.c<n>_<random>" (letters, digits
 * and "_" only, well under the service's limit of 128 bytes).
 */
export function newCallbackPath() {
  sequence += 1;
  return `${NAMESPACE}.c${sequence}_${randomTag()}`;
}

/** Parses a reply body: the single JSONP line; null when it is not one. */
export function parseJsonpLine(body) {
  const m = LINE.exec(body);
  return m ? { callback: m[1], message: m[2] } : null;
}

/**
 * The browser's permission for pages to reach loopback addresses, under the
 * name that this browser knows: { name, state } or null where the browser
 * exposes no such permission.
 */
export async function localAccessPermission() {
  const permissions = globalThis.navigator?.permissions;
  if (!permissions?.query) return null;
  for (const name of PERMISSION_NAMES) {
    try {
      const status = await permissions.query({ name });
      return { name, state: status.state };
    } catch {
      // not a permission name this browser knows; try the next one
    }
  }
  return null;
}

function pageIsLoopback() {
  const host = globalThis.location?.hostname ?? '';
  return host === 'localhost' || host === '[::1]' || host === '::1' || /^127\./.test(host);
}

// Why a load failed or stalled: a permission the browser withholds, else
// `fallback`. `before` is the permission as it stood before the load.
async function explainFailure(url, fallback, before) {
  const permission = await localAccessPermission().catch(() => null);
  if (!permission) return fallback;
  const denial = new LocalAccessError(permission.name, permission.state, url);
  // A denial that came with this very load is the browser blocking it (it
  // does so before sending), whatever the page's host name says: a page under
  // a loopback name may still be public to the browser.
  if (permission.state === 'denied' && before?.state !== 'denied') return denial;
  // Otherwise the permission does not govern pages of this machine.
  if (pageIsLoopback()) return fallback;
  if (permission.state === 'denied') return denial;
  if (permission.state === 'prompt' && fallback instanceof TimeoutError) return denial;
  return fallback;
}

function namespace() {
  const g = globalThis;
  if (!g[NAMESPACE]) {
    Object.defineProperty(g, NAMESPACE, { value: {}, configurable: true });
  }
  const ns = g[NAMESPACE];
  if (!ns.$scripts) Object.defineProperty(ns, '$scripts', { value: new Map() });
  return ns;
}

// Replies the service sends to its default name "callback" (a command that it
// could not read never names ours) reach the call whose script is running.
// Installed only when the page has no "callback" of its own.
function installDefaultCatcher(ns) {
  if (globalThis[DEFAULT_CALLBACK] !== undefined) return;
  globalThis[DEFAULT_CALLBACK] = function qalDefaultCallback(arg) {
    const deliver = ns.$scripts.get(globalThis.document?.currentScript);
    if (deliver) deliver(DEFAULT_CALLBACK, arg);
  };
}

/** Loads `url` as a script whose line calls `path`; bounded by `timeoutMs`. */
export async function loadByScript(url, path, timeoutMs) {
  // Read first, so that a denial the load itself brings about can be told
  // from one the user made before.
  const before = await localAccessPermission().catch(() => null);
  const ns = namespace();
  installDefaultCatcher(ns);
  const member = path.slice(NAMESPACE.length + 1);
  const script = document.createElement('script');
  return new Promise((resolve, reject) => {
    let done = false;
    let timer;
    const finish = (settle, value, replyMayFollow = false) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      // A reply arriving after a time-out finds a function that only removes itself.
      if (replyMayFollow) ns[member] = () => { delete ns[member]; };
      else delete ns[member];
      ns.$scripts.delete(script);
      script.remove();
      settle(value);
    };
    const deliver = (callback, arg) => {
      const message = arg?.message;
      if (typeof message !== 'string') {
        finish(reject, new ReplyFormatError('the reply line carries no message', { url }));
      } else {
        finish(resolve, { callback, message });
      }
    };
    ns[member] = (arg) => deliver(path, arg);
    ns.$scripts.set(script, deliver);
    script.onerror = () => {
      explainFailure(url, new ServiceUnavailableError(url), before).then((e) => finish(reject, e));
    };
    // Runs after the script: when no callback of ours ran, the reply went elsewhere.
    script.onload = () => finish(reject, new ReplyFormatError(
      'the reply did not reach this client (the page defines its own "callback"?)', { url }));
    timer = setTimeout(() => {
      explainFailure(url, new TimeoutError(timeoutMs, url), before).then((e) => finish(reject, e, true));
    }, timeoutMs);
    script.async = true;
    // The service serves only the pages it knows, by the origin in the
    // Referer: send the origin (never the path) even where the page's own
    // policy is "no-referrer".
    script.referrerPolicy = 'origin';
    script.src = url;
    (document.head || document.documentElement).appendChild(script);
  });
}

/** Fetches `url` and reads its JSONP line without running it; bounded by `timeoutMs`. */
export async function loadByFetch(url, path, timeoutMs) {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), timeoutMs);
  let body;
  try {
    const response = await fetch(url, { signal: abort.signal });
    body = await response.text();
  } catch (e) {
    if (abort.signal.aborted) throw new TimeoutError(timeoutMs, url);
    throw new ServiceUnavailableError(url, { cause: e });
  } finally {
    clearTimeout(timer);
  }
  const line = parseJsonpLine(body);
  if (!line) throw new ReplyFormatError('the reply is not a JSONP line', { url, body: body.slice(0, 200) });
  if (line.callback !== path && line.callback !== DEFAULT_CALLBACK) {
    throw new ReplyFormatError(`the reply calls "${line.callback}", not this call's function`, { url });
  }
  return line;
}

/** The loader for this environment: a script in a page, fetch() elsewhere. */
export function defaultLoader() {
  return typeof document !== 'undefined' && typeof document.createElement === 'function'
    ? loadByScript : loadByFetch;
}
