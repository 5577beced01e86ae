/*
 * Shows message boxes on the thread that owns the window. A call from another thread sends the
 * Box's address to the owner and blocks until the button comes back, so the caller's Box outlives
 * its use there.
 */
#include "boxes.h"

namespace {

bool onThreadOf(HWND owner) { return GetWindowThreadProcessId(owner, nullptr) == GetCurrentThreadId(); }

}  // namespace

int showBoxNow(HWND owner, const Box& box) {
  return MessageBoxA(owner, box.text.c_str(), box.caption.c_str(), box.style);
}

int showBoxOnThreadOf(HWND owner, const Box& box) {
  if (!owner || onThreadOf(owner)) return showBoxNow(owner, box);
  return static_cast<int>(SendMessageA(owner, boxRequestMessage, 0, reinterpret_cast<LPARAM>(&box)));
}

LRESULT answerBoxRequest(HWND owner, LPARAM request) {
  return showBoxNow(owner, *reinterpret_cast<const Box*>(request));
}

void showUnexpectedError(HWND owner) noexcept {
  try {
    showBoxOnThreadOf(owner, unexpectedErrorBox());
  } catch (...) {
  }
}
