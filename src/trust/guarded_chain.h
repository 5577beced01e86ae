#pragma once
// CertGetCertificateChain behind a structured-exception guard: a fault inside
// the chain engine (Wine's crypt32 has crashed on certificates a server
// sent) fails the call instead of ending the process.

#include <windows.h>
#include <wincrypt.h>

#ifdef __cplusplus
extern "C" {
#endif

// As CertGetCertificateChain; on a fault inside it, returns FALSE with
// *faulted set, and *chain is left null (whatever the engine held is lost).
BOOL guardedCertGetCertificateChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT certificate, HCERTSTORE additionalStore,
                                    PCERT_CHAIN_PARA parameters, DWORD flags, PCCERT_CHAIN_CONTEXT* chain,
                                    BOOL* faulted);

#ifdef __cplusplus
}
#endif
