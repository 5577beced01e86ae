#pragma once
// Checks the server's certificate against the Windows certificate store.
// Wine's Schannel accepts any certificate, so the download cannot leave
// this to the TLS layer.

#include <string>

// securityContext is the Schannel CtxtHandle of an established connection.
bool isTrustedServer(void* securityContext, const std::string& host);
