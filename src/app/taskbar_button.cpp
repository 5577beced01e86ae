/*
 * Drives the window's taskbar button through the shell's ITaskbarList3 object, which attach
 * creates and the destructor releases. While that object is null the progress calls do nothing;
 * the flash needs only the window.
 */
#include "taskbar_button.h"

TaskbarButton::~TaskbarButton() {
  if (list) list->Release();
}

void TaskbarButton::attach(HWND owner) {
  window = owner;
  if (list) return;
  if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&list)))) {
    list = nullptr;
    return;
  }
  if (SUCCEEDED(list->HrInit())) return;
  // A list that failed to initialise is dropped, since the other methods take a non-null pointer
  // as ready for use.
  list->Release();
  list = nullptr;
}

void TaskbarButton::progress(int permille) {
  if (!list) return;
  list->SetProgressState(window, TBPF_NORMAL);
  list->SetProgressValue(window, static_cast<ULONGLONG>(permille), 1000);
}

void TaskbarButton::paused(int permille) {
  if (!list) return;
  list->SetProgressValue(window, static_cast<ULONGLONG>(permille), 1000);
  list->SetProgressState(window, TBPF_PAUSED);
}

void TaskbarButton::error() {
  if (list) list->SetProgressState(window, TBPF_ERROR);
}

void TaskbarButton::clear() {
  if (list) list->SetProgressState(window, TBPF_NOPROGRESS);
}

void TaskbarButton::flashUnlessInFront() {
  if (!window || GetForegroundWindow() == window) return;
  FLASHWINFO flash = {sizeof flash, window, FLASHW_TRAY | FLASHW_TIMERNOFG, 0, 0};
  FlashWindowEx(&flash);
}
