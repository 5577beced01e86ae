// The chain parameters' strong-signature fields; before any header includes wincrypt.h.
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
#include "trust.h"

#include <windows.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>
#include <wininet.h>

#include <string>
#include <vector>

#include "chain_rules.h"
#include "host_name_match.h"
#include "text.h"

namespace {

// Revocation is best effort: a revoked certificate fails, an unknown or
// unreachable revocation status passes.
const DWORD tolerableChainErrors = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;

PCCERT_CHAIN_CONTEXT buildServerChain(PCCERT_CONTEXT certificate, HCERTSTORE intermediates, HCERTCHAINENGINE engine) {
  LPSTR serverAuthentication[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  // SHA-256 or stronger, RSA keys of 2048 bits or more, EC keys of 256 or
  // more. Wine 8 takes these fields and ignores them (a SHA-1 leaf builds a
  // clean chain), so chainFollowsRules checks the same itself.
  CERT_STRONG_SIGN_PARA strongSigning = {};
  strongSigning.cbSize = sizeof strongSigning;
  strongSigning.dwInfoChoice = CERT_STRONG_SIGN_OID_INFO_CHOICE;
  strongSigning.pszOID = const_cast<LPSTR>(szOID_CERT_STRONG_SIGN_OS_1);
  CERT_CHAIN_PARA parameters = {};
  parameters.cbSize = sizeof parameters;
  parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
  parameters.RequestedUsage.Usage.rgpszUsageIdentifier = serverAuthentication;
  parameters.pStrongSignPara = &strongSigning;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!CertGetCertificateChain(engine, certificate, nullptr, intermediates, &parameters,
                               CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT, nullptr, &chain)) {
    return nullptr;
  }
  return chain;
}

// Wine's SSL policy passes a chain that ends in an untrusted root
// (CERT_TRUST_IS_PARTIAL_CHAIN) and ignores the revocation flags, so the
// chain's own status is checked here as well.
bool chainIsTrusted(PCCERT_CHAIN_CONTEXT chain) {
  return (chain->TrustStatus.dwErrorStatus & ~tolerableChainErrors) == 0;
}

// A DNS name is ASCII without spaces; anything else is left out rather than
// cut to bytes that could spell another name.
bool isDnsText(const std::string& name) { return isPrintableAscii(name) && name.find_first_of(" ?") == std::string::npos; }

CertificateNames namesOf(PCCERT_CONTEXT certificate) {
  CertificateNames names;
  auto* entries =
      static_cast<CERT_ALT_NAME_INFO*>(decodedExtension(certificate, szOID_SUBJECT_ALT_NAME2, X509_ALTERNATE_NAME));
  if (!entries) return names;
  for (DWORD i = 0; i < entries->cAltEntry; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = entries->rgAltEntry[i];
    if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME) {
      const std::string name = narrowAscii(entry.pwszDNSName);
      if (isDnsText(name)) names.dnsNames.push_back(name);
    } else if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS) {
      names.ipAddresses.push_back(std::string(reinterpret_cast<const char*>(entry.IPAddress.pbData), entry.IPAddress.cbData));
    }
  }
  LocalFree(entries);
  return names;
}

bool chainFollowsRules(PCCERT_CHAIN_CONTEXT chain) {
  std::vector<PCCERT_CONTEXT> certificates = certificatesOf(chain);
  return signaturesAndKeysAreStrong(certificates) && everyKeyUsageAllowsServers(certificates) &&
         !anyCertificateIsRevoked(certificates);
}

bool policyAccepts(PCCERT_CHAIN_CONTEXT chain, const std::string& host) {
  std::wstring serverName(host.begin(), host.end());
  HTTPSPolicyCallbackData sslPolicy = {};
  sslPolicy.cbStruct = sizeof sslPolicy;
  sslPolicy.dwAuthType = AUTHTYPE_SERVER;
  sslPolicy.fdwChecks = SECURITY_FLAG_IGNORE_REVOCATION;
  sslPolicy.pwszServerName = serverName.data();
  CERT_CHAIN_POLICY_PARA parameters = {};
  parameters.cbSize = sizeof parameters;
  parameters.pvExtraPolicyPara = &sslPolicy;
  CERT_CHAIN_POLICY_STATUS status = {};
  status.cbSize = sizeof status;
  return CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &parameters, &status) && status.dwError == 0;
}

}  // namespace

bool isTrustedChain(PCCERT_CONTEXT leaf, HCERTSTORE intermediates, const std::string& host, HCERTCHAINENGINE engine) {
  if (host.empty()) return false;
  PCCERT_CHAIN_CONTEXT chain = buildServerChain(leaf, intermediates, engine);
  const bool trusted = chain && chainIsTrusted(chain) && hostMatchesCertificateNames(host, namesOf(leaf)) &&
                       chainFollowsRules(chain) && policyAccepts(chain, host);
  if (chain) CertFreeCertificateChain(chain);
  return trusted;
}

bool isTrustedServer(void* securityContext, const std::string& host) {
  if (host.empty()) return false;
  PCCERT_CONTEXT certificate = nullptr;
  SECURITY_STATUS queried =
      QueryContextAttributesA(static_cast<CtxtHandle*>(securityContext), SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate);
  if (queried != SEC_E_OK || !certificate) return false;
  // The certificate's store holds the others the server sent.
  const bool trusted = isTrustedChain(certificate, certificate->hCertStore, host, nullptr);
  CertFreeCertificateContext(certificate);
  return trusted;
}
