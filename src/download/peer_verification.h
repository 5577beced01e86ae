#pragma once
// Checks the server's certificate against the Windows certificate store.
// Wine's Schannel accepts any certificate, so the download cannot leave
// this to the TLS layer; and Wine's chain engine and SSL policy are laxer
// than Windows', so the host name, the strength of the chain, its key usage
// and revocation are checked here too.

#include <string>

// securityContext is the Schannel CtxtHandle of an established connection.
bool isTrustedServer(void* securityContext, const std::string& host);
