#include <windows.h>

#include <cstdlib>

#include "main_window.h"

int main(int, char**) {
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
