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

// securityContext is the Schannel CtxtHandle of an established connection.
bool isTrustedServer(void* securityContext, const std::string& host);

// The same decision for a certificate and the store of the other
// certificates that came with it (the intermediates; may be null), its chain
// built by engine (null: the default engine).
bool isTrustedChain(PCCERT_CONTEXT leaf, HCERTSTORE intermediates, const std::string& host, HCERTCHAINENGINE engine);
