// Types of the signature helpers (qal-client/signature).

/** r and s, 64 upper-case hex digits each, of the service's 70-byte signature form. */
export declare function parseSignature(signature: string | Uint8Array): { r: string; s: string };

/** The DER ECDSA-Sig-Value of r and s (hex texts of at most 32 bytes each). */
export declare function signatureToDer(r: string, s: string): Uint8Array;
