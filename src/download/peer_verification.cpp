/*
 * Decides whether an established Schannel connection ends at the named host. The peer's
 * certificate is read from the security context and a chain is built from it. That chain must pass
 * two checks in turn: its own error status, then the SSL policy, which also compares the host
 * name. A step that fails makes the answer false.
 */
#include "peer_verification.h"

#include <windows.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>
#include <wininet.h>

namespace {

// Revocation is best effort: a revoked certificate fails, an unknown or
// unreachable revocation status passes.
const DWORD tolerableChainErrors = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;

PCCERT_CHAIN_CONTEXT buildServerChain(PCCERT_CONTEXT certificate) {
  LPSTR serverAuthentication[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA parameters = {};
  parameters.cbSize = sizeof parameters;
  parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
  parameters.RequestedUsage.Usage.rgpszUsageIdentifier = serverAuthentication;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // The certificate's own store is passed along because it holds the intermediates the server
  // sent.
  if (!CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &parameters,
                               CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT, nullptr, &chain)) {
    return nullptr;
  }
  return chain;
}

// Wine's SSL policy passes a chain that ends in an untrusted root
// (CERT_TRUST_IS_PARTIAL_CHAIN) and ignores the revocation flags, so the
// chain's own status is checked here as well.
bool chainIsTrusted(PCCERT_CHAIN_CONTEXT chain) {
  // A status of 0x01000040 (revocation unknown and offline) masks to 0 and passes; an untrusted
  // root's 0x20 stays and fails.
  return (chain->TrustStatus.dwErrorStatus & ~tolerableChainErrors) == 0;
}

bool policyAccepts(PCCERT_CHAIN_CONTEXT chain, const std::string& host) {
  std::wstring serverName(host.begin(), host.end());
  HTTPSPolicyCallbackData sslPolicy = {};
  sslPolicy.cbStruct = sizeof sslPolicy;
  sslPolicy.dwAuthType = AUTHTYPE_SERVER;
  // chainIsTrusted has already judged revocation; without this flag an unreachable revocation
  // server would fail the chain here.
  sslPolicy.fdwChecks = SECURITY_FLAG_IGNORE_REVOCATION;
  sslPolicy.pwszServerName = serverName.data();
  CERT_CHAIN_POLICY_PARA parameters = {};
  parameters.cbSize = sizeof parameters;
  parameters.pvExtraPolicyPara = &sslPolicy;
  CERT_CHAIN_POLICY_STATUS status = {};
  status.cbSize = sizeof status;
  // The return value tells only that the policy could be evaluated; the verdict is in dwError.
  return CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &parameters, &status) && status.dwError == 0;
}

}  // namespace

bool isTrustedServer(void* securityContext, const std::string& host) {
  if (host.empty()) return false;
  PCCERT_CONTEXT certificate = nullptr;
  SECURITY_STATUS queried =
      QueryContextAttributesA(static_cast<CtxtHandle*>(securityContext), SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate);
  if (queried != SEC_E_OK || !certificate) return false;
  PCCERT_CHAIN_CONTEXT chain = buildServerChain(certificate);
  bool trusted = chain && chainIsTrusted(chain) && policyAccepts(chain, host);
  // Schannel and the chain engine both hand out references the caller must release, whatever the
  // verdict.
  if (chain) CertFreeCertificateChain(chain);
  CertFreeCertificateContext(certificate);
  return trusted;
}
