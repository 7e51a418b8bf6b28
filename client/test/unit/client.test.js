// The client object against a stand-in of the service on a loopback port:
// the commands it sends, the replies it reads, and the errors it reports.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';

import {
  QalClient, Status, statusOf, latin1, utf8, QalError, ChannelError, ReplyFormatError,
} from '../../src/index.js';
import { startStandin, keyReply } from '../support/standin-service.js';
import { freePort, silentServer } from '../support/net.js';

const utf8Latin1 = (s) => latin1(new TextEncoder().encode(s));
const GBK_LABEL = '\xc7\xa9\xc3\xfb'; // "签名" in GBK, one char per byte
const CUSTOM = 'a1'.repeat(3336);

const commands = {
  usbkey: () => keyReply({
    VER: 'vudo2017', errcode: '0',
    devices: [{ issuer: 'QAL', label: GBK_LABEL, manufacturer: 'HSIC', serialnumber: 'S1' }],
  }),
  getcer: (c) => keyReply({ VER: 'vudo2017', cerdata: `cert-of-${c.sserial}`, errcode: '0' }),
  getsig: (c) => (c.pincode === '1234'
    ? keyReply({ VER: 'vudo2017', errcode: '0', pinrtry: '10', signdst: `sig-of-${c.signsrc}` })
    : keyReply({ VER: 'vudo2017', errcode: '0x0a000024', pinrtry: '9', signdst: '' })),
  verify: () => keyReply({ VER: 'vudo2017', errcode: '0x0a000025', pinrtry: '0' }),
  customstr: () => CUSTOM,
};

let standin;
before(async () => { standin = await startStandin({ commands, delay: (u) => (u.search.length % 7) * 5 }); });
after(() => standin.close());
const client = () => new QalClient({ baseUrl: standin.url, timeout: 5000 });

test('usbkey: the reply as parsed JSON, errcode as text and number, device texts also as bytes', async () => {
  const reply = await client().usbkey();
  assert.equal(reply.VER, 'vudo2017');
  assert.equal(reply.errcode, '0');
  assert.equal(reply.status, Status.OK);
  assert.equal(reply.devices[0].serialnumber, 'S1');
  assert.ok(reply.devices[0].label.includes('\ufffd'), 'GBK bytes are not UTF-8');
  assert.deepEqual(reply.raw.devices[0].label, Uint8Array.of(0xc7, 0xa9, 0xc3, 0xfb));
  assert.deepEqual(Object.keys(reply).sort(), ['VER', 'devices', 'errcode', 'status']);
});

test('commands carry string members and a callback name the service accepts', async () => {
  standin.requests.length = 0;
  await client().getsig({ manufacturer: 'HSIC', serial: 'S1', text: 'text', pin: '1234' });
  await client().verify({ manufacturer: 'HSIC', serial: 'S1', pin: '0000' });
  await client().getcer({ manufacturer: 'HSIC', serial: 'S1' });
  const [sig, ver, cer] = standin.requests.map((r) => r.command);
  assert.deepEqual(Object.keys(sig), ['funname', 'manufac', 'sserial', 'pincode', 'signsrc', 'calback']);
  assert.deepEqual(Object.keys(ver), ['funname', 'manufac', 'sserial', 'pincode', 'calback']);
  assert.deepEqual(Object.keys(cer), ['funname', 'manufac', 'sserial', 'calback']);
  for (const { command, callback } of standin.requests) {
    assert.equal(callback, command.calback, 'the stand-in took the name, as the service would');
    assert.match(command.calback, /^[A-Za-z_$][\w$]*(\.[A-Za-z_$][\w$]*)*$/);
    assert.ok(command.calback.length <= 128);
  }
  assert.equal(new Set(standin.requests.map((r) => r.command.calback)).size, 3);
});

test('named fields reach their members whatever their order; the positional form sends the same', async () => {
  standin.requests.length = 0;
  await client().getsig({ pin: '1234', text: 'the text', serial: 'S1', manufacturer: 'HSIC' });
  await client().getsig('HSIC', 'S1', 'the text', '1234');
  await client().verify({ pin: '0000', serial: 'S2', manufacturer: 'SMartKey' });
  await client().verify('SMartKey', 'S2', '0000');
  await client().getcer({ serial: 'S3', manufacturer: 'HSIC' });
  await client().getcer('HSIC', 'S3');
  const sent = standin.requests.map(({ command: { calback, ...members } }) => members);
  assert.deepEqual(sent[0], { funname: 'getsig', manufac: 'HSIC', sserial: 'S1', pincode: '1234', signsrc: 'the text' });
  assert.deepEqual(sent[2], { funname: 'verify', manufac: 'SMartKey', sserial: 'S2', pincode: '0000' });
  assert.deepEqual(sent[4], { funname: 'getcer', manufac: 'HSIC', sserial: 'S3' });
  for (const i of [0, 2, 4]) assert.deepEqual(sent[i + 1], sent[i]);
});

test('a misnamed, missing or mistyped field is refused before anything is sent', () => {
  const cases = [
    [(c) => c.getsig({ manufacturer: 'HSIC', serial: 'S1', txt: 'x', pin: '1' }), /getsig: unknown field "txt"/],
    [(c) => c.getsig({ manufacturer: 'HSIC', serial: 'S1', text: 'x' }), /getsig: "pin" must be/],
    [(c) => c.verify({ manufacturer: 'HSIC', serial: 'S1', pin: 1234 }), /verify: "pin" must be/],
    [(c) => c.getcer({ manufacturer: 'HSIC' }), /getcer: "serial" must be/],
    [(c) => c.getsig('HSIC', 'S1', 'text'), /getsig: "pin" must be/],
  ];
  const loader = () => assert.fail('nothing may be sent');
  for (const [call, message] of cases) {
    assert.throws(() => call(new QalClient({ loader })), (e) => e instanceof TypeError && message.test(e.message));
  }
});

test('getsig sends the text as its UTF-8 bytes; byte values (GBK) go as they stand', async () => {
  standin.requests.length = 0;
  const reply = await client().getsig({ manufacturer: 'HSIC', serial: 'S1', text: '签名 "q" \\ \n', pin: '1234' });
  assert.equal(standin.requests[0].command.signsrc, utf8Latin1('签名 "q" \\ \n'));
  assert.equal(reply.signdst, `sig-of-签名 "q" \\ \n`);
  assert.deepEqual(reply.raw.signdst, new TextEncoder().encode('sig-of-签名 "q" \\ \n'));
  const gbkSerial = Uint8Array.of(0xc7, 0xa9, 0x22, 0x5c);
  await client().getcer({ manufacturer: 'HSIC', serial: gbkSerial });
  assert.equal(standin.requests[1].command.sserial, latin1(gbkSerial));
});

test('key replies with a failure code resolve; the page reads errcode, status and pinrtry', async () => {
  const cases = [
    [() => client().getsig({ manufacturer: 'HSIC', serial: 'S1', text: 'x', pin: 'bad' }), '0x0a000024', Status.PIN_INCORRECT, '9'],
    [() => client().verify({ manufacturer: 'HSIC', serial: 'S1', pin: 'x' }), '0x0a000025', Status.PIN_LOCKED, '0'],
  ];
  for (const [call, errcode, status, pinrtry] of cases) {
    const reply = await call();
    assert.deepEqual([reply.errcode, reply.status, reply.pinrtry], [errcode, status, pinrtry]);
  }
});

test('a vendor library that timed out or crashed is named by the reply\'s code', async (t) => {
  const cases = [['0x0b000002', Status.KEY_TIMEOUT, 'EKEYTIMEOUT'], ['0x0b000003', Status.KEY_CRASHED, 'EKEYCRASHED'],
    ['0x0b000001', Status.KEY_NOT_FOUND, undefined]];
  for (const [errcode, status, code] of cases) {
    const s = await startStandin({ commands: { getcer: () => keyReply({ VER: 'vudo2017', errcode }) } });
    t.after(s.close);
    const reply = await new QalClient({ baseUrl: s.url }).getcer({ manufacturer: 'HSIC', serial: 'S1' });
    assert.deepEqual([reply.status, reply.code], [status, code], errcode);
    assert.deepEqual(Object.keys(reply).sort(), ['VER', 'errcode', 'status']);
  }
});

test('customstr resolves to the fixed text', async () => {
  assert.equal(await client().customstr(), CUSTOM);
});

test('calls in flight at once each get their own reply', async () => {
  const serials = Array.from({ length: 12 }, (_, i) => `SER${i}${'x'.repeat(i)}`);
  const replies = await Promise.all(serials.map((s) => client().getcer({ manufacturer: 'HSIC', serial: s })));
  assert.deepEqual(replies.map((r) => r.cerdata), serials.map((s) => `cert-of-${s}`));
});

test('statusOf reads the errcode texts', () => {
  const cases = [['0', 0], ['0x0a000024', 0x0a000024], ['0x0B000001', 0x0b000001], ['', NaN], ['12', NaN], [undefined, NaN]];
  for (const [text, value] of cases) assert.ok(Object.is(statusOf(text), value), `"${text}"`);
});

const CLOCKS = 'the reply of the key service cannot be deciphered: the clocks of this computer and of the service disagree';

test('rejections say why there is no reply, each in its own words', async (t) => {
  const cases = [
    ['service not running', async () => ({ baseUrl: `http://127.0.0.1:${await freePort()}` }), 'ESERVICE', 'ServiceUnavailableError',
      /^the key service does not answer at http:\/\/127\.0\.0\.1:\d+\/cer\?data=[0-9A-F]+: is it running\?$/],
    ['no reply in time', async () => {
      const silent = await silentServer();
      t.after(silent.close);
      return { baseUrl: silent.url, timeout: 300 };
    }, 'ETIMEOUT', 'TimeoutError', 'no reply from the key service within 300 ms'],
    ...[
      ['reply under an unrelated window', { replyNow: () => new Date(2026, 2, 5, 8, 25) }, 'ECHANNEL', 'ChannelError', CLOCKS],
      ['"unknown command"', { commands: {} }, 'EUNKNOWNCOMMAND', 'CommandRefusedError',
        'the service does not know the command ("unknown command")'],
      ['"catch an exception"', { commands: { usbkey: () => 'catch an exception' } }, 'EEXCEPTION', 'CommandRefusedError',
        'the service failed while running the command ("catch an exception")'],
      ['"origin not allowed"', { commands: { usbkey: () => 'origin not allowed' } }, 'EORIGIN', 'OriginNotAllowedError',
        /^the key service does not serve this page: add the page's origin to \[security\] origins in the service's config\.ini$/],
      ['"user not allowed"', { commands: { usbkey: () => 'user not allowed' } }, 'EUSER', 'UserNotAllowedError',
        /^the key service serves only programs of the user it runs as, .*\[security\] sameuser in the service's config\.ini\)$/],
      ['not a JSONP line', { respond: () => 'alert(1)' }, 'EREPLY', 'ReplyFormatError', 'the reply is not a JSONP line'],
      ['a line calling another function', { respond: () => 'other({message:"00"});' }, 'EREPLY', 'ReplyFormatError',
        /^the reply calls "other", not this call's function$/],
      ['a key command answered with no reply of its kind', { commands: { usbkey: () => 'abcdef0123456789abcdef' } }, 'ECHANNEL', 'ChannelError', CLOCKS],
      ['a key command answered with JSON without errcode', { commands: { usbkey: () => '{"VER":"vudo2017"}' } }, 'ECHANNEL', 'ChannelError', CLOCKS],
    ].map(([name, standinOptions, code, type, message]) => [name, async () => {
      const s = await startStandin(standinOptions);
      t.after(s.close);
      return { baseUrl: s.url };
    }, code, type, message]),
  ];
  for (const [name, setup, code, type, message] of cases) {
    await t.test(name, async () => {
      const c = new QalClient({ timeout: 5000, ...(await setup()) });
      await assert.rejects(c.usbkey(), (e) => {
        assert.ok(e instanceof Error);
        assert.equal(e.code, code);
        assert.equal(e.name, type);
        if (typeof message === 'string') assert.equal(e.message, message);
        else assert.match(e.message, message);
        if (code === 'ECHANNEL') assert.match(e.enciphered, /^[0-9A-F]+$/, 'the reply text travels as a detail');
        return true;
      });
    });
  }
});

test('details never replace an error\'s own code, name and message', () => {
  const details = { message: 'A1B2', code: 'EOTHER', name: 'Other', stack: 'none', url: 'http://x' };
  const cases = [
    [new QalError('ETEST', 'its own text', details), 'ETEST', 'QalError', 'its own text'],
    [new ChannelError(details), 'ECHANNEL', 'ChannelError', CLOCKS],
    [new ReplyFormatError('bad line', details), 'EREPLY', 'ReplyFormatError', 'bad line'],
  ];
  for (const [error, code, name, message] of cases) {
    assert.deepEqual([error.code, error.name, error.message], [code, name, message]);
    assert.equal(error.url, 'http://x', 'other details are kept');
    assert.notEqual(error.stack, 'none');
  }
});

test('a page the service does not serve is told which setting allows it', async (t) => {
  const s = await startStandin({ commands: { customstr: () => 'origin not allowed' } });
  t.after(s.close);
  await assert.rejects(new QalClient({ baseUrl: s.url }).customstr(), (e) => {
    assert.equal(e.code, 'EORIGIN');
    assert.match(e.message, /\[security\] origins in the service's config\.ini/);
    return true;
  });
  assert.equal(s.requests.length, 1, 'a refusal is not sent again under another key');
});

// The ASCII digits 0/1, 2/3, 4/5, 6/7 and 8/9 differ only in the bit that DES
// ignores, so neighbouring windows may share a DES key: these times are
// chosen so that the keys in play really differ.
const at = (h, m) => () => new Date(2026, 11, 22, h, m);

test('at a window edge: replies under the previous or next window are read', async (t) => {
  // [this page's clock, the service's clock for its reply]
  const cases = [[at(16, 25), at(16, 15)], [at(16, 15), at(16, 25)]];
  for (const [now, replyNow] of cases) {
    const s = await startStandin({ commands, now, replyNow });
    t.after(s.close);
    const reply = await new QalClient({ baseUrl: s.url, now }).getcer({ manufacturer: 'HSIC', serial: 'S1' });
    assert.equal(reply.cerdata, 'cert-of-S1', `page ${now()} reply ${replyNow()}`);
  }
});

test('a command the service cannot decipher is sent once more under the previous key', async (t) => {
  const s = await startStandin({ commands, now: at(16, 15) });
  t.after(s.close);
  // This page's clock has passed a window edge that the service's has not.
  const reply = await new QalClient({ baseUrl: s.url, now: at(16, 25) }).getcer({ manufacturer: 'HSIC', serial: 'S1' });
  assert.equal(reply.cerdata, 'cert-of-S1');
  assert.equal(s.requests.length, 2);
  assert.ok(s.requests[0].undecipherable);

  // Three windows ahead: the reply cannot be read either.
  s.requests.length = 0;
  await assert.rejects(new QalClient({ baseUrl: s.url, now: at(16, 45) }).usbkey(), { code: 'ECHANNEL' });
  assert.equal(s.requests.length, 1);
});

test('"unknown stream" under both keys is reported as such', async (t) => {
  // The service reads commands by a clock far from this page's but answers by this page's.
  const s = await startStandin({ commands, now: at(3, 5), replyNow: at(16, 25) });
  t.after(s.close);
  await assert.rejects(new QalClient({ baseUrl: s.url, now: at(16, 25) }).usbkey(), { code: 'EUNKNOWNSTREAM' });
  assert.equal(s.requests.length, 2);
  assert.ok(s.requests.every((r) => r.undecipherable));
});

test('the deciphered reply is read as UTF-8 for display', async (t) => {
  const s = await startStandin({
    commands: { getcer: () => keyReply({ VER: 'vudo2017', cerdata: utf8Latin1('证书'), errcode: '0' }) },
  });
  t.after(s.close);
  const reply = await new QalClient({ baseUrl: s.url }).getcer({ manufacturer: 'HSIC', serial: 'S1' });
  assert.equal(reply.cerdata, '证书');
  assert.equal(utf8(reply.raw.cerdata), '证书');
});
