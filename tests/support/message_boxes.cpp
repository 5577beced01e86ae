/*
 * Catches message boxes through a CBT hook on the observer's thread. The constructor publishes the
 * observer in a thread-local pointer and sets the hook; each activation then reaches onCbt, which
 * lets through only this thread's message boxes not seen before. record reads the box, stores it,
 * runs the whileOpen callback and posts the answer. The destructor takes the hook away before it
 * clears the pointer.
 */
#include "message_boxes.h"

#include <windows.h>

#include <cstring>
#include <stdexcept>

namespace {

// A hook procedure gets no argument of its own, so it finds its observer here.
thread_local MessageBoxObserver* activeObserver = nullptr;
const char* const answeredMark = "MessageBoxObserver.answered";
// How the installer's failure boxes end: where the run's log is.
const char* const logLineStart = "\n\nThe installer's log of this run, for support: ";

std::string windowText(HWND window) {
  char text[4096] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

// Windows gives the icon control id 20, Wine id 0x440.
BoxIcon iconOf(HWND box) {
  HWND iconControl = GetDlgItem(box, 20);
  if (!iconControl) iconControl = GetDlgItem(box, 0x440);
  if (!iconControl) return BoxIcon::None;
  auto icon = reinterpret_cast<HICON>(SendMessageA(iconControl, STM_GETICON, 0, 0));
  if (!icon) return BoxIcon::None;
  const struct { LPCSTR id; BoxIcon kind; } known[] = {
      {IDI_HAND, BoxIcon::Error},
      {IDI_EXCLAMATION, BoxIcon::Warning},
      {IDI_ASTERISK, BoxIcon::Information},
      {IDI_QUESTION, BoxIcon::Question},
  };
  for (const auto& k : known) {
    // Handles can be compared because LoadIcon returns the same shared handle for a system icon
    // each time.
    if (LoadIconA(nullptr, k.id) == icon) return k.kind;
  }
  return BoxIcon::None;
}

bool isMessageBox(HWND window) {
  char className[64] = {};
  GetClassNameA(window, className, sizeof className);
  // "#32770" is the class of every dialog; the control 0xFFFF, which holds a message box's text,
  // tells the box from the others.
  return std::string(className) == "#32770" && GetDlgItem(window, 0xFFFF) != nullptr;
}

}  // namespace

struct MessageBoxHook {
  static LRESULT CALLBACK onCbt(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE && activeObserver) {
      auto window = reinterpret_cast<HWND>(wParam);
      // A box is activated again whenever it regains the focus; record it once.
      // Under Wine, closing a box may activate another process's box through
      // this thread's hook: only this thread's own boxes count.
      const bool own = GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId();
      if (own && isMessageBox(window) && !GetPropA(window, answeredMark)) {
        // Marked before record runs, as the callback may cause the box to be activated again.
        SetPropA(window, answeredMark, reinterpret_cast<HANDLE>(1));
        record(window);
      }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
  }

  static void record(HWND box) {
    MessageBoxObserver* observer = activeObserver;
    MessageBoxRecord seen{windowText(box), windowText(GetDlgItem(box, 0xFFFF)), iconOf(box)};
    // Splits "Failed." from the log's path after it; a box without this line keeps its whole text
    // and an empty log.
    const size_t logLine = seen.text.rfind(logLineStart);
    if (logLine != std::string::npos) {
      seen.log = seen.text.substr(logLine + std::strlen(logLineStart));
      seen.text.erase(logLine);
    }
    observer->seen.push_back(seen);
    observer->open = box;
    // Set anew for each box, so an answerWith for one does not carry over to the next.
    observer->answer = IDOK;
    if (observer->whileOpen) observer->whileOpen(seen);
    observer->open = nullptr;
    // Posted rather than sent: the box is still being activated, and takes the answer later from
    // its own message loop.
    if (observer->answer != 0) PostMessageA(box, WM_COMMAND, observer->answer, 0);
  }
};

MessageBoxObserver::MessageBoxObserver(std::function<void(const MessageBoxRecord&)> onOpen)
    : whileOpen(std::move(onOpen)) {
  if (activeObserver) throw std::logic_error("one MessageBoxObserver per thread");
  activeObserver = this;
  hook = SetWindowsHookExA(WH_CBT, MessageBoxHook::onCbt, nullptr, GetCurrentThreadId());
  if (!hook) throw std::runtime_error("SetWindowsHookExA(WH_CBT) failed");
}

MessageBoxObserver::~MessageBoxObserver() {
  UnhookWindowsHookEx(static_cast<HHOOK>(hook));
  activeObserver = nullptr;
}

std::ostream& operator<<(std::ostream& out, const MessageBoxRecord& box) {
  const char* icons[] = {"none", "error", "warning", "information", "question"};
  // The order must be that of BoxIcon, whose value is the index.
  return out << "{\"" << box.caption << "\", \"" << box.text << "\", " << icons[static_cast<int>(box.icon)] << "}";
}
