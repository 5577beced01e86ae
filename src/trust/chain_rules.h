#pragma once
// Rules the program checks itself on every certificate of a server's chain,
// because Wine's chain engine leaves them out (Windows' engine also checks
// most of them; a second look does no harm there).

#include <windows.h>
#include <wincrypt.h>

#include <vector>

// The certificate's extension oid decoded as structType, to be freed with
// LocalFree; null when the certificate has none or it is malformed.
void* decodedExtension(PCCERT_CONTEXT certificate, const char* oid, LPCSTR structType);

// The chain's elements, and their certificates, from the server's own to the trust anchor.
std::vector<PCERT_CHAIN_ELEMENT> elementsOf(PCCERT_CHAIN_CONTEXT chain);
std::vector<PCCERT_CONTEXT> certificatesOf(PCCERT_CHAIN_CONTEXT chain);

// Every certificate but the anchor is signed with SHA-256 or stronger (RSA
// PKCS#1 v1.5, RSA-PSS, ECDSA), and every one, the anchor too, holds an RSA
// key of 2048 bits or more or an elliptic-curve key of 256 bits or more.
bool signaturesAndKeysAreStrong(const std::vector<PCCERT_CONTEXT>& certificates);

// Every certificate that limits its key's purposes allows server authentication.
bool everyKeyUsageAllowsServers(const std::vector<PCCERT_CONTEXT>& certificates);

// A certificate below the anchor is listed in a revocation list, published
// at its distribution point and signed by its issuer. An unreachable or
// unusable list proves nothing, so it is not a revocation. Wine 8 caches a
// revoked certificate's status as good: from the second chain built for it
// on, even in a new process, its chain shows no revocation at all.
bool anyCertificateIsRevoked(const std::vector<PCCERT_CONTEXT>& certificates);
