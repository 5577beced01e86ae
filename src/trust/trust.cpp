#include "trust.h"

#include <windows.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>
#include <wininet.h>

#include <algorithm>
#include <string>
#include <vector>

#include "certificate_screen.h"
#include "chain_rules.h"
#include "host_name_match.h"
#include "name_constraints.h"
#include "server_chain.h"
#include "text.h"

namespace {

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

bool everyCertificateIsWellFormed(const std::vector<PCCERT_CONTEXT>& certificates) {
  return std::all_of(certificates.begin(), certificates.end(), certificateIsWellFormed);
}

// The chain from the server's certificate to the anchor.
bool chainFollowsRules(const std::vector<PCCERT_CONTEXT>& certificates) {
  return !certificates.empty() && !isCaCertificate(certificates[0]) && everyCertificateIsWellFormed(certificates) &&
         signaturesAndKeysAreStrong(certificates) && everyKeyUsageAllowsServers(certificates) &&
         chainNamesAreAllowed(certificates) && !anyCertificateIsRevoked(certificates);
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

// The certificates as they came, each after its length: equal texts are
// byte-identical certificates in the same order.
std::string encodedCertificates(PCCERT_CONTEXT leaf, HCERTSTORE others) {
  std::string text;
  auto add = [&text](PCCERT_CONTEXT certificate) {
    text += std::to_string(certificate->cbCertEncoded) + ":";
    text.append(reinterpret_cast<const char*>(certificate->pbCertEncoded), certificate->cbCertEncoded);
  };
  add(leaf);
  if (!others) return text;
  for (PCCERT_CONTEXT other = nullptr; (other = CertEnumCertificatesInStore(others, other));) add(other);
  return text;
}

}  // namespace

bool isTrustedChain(PCCERT_CONTEXT leaf, HCERTSTORE intermediates, const std::string& host, HCERTCHAINENGINE engine) {
  if (host.empty()) return false;
  // Nothing a server sent reaches the chain engine before this check.
  if (!certificateIsWellFormed(leaf) || !storeIsWellFormed(intermediates)) return false;
  const ServerChain chain(leaf, intermediates, engine);
  // The SSL policy would repeat an engine error that the program overruled;
  // the host, the key usage and the chain then rest on the program's own checks.
  return chain.trusted() && hostMatchesCertificateNames(host, namesOf(leaf)) && chainFollowsRules(chain.certificates()) &&
         (chain.overruled() || policyAccepts(chain.context(), host));
}

TrustVerdicts::TrustVerdicts(HCERTCHAINENGINE engine) : engine(engine) {}

bool TrustVerdicts::isTrustedServer(void* securityContext, const std::string& host) {
  if (host.empty()) return false;
  PCCERT_CONTEXT certificate = nullptr;
  SECURITY_STATUS queried =
      QueryContextAttributesA(static_cast<CtxtHandle*>(securityContext), SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate);
  if (queried != SEC_E_OK || !certificate) return false;
  // The certificate's store holds the others the server sent.
  const bool trusted = isTrustedChain(certificate, certificate->hCertStore, host);
  CertFreeCertificateContext(certificate);
  return trusted;
}

bool TrustVerdicts::isTrustedChain(PCCERT_CONTEXT leaf, HCERTSTORE intermediates, const std::string& host) {
  const TrustedChain presented{host, encodedCertificates(leaf, intermediates)};
  for (const TrustedChain& earlier : trusted) {
    if (earlier.host == presented.host && earlier.certificates == presented.certificates) return true;
  }
  ++builds;
  if (!::isTrustedChain(leaf, intermediates, host, engine)) return false;
  trusted.push_back(presented);
  return true;
}
