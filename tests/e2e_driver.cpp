// Drives the installer's window from another process, as a user would:
//   e2e_driver run FOLDER SECONDS   types FOLDER, presses "Download", answers
//                                   every message box with OK until the run
//                                   has ended, printing each box and where
//                                   the window's parts are on the screen, and
//                                   the seconds from the press to the end
//   e2e_driver run-until-box FOLDER TEXT SECONDS
//                                   the same, but leaves the first box whose
//                                   text holds TEXT open and ends there
//   e2e_driver close SECONDS        closes the window and waits until it is gone
//   e2e_driver folder SECONDS       prints the folder the window proposes
//   e2e_driver answer CAPTION COUNT SECONDS
//                                   answers COUNT message boxes of that
//                                   caption, of any process (other tests'
//                                   processes show boxes of their own),
//                                   printing each: Yes where the box asks, OK
//                                   otherwise
// Exit code 0 when done within SECONDS, 1 when the deadline passed first.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const int folderEditId = 1;
const int downloadButtonId = 3;
const int messageTextId = 0xFFFF;
const UINT replyMs = 2000;

ULONGLONG deadline;

bool beforeDeadline() { return GetTickCount64() < deadline; }

HWND findMainWindow() {
  while (beforeDeadline()) {
    HWND window = FindWindowA("window_class_name", "Marlowvane Installer");
    if (window && IsWindowVisible(window)) return window;
    Sleep(50);
  }
  return nullptr;
}

struct BoxSearch {
  DWORD process;
  HWND box;
};

BOOL CALLBACK matchBox(HWND window, LPARAM search) {
  auto* wanted = reinterpret_cast<BoxSearch*>(search);
  char className[16] = {};
  GetClassNameA(window, className, sizeof className);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process != wanted->process || std::string(className) != "#32770" || !GetDlgItem(window, messageTextId)) {
    return TRUE;
  }
  wanted->box = window;
  return FALSE;
}

HWND openMessageBox(DWORD process) {
  BoxSearch search{process, nullptr};
  EnumWindows(matchBox, reinterpret_cast<LPARAM>(&search));
  return search.box;
}

std::string textOf(HWND window) {
  char text[4096] = {};
  DWORD_PTR copied = 0;
  SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_BLOCK, replyMs, &copied);
  return text;
}

std::string oneLine(std::string text) {
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) text.replace(at, 1, "\\n");
  return text;
}

// The installer's thread answers a sent message only from its message loop
// or from the modal loop of one of its boxes: once it has answered and no box
// is open, the run has ended.
bool waitForBoxOrEnd(HWND window, DWORD process, HWND& box) {
  while (beforeDeadline()) {
    DWORD_PTR ignored = 0;
    if (SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_BLOCK, replyMs, &ignored)) {
      box = openMessageBox(process);
      return true;
    }
  }
  return false;
}

bool answer(HWND box) {
  std::printf("box: %s | %s\n", textOf(box).c_str(), oneLine(textOf(GetDlgItem(box, messageTextId))).c_str());
  std::fflush(stdout);
  PostMessageA(box, WM_COMMAND, IDOK, 0);
  while (IsWindow(box)) {
    if (!beforeDeadline()) return false;
    Sleep(20);
  }
  return true;
}

void printPlace(const char* name, HWND window) {
  RECT client = {};
  GetClientRect(window, &client);
  POINT origin = {0, 0};
  ClientToScreen(window, &origin);
  std::printf("%s %ld %ld %ld %ld\n", name, origin.x, origin.y, client.right, client.bottom);
}

// stopAt: the text of the box to leave open and end at; empty: none.
int runInstall(HWND window, const std::string& folder, const std::string& stopAt) {
  printPlace("client", window);
  printPlace("edit", GetDlgItem(window, folderEditId));
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  DWORD_PTR ignored = 0;
  SendMessageTimeoutA(GetDlgItem(window, folderEditId), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(folder.c_str()),
                      SMTO_BLOCK, replyMs, &ignored);
  const ULONGLONG pressed = GetTickCount64();
  // Queued ahead of every later sent message, and returns at once.
  SendNotifyMessageA(GetDlgItem(window, downloadButtonId), BM_CLICK, 0, 0);
  HWND box = nullptr;
  while (waitForBoxOrEnd(window, process, box)) {
    if (!box) {
      std::printf("run ended after %.3f seconds\n", (GetTickCount64() - pressed) / 1000.0);
      return stopAt.empty() ? 0 : 1;
    }
    const std::string text = textOf(GetDlgItem(box, messageTextId));
    if (!stopAt.empty() && text.find(stopAt) != std::string::npos) {
      std::printf("open box: %s\n", oneLine(text).c_str());
      return 0;
    }
    if (!answer(box)) break;
  }
  std::fprintf(stderr, "e2e_driver: the run did not end in time\n");
  return 1;
}

int printFolder(HWND window) {
  std::printf("folder: %s\n", textOf(GetDlgItem(window, folderEditId)).c_str());
  return 0;
}

int answerBoxes(const char* caption, unsigned long count) {
  for (unsigned long answered = 0; answered < count;) {
    if (!beforeDeadline()) {
      std::fprintf(stderr, "e2e_driver: only %lu of %lu boxes came in time\n", answered, count);
      return 1;
    }
    HWND box = FindWindowA("#32770", caption);
    if (!box || !GetDlgItem(box, messageTextId)) {
      Sleep(50);
      continue;
    }
    std::printf("box: %s | %s\n", textOf(box).c_str(), oneLine(textOf(GetDlgItem(box, messageTextId))).c_str());
    std::fflush(stdout);
    PostMessageA(box, WM_COMMAND, GetDlgItem(box, IDYES) ? IDYES : IDOK, 0);
    while (IsWindow(box) && beforeDeadline()) Sleep(20);
    ++answered;
  }
  return 0;
}

int closeWindow(HWND window) {
  PostMessageA(window, WM_CLOSE, 0, 0);
  while (IsWindow(window)) {
    if (!beforeDeadline()) {
      std::fprintf(stderr, "e2e_driver: the window did not close in time\n");
      return 1;
    }
    Sleep(20);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  const bool valid = (command == "run" && argc == 4) || (command == "run-until-box" && argc == 5) ||
                     (command == "answer" && argc == 5) ||
                     ((command == "close" || command == "folder") && argc == 3);
  if (!valid) {
    std::fprintf(stderr,
                 "usage: e2e_driver run FOLDER SECONDS | run-until-box FOLDER TEXT SECONDS | close SECONDS | "
                 "folder SECONDS | answer CAPTION COUNT SECONDS\n");
    return 2;
  }
  deadline = GetTickCount64() + 1000ULL * std::strtoul(argv[argc - 1], nullptr, 10);
  if (command == "answer") return answerBoxes(argv[2], std::strtoul(argv[3], nullptr, 10));
  HWND window = findMainWindow();
  if (!window) {
    std::fprintf(stderr, "e2e_driver: no installer window\n");
    return 1;
  }
  if (command == "folder") return printFolder(window);
  if (command == "close") return closeWindow(window);
  return runInstall(window, argv[2], command == "run-until-box" ? argv[3] : "");
}
