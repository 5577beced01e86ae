#pragma once
// ECDSA certificate signatures checked with bcrypt. Wine 8's crypt32 refuses
// a valid signature whose r or s is shorter than the curve's size (about one
// signature in 128), so a valid ECDSA chain can fail there; this check pads
// both numbers as the signature format asks and verifies again.

#include <windows.h>
#include <wincrypt.h>

// Whether subject is signed with ECDSA (SHA-256, -384 or -512).
bool isEcdsaSigned(PCCERT_CONTEXT subject);

// Whether the key is on P-256, P-384 or P-521, the curves checked here.
bool isOnNamedCurve(const CERT_PUBLIC_KEY_INFO& key);

// Whether issuer's P-256, P-384 or P-521 key made subject's ECDSA signature.
bool ecdsaSignatureIsValid(PCCERT_CONTEXT subject, PCCERT_CONTEXT issuer);
