// Why a call to the service did not give a reply. Every rejection of the
// client is a QalError with a `code`; the subclasses group the causes.

// The members that say what the error is; details never replace them.
const OWN_MEMBERS = new Set(['name', 'code', 'message', 'stack']);

export class QalError extends Error {
  /**
   * @param {string} code why (ESERVICE, ETIMEOUT, ...)
   * @param {string} message the error's text
   * @param {object} [details] further members (url, reply, ...); a detail
   *   named like one of the error's own members is left out
   */
  constructor(code, message, details = {}) {
    super(message);
    for (const [name, value] of Object.entries(details)) {
      if (!OWN_MEMBERS.has(name)) this[name] = value;
    }
    this.name = new.target.name;
    this.code = code;
  }
}

/** ESERVICE: nothing answers at the base URL (the service is not running). */
export class ServiceUnavailableError extends QalError {
  constructor(url, details = {}) {
    super('ESERVICE', `the key service does not answer at ${url}: is it running?`, { url, ...details });
  }
}

/**
 * EACCESS: the browser does not let this page reach the local service. The
 * permission's name ("loopback-network" or "local-network-access", whichever
 * the browser knows) and state are in `permission` and `state`.
 */
export class LocalAccessError extends QalError {
  constructor(permission, state, url) {
    const verb = state === 'prompt' ? 'is waiting for the user to allow' : 'does not allow';
    super('EACCESS', `the browser ${verb} this page to reach the local service ` +
      `(permission "${permission}" is ${state})`, { permission, state, url });
  }
}

/** ETIMEOUT: no reply within the time-out. */
export class TimeoutError extends QalError {
  constructor(ms, url) {
    super('ETIMEOUT', `no reply from the key service within ${ms} ms`, { timeout: ms, url });
  }
}

/**
 * ECHANNEL: the reply deciphers under none of the current, previous and next
 * windows' keys (the clocks of page and service disagree by more than a window).
 * The reply's enciphered text (hexadecimal digits) is in `enciphered`.
 */
export class ChannelError extends QalError {
  constructor(details = {}) {
    super('ECHANNEL', 'the reply of the key service cannot be deciphered: ' +
      'the clocks of this computer and of the service disagree', details);
  }
}

/** EREPLY: the service answered something that is not a reply line or reply text. */
export class ReplyFormatError extends QalError {
  constructor(message, details = {}) {
    super('EREPLY', message, details);
  }
}

/**
 * EORIGIN: the service does not serve this page ("origin not allowed"): the
 * page's origin (in `origin`, where known) is not in the service's
 * [security] origins, or the page reached it under a foreign host name.
 */
export class OriginNotAllowedError extends QalError {
  constructor(origin, details = {}) {
    const page = origin ? `this page (${origin})` : 'this page';
    super('EORIGIN', `the key service does not serve ${page}: ` +
      'add the page\'s origin to [security] origins in the service\'s config.ini', { origin, ...details });
  }
}

/**
 * EUSER: the service runs commands only for programs of its own user ("user
 * not allowed"): the browser that sent the command runs as another user of
 * this computer than the service does.
 */
export class UserNotAllowedError extends QalError {
  constructor(details = {}) {
    super('EUSER', 'the key service serves only programs of the user it runs as, and this browser runs as ' +
      'another user of this computer ([security] sameuser in the service\'s config.ini)', details);
  }
}

const REFUSALS = {
  'unknown stream': ['EUNKNOWNSTREAM', 'the service could not decipher the command'],
  'unknown command': ['EUNKNOWNCOMMAND', 'the service does not know the command'],
  'catch an exception': ['EEXCEPTION', 'the service failed while running the command'],
};

/**
 * EUNKNOWNSTREAM, EUNKNOWNCOMMAND, EEXCEPTION: the service's own refusals
 * "unknown stream", "unknown command", "catch an exception" (in `reply`).
 */
export class CommandRefusedError extends QalError {
  constructor(reply) {
    const [code, text] = REFUSALS[reply];
    super(code, `${text} ("${reply}")`, { reply });
  }

  static isRefusal(text) {
    return Object.prototype.hasOwnProperty.call(REFUSALS, text);
  }
}
