#pragma once
// Whether the program trusts a server's certificate for a host, by the
// Windows certificate store, and why not. Wine's Schannel accepts any
// certificate, so the download cannot leave this to the TLS layer; and
// Wine's chain engine and SSL policy are laxer than Windows', so the host
// name, the strength of the chain, its key usage, its name constraints, its
// structure and revocation are checked here too; and it has crashed on
// certificates a server sent, so they are checked before it sees them.

#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

struct TrustVerdict {
  bool trusted = false;
  std::string refusal;  // empty when trusted: why it was refused, a few words for a support log (e.g. "host name does not match", "chain ends at an untrusted root", "revoked", "name constraint excludes a name of the certificate")
  explicit operator bool() const { return trusted; }
};

// The decision for a certificate and the store of the other certificates
// that came with it (the intermediates; may be null), its chain built by
// engine (null: the default engine).
TrustVerdict isTrustedChain(PCCERT_CONTEXT leaf, HCERTSTORE intermediates, const std::string& host, HCERTCHAINENGINE engine);

// The verdicts of one download. A connection to a host that presents, byte
// for byte, the certificates that an earlier connection to the same host
// presented and that were trusted is trusted again without its chain being
// built: a reconnection does not pay the check twice. Other certificates,
// another host, or certificates refused before get the full check.
class TrustVerdicts {
 public:
  // Chains are built by engine (null: the default engine).
  explicit TrustVerdicts(HCERTCHAINENGINE engine);

  // securityContext is the Schannel CtxtHandle of an established connection.
  TrustVerdict isTrustedServer(void* securityContext, const std::string& host);
  TrustVerdict isTrustedChain(PCCERT_CONTEXT leaf, HCERTSTORE intermediates, const std::string& host);

  // How many times a connection got the full check.
  int chainsBuilt() const { return builds; }

 private:
  struct TrustedChain {
    std::string host;
    std::string certificates;  // encoded, in the order they came
  };

  const HCERTCHAINENGINE engine;
  std::vector<TrustedChain> trusted;
  int builds = 0;
};
