// Asks Windows whether it trusts a file's Authenticode signature, as the
// shell does before it runs a downloaded program: WinVerifyTrust with the
// generic verification action, no user interface, no revocation lookups.
// Prints the result code and its name; exits 0 when the signature is trusted.
#include <windows.h>
#include <softpub.h>
#include <wintrust.h>

#include <cstdio>
#include <string>

namespace {

const char* nameOf(LONG result) {
  switch (static_cast<HRESULT>(result)) {
    case S_OK: return "trusted";
    case TRUST_E_NOSIGNATURE: return "TRUST_E_NOSIGNATURE";
    case TRUST_E_BAD_DIGEST: return "TRUST_E_BAD_DIGEST";
    case CERT_E_UNTRUSTEDROOT: return "CERT_E_UNTRUSTEDROOT";
    case CERT_E_CHAINING: return "CERT_E_CHAINING";
    case CERT_E_EXPIRED: return "CERT_E_EXPIRED";
    case CERT_E_WRONG_USAGE: return "CERT_E_WRONG_USAGE";
    case TRUST_E_SUBJECT_NOT_TRUSTED: return "TRUST_E_SUBJECT_NOT_TRUSTED";
    case TRUST_E_EXPLICIT_DISTRUST: return "TRUST_E_EXPLICIT_DISTRUST";
    case CRYPT_E_SECURITY_SETTINGS: return "CRYPT_E_SECURITY_SETTINGS";
    default: return "other";
  }
}

LONG verify(const std::wstring& path) {
  WINTRUST_FILE_INFO file = {};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = path.c_str();
  WINTRUST_DATA data = {};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: verify_trust FILE\n");
    return 2;
  }
  const LONG result = verify(argv[1]);
  std::printf("0x%08lX %s\n", static_cast<unsigned long>(result), nameOf(result));
  return result == 0 ? 0 : 1;
}
