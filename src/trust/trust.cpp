#include "trust.h"

#include <windows.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>
#include <wininet.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "certificate_screen.h"
#include "chain_rules.h"
#include "host_name_match.h"
#include "name_constraints.h"
#include "server_chain.h"

namespace {

const char* const malformed = "malformed certificate";
const char* const revoked = "revoked";
// The paths tried without one of the server's certificates each: more than
// a server sends on any sound chain.
const int mostOtherPaths = 16;

TrustVerdict refused(std::string refusal) { return {false, std::move(refusal)}; }

std::string hexadecimal(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
  return text;
}

// The engine's errors that the program's own rules did not name first, the
// most telling first.
struct EngineError {
  DWORD errors;
  const char* refusal;
};
const EngineError engineErrors[] = {
    {CERT_TRUST_IS_REVOKED, revoked},
    {CERT_TRUST_IS_NOT_TIME_VALID, "certificate expired or not yet valid"},
    {CERT_TRUST_HAS_WEAK_SIGNATURE, "weak signature or key"},
    {CERT_TRUST_IS_NOT_SIGNATURE_VALID, "signature does not verify"},
    {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, "key usage does not allow servers"},
    {CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT, excludedNameRefusal},
    {CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT, unpermittedNameRefusal},
    {CERT_TRUST_INVALID_NAME_CONSTRAINTS, malformedConstraintsRefusal},
    {CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT | CERT_TRUST_HAS_NOT_DEFINED_NAME_CONSTRAINT,
     "name constraint of a type the chain engine does not compare"},
    {CERT_TRUST_INVALID_BASIC_CONSTRAINTS, "basic constraints do not allow the chain"},
};

std::string engineRefusal(DWORD errors) {
  for (const EngineError& known : engineErrors) {
    if (errors & known.errors) return known.refusal;
  }
  return errors ? "chain engine refuses the chain (" + hexadecimal(errors) + ")" : "";
}

// What the server's certificate decides alone, its names read into names.
std::string serverCertificateRefusal(PCCERT_CONTEXT leaf, const std::string& host, CertificateNames& names) {
  if (isCaCertificate(leaf)) return "server certificate is a CA";
  std::string refusal = serverNamesRefusal(leaf, names);
  if (!refusal.empty()) return refusal;
  return hostMatchesCertificateNames(host, names) ? "" : "host name does not match";
}

template <typename Rule>
bool every(const std::vector<PCCERT_CONTEXT>& certificates, Rule rule) {
  return std::all_of(certificates.begin(), certificates.end(), rule);
}

// The program's own rules for the path from the server's certificate to the anchor.
std::string rulesRefusal(const std::vector<PCCERT_CONTEXT>& certificates, const CertificateNames& names) {
  if (!every(certificates, certificateIsWellFormed)) return malformed;
  if (!every(certificates, mayIssueCertificates)) return "a CA may not sign certificates";
  if (!signaturesAndKeysAreStrong(certificates)) return "weak signature or key";
  if (!everyKeyUsageAllowsServers(certificates)) return "key usage does not allow servers";
  return chainNamesRefusal(names, certificates);
}

std::string policyRefusal(PCCERT_CHAIN_CONTEXT chain, const std::string& host) {
  std::wstring serverName(host.begin(), host.end());
  HTTPSPolicyCallbackData sslPolicy = {};
  sslPolicy.cbStruct = sizeof sslPolicy;
  sslPolicy.dwAuthType = AUTHTYPE_SERVER;
  sslPolicy.fdwChecks = SECURITY_FLAG_IGNORE_REVOCATION;
  // Wine 8's policy matches no address with the certificate's IP entries
  // (and takes an address written as a DNS name): the program's own match
  // alone judges an address, as it does on Windows.
  if (isAddressHost(host)) sslPolicy.fdwChecks |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
  sslPolicy.pwszServerName = serverName.data();
  CERT_CHAIN_POLICY_PARA parameters = {};
  parameters.cbSize = sizeof parameters;
  parameters.pvExtraPolicyPara = &sslPolicy;
  CERT_CHAIN_POLICY_STATUS status = {};
  status.cbSize = sizeof status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &parameters, &status)) {
    return "SSL policy cannot judge the chain";
  }
  return status.dwError == 0 ? "" : "SSL policy refuses the chain (" + hexadecimal(status.dwError) + ")";
}

// The engine's word that the path ends untrusted comes first; then the
// program's own rules, which name what the engine's other errors may say
// less precisely; then revocation, fetched only for a path sound otherwise.
std::string pathRefusal(const ServerChain& path, const CertificateNames& names, const std::string& host) {
  if (!path.context()) return "no chain was built";
  if (path.errors() & untrustedEnd) return "chain ends at an untrusted root";
  std::string refusal = rulesRefusal(path.certificates(), names);
  if (refusal.empty()) refusal = engineRefusal(path.errors());
  if (refusal.empty() && anyCertificateIsRevoked(path.certificates())) refusal = revoked;
  // The SSL policy would repeat an engine error that the program overruled;
  // the host, the key usage and the chain then rest on the program's own checks.
  if (refusal.empty() && !path.overruled()) refusal = policyRefusal(path.context(), host);
  return refusal;
}

HCERTSTORE storeWithout(HCERTSTORE store, PCCERT_CONTEXT left) {
  HCERTSTORE copy = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  if (!copy) return nullptr;
  for (PCCERT_CONTEXT each = CertEnumCertificatesInStore(store, nullptr); each;
       each = CertEnumCertificatesInStore(store, each)) {
    if (!CertCompareCertificate(X509_ASN_ENCODING, each->pCertInfo, left->pCertInfo)) {
      CertAddCertificateContextToStore(copy, each, CERT_STORE_ADD_ALWAYS, nullptr);
    }
  }
  return copy;
}

// Cross-signed CAs give a server's certificate several paths, of which the
// engine builds one: Wine 8 the first it finds, though it breaks a rule that
// another path keeps, and it has reported a path through a cross-signed CA
// partial where Windows goes on to another. So when that path is refused,
// the path without each one of the other certificates is built too.
bool anotherPathIsTrusted(PCCERT_CONTEXT leaf, HCERTSTORE intermediates, const CertificateNames& names,
                          const std::string& host, HCERTCHAINENGINE engine) {
  int tried = 0;
  bool trusted = false;
  PCCERT_CONTEXT left = nullptr;
  while (!trusted && tried < mostOtherPaths && (left = CertEnumCertificatesInStore(intermediates, left))) {
    if (CertCompareCertificate(X509_ASN_ENCODING, left->pCertInfo, leaf->pCertInfo)) continue;
    ++tried;
    HCERTSTORE others = storeWithout(intermediates, left);
    if (!others) continue;
    trusted = pathRefusal(ServerChain(leaf, others, engine), names, host).empty();
    CertCloseStore(others, 0);
  }
  if (left) CertFreeCertificateContext(left);
  return trusted;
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

TrustVerdict isTrustedChain(PCCERT_CONTEXT leaf, HCERTSTORE intermediates, const std::string& host, HCERTCHAINENGINE engine) {
  if (host.empty()) return refused("no host name");
  // Nothing a server sent reaches the chain engine before this check.
  if (!certificateIsWellFormed(leaf) || !storeIsWellFormed(intermediates)) return refused(malformed);
  CertificateNames names;
  std::string refusal = serverCertificateRefusal(leaf, host, names);
  if (!refusal.empty()) return refused(refusal);
  // The first path's refusal is the one told: it is the one the engine found best.
  refusal = pathRefusal(ServerChain(leaf, intermediates, engine), names, host);
  if (refusal.empty() || (intermediates && anotherPathIsTrusted(leaf, intermediates, names, host, engine))) {
    return {true, {}};
  }
  return refused(refusal);
}

TrustVerdicts::TrustVerdicts(HCERTCHAINENGINE engine) : engine(engine) {}

TrustVerdict TrustVerdicts::isTrustedServer(void* securityContext, const std::string& host) {
  PCCERT_CONTEXT certificate = nullptr;
  SECURITY_STATUS queried =
      QueryContextAttributesA(static_cast<CtxtHandle*>(securityContext), SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate);
  if (queried != SEC_E_OK || !certificate) return refused("no server certificate");
  // The certificate's store holds the others the server sent.
  TrustVerdict verdict = isTrustedChain(certificate, certificate->hCertStore, host);
  CertFreeCertificateContext(certificate);
  return verdict;
}

TrustVerdict TrustVerdicts::isTrustedChain(PCCERT_CONTEXT leaf, HCERTSTORE intermediates, const std::string& host) {
  const TrustedChain presented{host, encodedCertificates(leaf, intermediates)};
  for (const TrustedChain& earlier : trusted) {
    if (earlier.host == presented.host && earlier.certificates == presented.certificates) return {true, {}};
  }
  ++builds;
  TrustVerdict verdict = ::isTrustedChain(leaf, intermediates, host, engine);
  if (verdict) trusted.push_back(presented);
  return verdict;
}
