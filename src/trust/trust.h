#pragma once
// Whether the program trusts a server's certificate for a host, by the
// Windows certificate store. Wine's Schannel accepts any certificate, so the
// download cannot leave this to the TLS layer; and Wine's chain engine and
// SSL policy are laxer than Windows', so the host name, the strength of the
// chain, its key usage, its name constraints, its structure and revocation
// are checked here too; and it has crashed on certificates a server sent, so
// they are checked before it sees them.

#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

// The decision for a certificate and the store of the other certificates
// that came with it (the intermediates; may be null), its chain built by
// engine (null: the default engine).
bool isTrustedChain(PCCERT_CONTEXT leaf, HCERTSTORE intermediates, const std::string& host, HCERTCHAINENGINE engine);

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
  bool isTrustedServer(void* securityContext, const std::string& host);
  bool isTrustedChain(PCCERT_CONTEXT leaf, HCERTSTORE intermediates, const std::string& host);

  // How many times the full check built a chain.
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
