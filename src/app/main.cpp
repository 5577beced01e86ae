#include <windows.h>

#include <optional>

#include "main_window.h"
#include "program_locks.h"
#include "silent_install.h"
#include "uninstall.h"
#include "uninstall_mode.h"

// The build decides which installer this is (the admin installer installs
// for the whole machine), not the token: under Wine every process is an
// administrator.
int main(int argc, char** argv) {
  const InstallScope scope = InstallScope::MARLOWVANE_INSTALL_SCOPE;
  if (const std::optional<int> exitCode = runUninstallMode(argc, argv)) return *exitCode;
  // One installer at a time: a second one hands over to the first and ends.
  const std::optional<ProgramLock> oneInstaller = takeInstallerLock();
  if (const std::optional<int> exitCode = runSilentInstall(argc, argv, scope, oneInstaller.has_value())) {
    return *exitCode;
  }
  if (!oneInstaller) {
    bringRunningInstallerToFront();
    return 0;
  }
  MainWindow mainWindow(GetModuleHandleA(nullptr), scope);
  HWND window = mainWindow.handle();
  if (!window) return 1;
  setWindowIcon(window, 32, 32, iconPixels);
  ShowWindow(window, SW_SHOWNORMAL);

  MSG message = {};
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    handleMessage(window, message);
  }
  return 0;
}
