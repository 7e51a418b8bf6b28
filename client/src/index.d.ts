// Types of the page client of the local key service (qal-client).

/** A text sent to the service: a JS string goes as its UTF-8 bytes, a Uint8Array as it is. */
export type Text = string | Uint8Array;

/** A key as a page names it: the manufacturer and serial number that usbkey() listed. */
export interface KeyName {
  manufacturer: Text;
  serial: Text;
}

export interface SignFields extends KeyName {
  /** The bytes to sign. */
  text: Text;
  /** The user PIN; '' for the service's default PIN. */
  pin: Text;
}

export interface VerifyFields extends KeyName {
  pin: Text;
}

/** One key that usbkey() lists. */
export interface DeviceInfo {
  issuer: string;
  label: string;
  manufacturer: string;
  serialnumber: string;
}

/** The members every key command's reply has. */
export interface KeyReplyBase {
  VER: string;
  /** "0" or "0x" and eight hex digits. */
  errcode: string;
  /** The numeric errcode: compare with Status. */
  status: number;
  /** The same reply with every string as its bytes (non-enumerable). */
  readonly raw: RawReply<this>;
}

/** A reply with its strings as bytes. */
export type RawReply<T> = {
  [K in keyof T as K extends 'status' | 'raw' ? never : K]: T[K] extends string
    ? Uint8Array
    : T[K] extends readonly (infer E)[] | null
      ? { [P in keyof E]: Uint8Array }[] | null
      : T[K];
};

export interface DeviceListReply extends KeyReplyBase {
  /** The keys plugged in; null when there is none. */
  devices: DeviceInfo[] | null;
}

export interface CertificateReply extends KeyReplyBase {
  /** Base64 of the signing certificate's DER bytes. */
  cerdata: string;
}

export interface SignatureReply extends KeyReplyBase {
  /** Base64 of the 70-byte signature form 30 44 1A 20 r 1A 20 s. */
  signdst: string;
  /** The PIN attempts left, as text. */
  pinrtry: string;
}

export interface VerifyReply extends KeyReplyBase {
  pinrtry: string;
}

/** The deciphered reply of send(). */
export interface Reply {
  text: string;
  bytes: Uint8Array;
  json?: Record<string, unknown>;
}

/** The JSONP line a loader resolves with. */
export interface JsonpLine {
  callback: string;
  message: string;
}

/**
 * How one "/cer" URL is loaded: resolves with the reply line's callback name
 * and message, rejects with a QalError (ServiceUnavailableError,
 * TimeoutError, ...). `callback` is the dotted function path the reply is to
 * call; `timeoutMs` bounds the load.
 */
export type Loader = (url: string, callback: string, timeoutMs: number) => Promise<JsonpLine>;

export interface ClientOptions {
  /** Where the service listens; default "http://127.0.0.1:9123". */
  baseUrl?: string;
  /** Milliseconds to wait for one reply; default 35000. */
  timeout?: number;
  /** How a URL is loaded; default a script in a page, fetch() in Node. */
  loader?: Loader;
  /** The local clock the channel keys come from; default () => new Date(). */
  now?: () => Date;
}

export declare const DEFAULT_BASE_URL: 'http://127.0.0.1:9123';
export declare const DEFAULT_TIMEOUT_MS: 35000;

export declare const Status: Readonly<{
  OK: 0;
  FAIL: 0x0a000001;
  PIN_INCORRECT: 0x0a000024;
  PIN_LOCKED: 0x0a000025;
  KEY_NOT_FOUND: 0x0b000001;
}>;

/** The numeric form of an errcode text; NaN for anything else. */
export declare function statusOf(errcode: string): number;

export declare class QalClient {
  constructor(options?: ClientOptions);
  readonly baseUrl: string;
  timeout: number;
  loader: Loader;
  now: () => Date;

  usbkey(): Promise<DeviceListReply>;
  getcer(key: KeyName): Promise<CertificateReply>;
  /** @deprecated the positional form; pass { manufacturer, serial }. */
  getcer(manufacturer: Text, serial: Text): Promise<CertificateReply>;
  getsig(fields: SignFields): Promise<SignatureReply>;
  /** @deprecated the positional form; pass { manufacturer, serial, text, pin }. */
  getsig(manufacturer: Text, serial: Text, text: Text, pin: Text): Promise<SignatureReply>;
  verify(fields: VerifyFields): Promise<VerifyReply>;
  /** @deprecated the positional form; pass { manufacturer, serial, pin }. */
  verify(manufacturer: Text, serial: Text, pin: Text): Promise<VerifyReply>;
  customstr(): Promise<string>;
  send(members: Record<string, Text>): Promise<Reply>;
}

export declare function channelKeyOf(date?: Date): string;
export declare function channelKeys(date?: Date): [current: string, previous: string, next: string];
export declare function encipherText(plain: Text, key: string): string;
export declare function decipherText(transport: string, key: string): Uint8Array;

export declare function hexEncode(bytes: Uint8Array): string;
export declare function hexDecode(text: string): Uint8Array;

export declare function toBytes(value: Text): Uint8Array;
export declare function utf8(bytes: Uint8Array): string;
export declare function latin1(bytes: Uint8Array): string;
export declare function bytesOfLatin1(text: string): Uint8Array;
export declare function base64ToBytes(text: string): Uint8Array;
export declare function bytesToBase64(bytes: Uint8Array): string;

export declare function encodeCommand(members: Record<string, Text>): Uint8Array;

export declare function localAccessPermission(): Promise<{ name: string; state: PermissionState } | null>;
export declare function parseJsonpLine(body: string): JsonpLine | null;

export { parseSignature, signatureToDer } from './signature.js';

/** The codes behind the errors; docs/client.md tells what each means. */
export type ErrorCode =
  | 'ESERVICE'
  | 'EACCESS'
  | 'ETIMEOUT'
  | 'ECHANNEL'
  | 'EREPLY'
  | 'EORIGIN'
  | 'EUNKNOWNSTREAM'
  | 'EUNKNOWNCOMMAND'
  | 'EEXCEPTION'
  | 'EUSER'
  | 'EKEYTIMEOUT'
  | 'EKEYCRASHED';

export declare class QalError extends Error {
  constructor(code: ErrorCode, message: string, details?: Record<string, unknown>);
  readonly code: ErrorCode;
  url?: string;
  cause?: unknown;
  [detail: string]: unknown;
}
export declare class ServiceUnavailableError extends QalError {
  constructor(url: string, details?: Record<string, unknown>);
  readonly code: 'ESERVICE';
  url: string;
}
export declare class LocalAccessError extends QalError {
  constructor(permission: string, state: PermissionState, url: string);
  readonly code: 'EACCESS';
  permission: string;
  state: PermissionState;
  url: string;
}
export declare class TimeoutError extends QalError {
  constructor(ms: number, url: string);
  readonly code: 'ETIMEOUT';
  timeout: number;
  url: string;
}
export declare class ChannelError extends QalError {
  constructor(details?: Record<string, unknown>);
  readonly code: 'ECHANNEL';
  enciphered?: string;
}
export declare class ReplyFormatError extends QalError {
  constructor(message: string, details?: Record<string, unknown>);
  readonly code: 'EREPLY';
  body?: string;
}
export declare class CommandRefusedError extends QalError {
  constructor(reply: 'unknown stream' | 'unknown command' | 'catch an exception');
  readonly code: 'EUNKNOWNSTREAM' | 'EUNKNOWNCOMMAND' | 'EEXCEPTION';
  reply: string;
  static isRefusal(text: string): boolean;
}
export declare class OriginNotAllowedError extends QalError {
  constructor(origin?: string, details?: Record<string, unknown>);
  readonly code: 'EORIGIN';
  origin?: string;
}
