// Types of the certificate reader (qal-client/x509).

export declare class DerError extends TypeError {}

/** One DER element: content from start to end, next the offset after it. */
export interface DerElement {
  tag: number;
  start: number;
  end: number;
  next: number;
}

export interface NameAttribute {
  oid: string;
  /** A short name ("CN", "O") or the OID itself. */
  name: string;
  value: string;
}

export interface Name {
  attributes: NameAttribute[];
  /** "C=CN, O=..., CN=..." */
  text: string;
}

export interface Algorithm {
  oid: string;
  name: string;
  parameter: string | null;
}

export interface Certificate {
  version: number;
  /** Hex digits of the serial number. */
  serialNumber: string;
  signatureAlgorithm: Algorithm;
  issuer: Name;
  subject: Name;
  notBefore: Date;
  notAfter: Date;
  publicKey: {
    algorithm: string;
    curve: string | null;
    bytes: Uint8Array;
  };
}

/** Reads a certificate from its DER bytes or base64 text; throws a DerError otherwise. */
export declare function parseCertificate(input: string | Uint8Array): Certificate;

export declare function readElement(bytes: Uint8Array, offset?: number, limit?: number): DerElement;
export declare function children(bytes: Uint8Array, element: DerElement): DerElement[];
export declare function oidText(content: Uint8Array): string;
export declare function oidName(oid: string): string;
export declare function readName(bytes: Uint8Array, element: DerElement): Name;
export declare function readTime(bytes: Uint8Array, element: DerElement): Date;
