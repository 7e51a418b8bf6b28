// A page's TypeScript, compiled with --strict against the package's own
// declarations: what a page writes compiles, and each misuse below, under an
// expect-error marker, must fail (a marker over code that compiles fails the run).

import {
  QalClient, QalError, Status, TimeoutError, ServiceUnavailableError, type DeviceInfo, type Loader,
} from 'qal-client';
import { parseCertificate, type Certificate } from 'qal-client/x509';
import { parseSignature, signatureToDer } from 'qal-client/signature';

const loader: Loader = async (url, callback, timeoutMs) => ({ callback, message: url.slice(0, timeoutMs) });

export async function page(pin: string): Promise<string> {
  const qal = new QalClient({ baseUrl: 'http://127.0.0.1:9123', timeout: 5000, loader });
  try {
    const { devices } = await qal.usbkey();
    const first: DeviceInfo | undefined = devices?.[0];
    if (!first) return 'no key';
    const key = { manufacturer: first.manufacturer, serial: first.serialnumber };
    const cert: Certificate = parseCertificate((await qal.getcer(key)).cerdata);
    const sig = await qal.getsig({ ...key, text: new TextEncoder().encode('text'), pin });
    if (sig.status === Status.PIN_INCORRECT) return `attempts left: ${sig.pinrtry}`;
    const label: Uint8Array | undefined = (await qal.usbkey()).raw.devices?.[0]?.label;
    const { r, s } = parseSignature(sig.signdst);
    return `${cert.subject.text} ${signatureToDer(r, s).length} ${label?.length ?? 0}`;
  } catch (e) {
    if (e instanceof ServiceUnavailableError || e instanceof TimeoutError) return `offer the installer (${e.code})`;
    if (e instanceof QalError && e.code === 'EORIGIN') return e.message;
    throw e;
  }
}

export async function misuses(qal: QalClient): Promise<void> {
  // @ts-expect-error the PIN is missing
  await qal.getsig({ manufacturer: 'HSIC', serial: 'SN1', text: 'x' });
  // @ts-expect-error a field of another name
  await qal.verify({ manufacturer: 'HSIC', serial: 'SN1', pincode: '1' });
  // @ts-expect-error a number where a text goes
  await qal.getcer({ manufacturer: 'HSIC', serial: 1234 });
  // @ts-expect-error devices may be null
  (await qal.usbkey()).devices.length;
  // @ts-expect-error no such option
  new QalClient({ port: 9123 });
  // @ts-expect-error no such error code
  if (new QalError('ENOPE', 'x').code === 'ESERVICE') return;
  // @ts-expect-error a certificate is read from bytes or base64 text
  parseCertificate(42);
}
