#include <windows.h>

#include <cstdlib>
#include <optional>

#include "install_folder.h"
#include "main_window.h"
#include "uninstall.h"
#include "uninstall_mode.h"

int main(int argc, char** argv) {
  if (const std::optional<int> exitCode = runUninstallMode(argc, argv)) return *exitCode;
  installScope = InstallScope::MARLOWVANE_INSTALL_SCOPE;
  downloader = new Downloader();
  HWND window = createMainWindow(GetModuleHandleA(nullptr));
  if (!window) exit(1);
  setWindowIcon(window, 32, 32, iconPixels);
  ShowWindow(window, SW_SHOWNORMAL);

  MSG message = {};
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    handleMessage(window, message);
  }
  return 0;
}
