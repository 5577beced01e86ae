/*
 * Starts the installed game in one of two ways, by the install's scope. For a user install the
 * process is created directly; for a machine install the call goes through a chain of COM
 * interfaces to the desktop's shell, which starts the game in its place. canStartGame() walks the
 * same chain without starting anything. The machine path needs COM initialised on the calling
 * thread.
 */
#include "game_start.h"

#include <exdisp.h>
#include <shldisp.h>
#include <shlobj.h>

#include <string>
#include <system_error>

namespace {

// Releases a COM pointer at the end of its scope.
template <typename Interface>
struct Held {
  // One reference is owned here, so a Held must not be copied: both copies would release it.
  Interface* pointer = nullptr;
  ~Held() {
    if (pointer) pointer->Release();
  }
  // For an empty Held alone: a pointer already held would be overwritten without its Release.
  Interface** put() { return &pointer; }
  Interface* operator->() const { return pointer; }
  explicit operator bool() const { return pointer != nullptr; }
};

// The shell of the desktop that the signed-in user's Explorer shows, which
// runs with that user's own rights.
HRESULT desktopShell(IShellDispatch2** shell) {
  Held<IShellWindows> windows;
  // The chain runs from the list of shell windows to the desktop's window, its browser, its view,
  // the view's background object and at last the application object. Each Held releases its link
  // on whatever return is taken.
  HRESULT result = CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(windows.put()));
  if (FAILED(result)) return result;
  VARIANT none = {};
  long desktopWindow = 0;
  Held<IDispatch> desktop;
  result = windows->FindWindowSW(&none, &none, SWC_DESKTOP, &desktopWindow, SWFO_NEEDDISPATCH, desktop.put());
  // S_FALSE means that no desktop window was found. It passes SUCCEEDED yet leaves desktop null,
  // so anything but S_OK ends here, as E_FAIL when it is no error itself.
  if (result != S_OK) return FAILED(result) ? result : E_FAIL;
  Held<IServiceProvider> services;
  if (FAILED(result = desktop->QueryInterface(IID_PPV_ARGS(services.put())))) return result;
  Held<IShellBrowser> browser;
  if (FAILED(result = services->QueryService(SID_STopLevelBrowser, IID_PPV_ARGS(browser.put())))) return result;
  Held<IShellView> view;
  if (FAILED(result = browser->QueryActiveShellView(view.put()))) return result;
  Held<IDispatch> background;
  if (FAILED(result = view->GetItemObject(SVGIO_BACKGROUND, IID_PPV_ARGS(background.put())))) return result;
  Held<IShellFolderViewDual> folderView;
  if (FAILED(result = background->QueryInterface(IID_PPV_ARGS(folderView.put())))) return result;
  Held<IDispatch> application;
  if (FAILED(result = folderView->get_Application(application.put()))) return result;
  // The reference passes to the caller, who releases it.
  return application->QueryInterface(IID_PPV_ARGS(shell));
}

// The caller owns the string inside and frees it with VariantClear.
VARIANT textVariant(const std::wstring& text) {
  VARIANT variant = {};
  variant.vt = VT_BSTR;
  variant.bstrVal = SysAllocString(text.c_str());
  return variant;
}

HRESULT startThroughShell(const InstallLayout& layout) {
  Held<IShellDispatch2> shell;
  HRESULT result = desktopShell(shell.put());
  if (FAILED(result)) return result;
  BSTR file = SysAllocString(layout.game().c_str());
  VARIANT arguments = textVariant(L""), folder = textVariant(layout.folder.native()), verb = textVariant(L"open");
  VARIANT show = {};
  show.vt = VT_I4;
  show.lVal = SW_SHOWNORMAL;
  // The result tells how the call to the shell went; no process handle or exit code of the game
  // comes back.
  result = shell->ShellExecute(file, arguments, folder, verb, show);
  SysFreeString(file);
  // The three text variants own strings; show holds a plain number and needs no clearing.
  for (VARIANT* text : {&arguments, &folder, &verb}) VariantClear(text);
  return result;
}

// Gives 0 on success and the system's error code otherwise; startGame() reads 0 as started.
DWORD startProcess(const InstallLayout& layout) {
  // The quotes keep a path with spaces in one argument. CreateProcessW may write into the command
  // line, so it gets a buffer of its own.
  std::wstring commandLine = L"\"" + layout.game().native() + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(layout.game().c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      layout.folder.c_str(), &startup, &process)) {
    return GetLastError();
  }
  // Closing the handles does not end the game; it runs on by itself.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 0;
}

}  // namespace

bool canStartGame(const InstallLayout& layout, InstallScope scope) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(layout.game(), error)) return false;
  if (scope == InstallScope::User) return true;
  // Reaches the shell and lets it go again. startGame() makes the whole way anew and can still
  // fail, for example when Explorer has ended meanwhile.
  Held<IShellDispatch2> shell;
  return SUCCEEDED(desktopShell(shell.put()));
}

GameStart startGame(const InstallLayout& layout, InstallScope scope) {
  GameStart start;
  if (scope == InstallScope::Machine) {
    start.shellError = startThroughShell(layout);
    start.started = SUCCEEDED(start.shellError);
    return start;
  }
  start.systemError = startProcess(layout);
  start.started = start.systemError == 0;
  return start;
}
