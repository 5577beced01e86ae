#pragma once
// Checks made on each certificate before it reaches the chain engine, and
// on each certificate of the chain it builds. Wine's crypt32 crashes inside
// CertGetCertificateChain on a certificate whose key usage names no use,
// even when the server only sends it beside its chain: such a certificate
// must never reach it.

#include <windows.h>
#include <wincrypt.h>

// Each extension that crypt32 reads decodes; a key usage names some use; no
// extension appears twice; the issuer has a name.
bool certificateIsWellFormed(PCCERT_CONTEXT certificate);

// Every certificate of the store is well formed.
bool storeIsWellFormed(HCERTSTORE store);

// The certificate's basic constraints say it is a CA.
bool isCaCertificate(PCCERT_CONTEXT certificate);

// A CA whose key usage allows it to sign certificates, or no CA.
bool mayIssueCertificates(PCCERT_CONTEXT certificate);
