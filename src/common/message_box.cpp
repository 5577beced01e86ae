#include "message_box.h"

#include <atomic>

namespace {

std::atomic<HWND> boxOwner{nullptr};

struct BoxRequest {
  const std::string& text;
  const char* caption;
  UINT style;
};

bool onOwnerThread(HWND owner) { return GetWindowThreadProcessId(owner, nullptr) == GetCurrentThreadId(); }

}  // namespace

void setMessageBoxOwner(HWND owner) { boxOwner = owner; }

HWND messageBoxOwner() { return boxOwner; }

int showMessageBox(const std::string& text, const char* caption, UINT style) {
  HWND owner = boxOwner;
  if (!owner || onOwnerThread(owner)) return MessageBoxA(owner, text.c_str(), caption, style);
  // The request lives on the waiting caller's stack, which works because SendMessageA returns only
  // after the answer. The owner's thread must keep handling messages meanwhile.
  BoxRequest request{text, caption, style};
  return static_cast<int>(SendMessageA(owner, messageBoxRequest, 0, reinterpret_cast<LPARAM>(&request)));
}

void showUnexpectedError() noexcept {
  try {
    showMessageBox("The installer ran into an unexpected error and stopped what it was doing.\nPlease try again.",
                   "FATAL ERROR", MB_ICONERROR);
  } catch (...) {
  }
}

LRESULT answerMessageBoxRequest(LPARAM request) {
  const BoxRequest& box = *reinterpret_cast<const BoxRequest*>(request);
  return MessageBoxA(boxOwner, box.text.c_str(), box.caption, box.style);
}
