// The client object against a stand-in of the service on a loopback port:
// the commands it sends, the replies it reads, and the errors it reports.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';

import { QalClient, Status, statusOf, latin1, utf8 } from '../../src/index.js';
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
  await client().getsig('HSIC', 'S1', 'text', '1234');
  await client().verify('HSIC', 'S1', '0000');
  await client().getcer('HSIC', 'S1');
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

test('getsig sends the text as its UTF-8 bytes; byte values (GBK) go as they stand', async () => {
  standin.requests.length = 0;
  const reply = await client().getsig('HSIC', 'S1', '签名 "q" \\ \n', '1234');
  assert.equal(standin.requests[0].command.signsrc, utf8Latin1('签名 "q" \\ \n'));
  assert.equal(reply.signdst, `sig-of-签名 "q" \\ \n`);
  assert.deepEqual(reply.raw.signdst, new TextEncoder().encode('sig-of-签名 "q" \\ \n'));
  const gbkSerial = Uint8Array.of(0xc7, 0xa9, 0x22, 0x5c);
  await client().getcer('HSIC', gbkSerial);
  assert.equal(standin.requests[1].command.sserial, latin1(gbkSerial));
});

test('key replies with a failure code resolve; the page reads errcode, status and pinrtry', async () => {
  const cases = [
    [() => client().getsig('HSIC', 'S1', 'x', 'bad'), '0x0a000024', Status.PIN_INCORRECT, '9'],
    [() => client().verify('HSIC', 'S1', 'x'), '0x0a000025', Status.PIN_LOCKED, '0'],
  ];
  for (const [call, errcode, status, pinrtry] of cases) {
    const reply = await call();
    assert.deepEqual([reply.errcode, reply.status, reply.pinrtry], [errcode, status, pinrtry]);
  }
});

test('customstr resolves to the fixed text', async () => {
  assert.equal(await client().customstr(), CUSTOM);
});

test('calls in flight at once each get their own reply', async () => {
  const serials = Array.from({ length: 12 }, (_, i) => `SER${i}${'x'.repeat(i)}`);
  const replies = await Promise.all(serials.map((s) => client().getcer('HSIC', s)));
  assert.deepEqual(replies.map((r) => r.cerdata), serials.map((s) => `cert-of-${s}`));
});

test('statusOf reads the errcode texts', () => {
  const cases = [['0', 0], ['0x0a000024', 0x0a000024], ['0x0B000001', 0x0b000001], ['', NaN], ['12', NaN], [undefined, NaN]];
  for (const [text, value] of cases) assert.ok(Object.is(statusOf(text), value), `"${text}"`);
});

test('rejections say why there is no reply', async (t) => {
  const cases = [
    ['service not running', async () => ({ baseUrl: `http://127.0.0.1:${await freePort()}` }), 'ESERVICE', 'ServiceUnavailableError'],
    ['no reply in time', async () => {
      const silent = await silentServer();
      t.after(silent.close);
      return { baseUrl: silent.url, timeout: 300 };
    }, 'ETIMEOUT', 'TimeoutError'],
    ...[
      ['reply under an unrelated window', { replyNow: () => new Date(2026, 2, 5, 8, 25) }, 'ECHANNEL', 'ChannelError'],
      ['"unknown command"', { commands: {} }, 'EUNKNOWNCOMMAND', 'CommandRefusedError'],
      ['"catch an exception"', { commands: { usbkey: () => 'catch an exception' } }, 'EEXCEPTION', 'CommandRefusedError'],
      ['not a JSONP line', { respond: () => 'alert(1)' }, 'EREPLY', 'ReplyFormatError'],
      ['a line calling another function', { respond: () => 'other({message:"00"});' }, 'EREPLY', 'ReplyFormatError'],
      ['a key command answered with no reply of its kind', { commands: { usbkey: () => 'abcdef0123456789abcdef' } }, 'ECHANNEL', 'ChannelError'],
      ['a key command answered with JSON without errcode', { commands: { usbkey: () => '{"VER":"vudo2017"}' } }, 'ECHANNEL', 'ChannelError'],
    ].map(([name, standinOptions, code, type]) => [name, async () => {
      const s = await startStandin(standinOptions);
      t.after(s.close);
      return { baseUrl: s.url };
    }, code, type]),
  ];
  for (const [name, setup, code, type] of cases) {
    await t.test(name, async () => {
      const c = new QalClient({ timeout: 5000, ...(await setup()) });
      await assert.rejects(c.usbkey(), (e) => {
        assert.equal(e.code, code);
        assert.equal(e.name, type);
        assert.ok(e instanceof Error && e.message.length > 0);
        return true;
      });
    });
  }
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
    const reply = await new QalClient({ baseUrl: s.url, now }).getcer('HSIC', 'S1');
    assert.equal(reply.cerdata, 'cert-of-S1', `page ${now()} reply ${replyNow()}`);
  }
});

test('a command the service cannot decipher is sent once more under the previous key', async (t) => {
  const s = await startStandin({ commands, now: at(16, 15) });
  t.after(s.close);
  // This page's clock has passed a window edge that the service's has not.
  const reply = await new QalClient({ baseUrl: s.url, now: at(16, 25) }).getcer('HSIC', 'S1');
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
  const reply = await new QalClient({ baseUrl: s.url }).getcer('HSIC', 'S1');
  assert.equal(reply.cerdata, '证书');
  assert.equal(utf8(reply.raw.cerdata), '证书');
});
