#!/usr/bin/env bash
# Signs Windows executables in place with Authenticode (SHA-256), when the
# publisher's certificate is configured:
#   MARLOWVANE_SIGN_PKCS12         the certificate, its chain and its key, a PKCS#12 file
#   MARLOWVANE_SIGN_PASSWORD_FILE  a file that holds only that file's password
#   MARLOWVANE_SIGN_TIMESTAMP_URL  optional: an RFC 3161 timestamp server, so that
#                                  the signature outlives the certificate
# The password never appears on a command line: osslsigncode reads it from the file.
# Prints what became of them in a line; exits non-zero when a configured signing fails.
# Usage: scripts/sign.sh EXE...
set -euo pipefail

if [ -z "${MARLOWVANE_SIGN_PKCS12:-}" ]; then
  echo "Unsigned (MARLOWVANE_SIGN_PKCS12 is not set)"
  exit 0
fi
: "${MARLOWVANE_SIGN_PASSWORD_FILE:?MARLOWVANE_SIGN_PASSWORD_FILE must name the file with the PKCS#12 password}"
for file in "$MARLOWVANE_SIGN_PKCS12" "$MARLOWVANE_SIGN_PASSWORD_FILE"; do
  [ -r "$file" ] || { echo "sign: cannot read $file" >&2; exit 1; }
done

timestamp=()
[ -n "${MARLOWVANE_SIGN_TIMESTAMP_URL:-}" ] && timestamp=(-ts "$MARLOWVANE_SIGN_TIMESTAMP_URL")
for exe in "$@"; do
  signed="$exe.signed"
  if ! osslsigncode sign -pkcs12 "$MARLOWVANE_SIGN_PKCS12" -readpass "$MARLOWVANE_SIGN_PASSWORD_FILE" \
    -h sha256 -n "Marlowvane installer" "${timestamp[@]}" -in "$exe" -out "$signed" >&2; then
    rm -f "$signed"
    echo "sign: signing $exe failed" >&2
    exit 1
  fi
  chmod --reference="$exe" "$signed"
  mv "$signed" "$exe"
done
echo "Signed${timestamp[*]:+ and timestamped}"
