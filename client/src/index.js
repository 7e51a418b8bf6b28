// The page-side client of the local key service.
export {
  QalClient, Status, StatusCode, statusOf, DEFAULT_BASE_URL, DEFAULT_TIMEOUT_MS,
} from './client.js';
export { channelKeyOf, channelKeys, encipherText, decipherText } from './channel.js';
export { hexEncode, hexDecode } from './hex.js';
export {
  toBytes, utf8, latin1, bytesOfLatin1, base64ToBytes, bytesToBase64,
} from './bytes.js';
export { encodeCommand } from './command.js';
export { localAccessPermission, parseJsonpLine } from './jsonp.js';
export { parseSignature, signatureToDer } from './signature.js';
export {
  QalError, ServiceUnavailableError, LocalAccessError, TimeoutError, ChannelError,
  ReplyFormatError, CommandRefusedError, OriginNotAllowedError, UserNotAllowedError,
} from './errors.js';
