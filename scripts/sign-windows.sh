#!/usr/bin/env bash
# Signs Windows programs, DLLs and installers with Authenticode (osslsigncode,
# SHA-256), each file replaced by its signed form.
#   QAL_SIGN_PFX       the PKCS#12 file with the code-signing certificate, its
#                      key and the certificates of its chain (required)
#   QAL_SIGN_PASSWORD  the PKCS#12 file's password (may be empty)
#   QAL_SIGN_TSA       an RFC 3161 time-stamping server's URL (optional): with
#                      it, a signature stays valid after the certificate expires
# The password reaches osslsigncode through a file descriptor, never on its
# command line. scripts/package-windows.sh calls this for the files before
# they go into the MSIs, and for the MSIs once they are complete.
# Usage: bash scripts/sign-windows.sh FILE...
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
(($#)) || { echo "usage: sign-windows.sh FILE..." >&2; exit 2; }
[[ -n "${QAL_SIGN_PFX:-}" ]] || { echo "sign-windows: QAL_SIGN_PFX names no PKCS#12 file" >&2; exit 2; }
[[ -r "$QAL_SIGN_PFX" ]] || { echo "sign-windows: cannot read $QAL_SIGN_PFX" >&2; exit 1; }
bash "$root/scripts/setup.sh" "$root/scripts/packages-msi.txt" >/dev/null

timestamp=()
[[ -z "${QAL_SIGN_TSA:-}" ]] || timestamp=(-ts "$QAL_SIGN_TSA")
for file in "$@"; do
  [[ -f "$file" ]] || { echo "sign-windows: no file $file" >&2; exit 1; }
  signed=$file.signing
  rm -f "$signed"
  if ! osslsigncode sign -pkcs12 "$QAL_SIGN_PFX" -readpass <(printf '%s' "${QAL_SIGN_PASSWORD:-}") \
      -h sha256 -n qalservice "${timestamp[@]}" -in "$file" -out "$signed" >/dev/null; then
    rm -f "$signed"
    echo "sign-windows: signing $file failed" >&2
    exit 1
  fi
  mv -f "$signed" "$file"
  echo "sign-windows: signed $file"
done
