// Drives the installer's window from another process, as a user would:
//   e2e_driver run FOLDER SECONDS   types FOLDER, presses "Download", answers
//                                   every message box with OK until the run
//                                   has ended, printing each box and where
//                                   the window's parts are on the screen, and
//                                   the seconds from the press to the end
//   e2e_driver stop FOLDER yes|no SECONDS
//                                   the same, but closes the window once the
//                                   download is under way and answers the
//                                   question with Yes (then waits until the
//                                   window is gone) or No (then as run)
//   e2e_driver run-yes FOLDER SECONDS
//                                   the same, but answers Yes where a box asks
//   e2e_driver run-until-box FOLDER TEXT SECONDS
//                                   the same, but leaves the first box whose
//                                   text holds TEXT open and ends there
//   e2e_driver close SECONDS        closes the window and waits until it is gone
//   e2e_driver folder SECONDS       prints the folder the window proposes and
//                                   its status line
//   e2e_driver layout SECONDS       prints the client area and the place of
//                                   each control in it: "control ID X Y W H"
//   e2e_driver minimize SECONDS     minimises the window
//   e2e_driver front SECONDS        waits until the window is in front, not
//                                   minimised, and says so
//   e2e_driver answer CAPTION COUNT SECONDS
//                                   answers COUNT message boxes of that
//                                   caption, of any process (other tests'
//                                   processes show boxes of their own),
//                                   printing each: Yes where the box asks, OK
//                                   otherwise
// While a run is under way a probe sends the window WM_NULL every 50 ms and
// asks Windows whether it is hung; the answer times are printed at the end.
// Exit code 0 when done within SECONDS, 1 when the deadline passed first.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

const int folderEditId = 1;
const int downloadButtonId = 3;
const int statusLineId = 6;
const int messageTextId = 0xFFFF;
const UINT replyMs = 2000;
// How often a run's boxes and end are looked for: the benchmark times the
// install to its last box, which a slower look would lengthen.
const DWORD boxLookMs = 5;
const char* const stopQuestionCaption = "Marlowvane Installer";

ULONGLONG deadline;
// Boxes that ask are answered with Yes, not OK.
bool sayYes = false;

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

// The run has ended when the button reads "Download" (or, installed, "Play") with no box open,
// once the run has been seen under way ("Stop", or a box). An installer
// whose run keeps the window busy answers only from a box's modal loop, so
// the box is looked for again after the button's text has come.
bool waitForBoxOrEnd(HWND window, DWORD process, bool& underWay, HWND& box) {
  while (beforeDeadline()) {
    box = openMessageBox(process);
    if (box) return true;
    const std::string button = textOf(GetDlgItem(window, downloadButtonId));
    if (button == "Stop") underWay = true;
    box = openMessageBox(process);
    if (box || (underWay && (button == "Download" || button == "Play"))) return true;
    Sleep(boxLookMs);
  }
  return false;
}

// Sends WM_NULL every 50 ms while it lives, as Windows' hung-window check
// does, and records how long each answer took and whether the window counted as hung.
class ResponsivenessProbe {
 public:
  explicit ResponsivenessProbe(HWND window) : window(window), probe([this] { run(); }) {}
  ~ResponsivenessProbe() {
    if (probe.joinable()) stop();
  }

  void stop() {
    done = true;
    probe.join();
    std::vector<double> sorted = answerMs;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted.empty() ? 0 : sorted[sorted.size() / 2];
    const double worst = sorted.empty() ? 0 : sorted.back();
    std::printf("answers %zu worst %.1f ms median %.1f ms unanswered %d hung %d\n", sorted.size(), worst, median,
                unanswered, hung);
    std::fflush(stdout);
  }

 private:
  void run() {
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    while (!done) {
      DWORD_PTR ignored = 0;
      QueryPerformanceCounter(&start);
      const bool answered = SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &ignored) != 0;
      QueryPerformanceCounter(&end);
      if (!IsWindow(window)) break;
      answerMs.push_back(1000.0 * (end.QuadPart - start.QuadPart) / frequency.QuadPart);
      if (!answered) ++unanswered;
      if (IsHungAppWindow(window)) ++hung;
      Sleep(50);
    }
  }

  HWND window;
  std::atomic<bool> done{false};
  std::vector<double> answerMs;
  int unanswered = 0, hung = 0;
  std::thread probe;
};

// pressed: when Download was pressed; the box's line says how long after it the box was found.
bool answer(HWND box, ULONGLONG pressed) {
  std::printf("box after %.3f seconds\n", (GetTickCount64() - pressed) / 1000.0);
  std::printf("box: %s | %s\n", textOf(box).c_str(), oneLine(textOf(GetDlgItem(box, messageTextId))).c_str());
  std::fflush(stdout);
  PostMessageA(box, WM_COMMAND, sayYes && GetDlgItem(box, IDYES) ? IDYES : IDOK, 0);
  while (IsWindow(box)) {
    if (!beforeDeadline()) return false;
    Sleep(boxLookMs);
  }
  return true;
}

void printPlace(const char* name, HWND window) {
  RECT client = {};
  GetClientRect(window, &client);
  POINT origin = {0, 0};
  ClientToScreen(window, &origin);
  std::printf("%s %ld %ld %ld %ld\n", name, origin.x, origin.y, client.right, client.bottom);
  std::fflush(stdout);
}

// Types the folder and presses "Download"; the press returns once the run has started.
ULONGLONG pressDownload(HWND window, const std::string& folder) {
  printPlace("client", window);
  printPlace("edit", GetDlgItem(window, folderEditId));
  DWORD_PTR ignored = 0;
  SendMessageTimeoutA(GetDlgItem(window, folderEditId), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(folder.c_str()),
                      SMTO_BLOCK, replyMs, &ignored);
  const ULONGLONG pressed = GetTickCount64();
  SendMessageTimeoutA(GetDlgItem(window, downloadButtonId), BM_CLICK, 0, 0, SMTO_BLOCK, replyMs, &ignored);
  return pressed;
}

// Answers every box with OK until the run has ended. stopAt: the text of a
// box to leave open and end at; empty: none.
int finishRun(HWND window, ULONGLONG pressed, ResponsivenessProbe& probe, bool underWay, const std::string& stopAt) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  HWND box = nullptr;
  while (waitForBoxOrEnd(window, process, underWay, box)) {
    if (!box) {
      probe.stop();
      std::printf("run ended after %.3f seconds\n", (GetTickCount64() - pressed) / 1000.0);
      RECT place = {};
      GetWindowRect(window, &place);
      std::printf("window %ld %ld\n", place.left, place.top);
      return stopAt.empty() ? 0 : 1;
    }
    const std::string text = textOf(GetDlgItem(box, messageTextId));
    if (!stopAt.empty() && text.find(stopAt) != std::string::npos) {
      probe.stop();
      std::printf("open box: %s\n", oneLine(text).c_str());
      return 0;
    }
    if (!answer(box, pressed)) break;
    underWay = true;
  }
  std::fprintf(stderr, "e2e_driver: the run did not end in time\n");
  return 1;
}

int runInstall(HWND window, const std::string& folder, const std::string& stopAt) {
  const ULONGLONG pressed = pressDownload(window, folder);
  ResponsivenessProbe probe(window);
  return finishRun(window, pressed, probe, false, stopAt);
}

HWND waitForStopQuestion() {
  while (beforeDeadline()) {
    if (HWND box = FindWindowA("#32770", stopQuestionCaption)) return box;
    Sleep(20);
  }
  return nullptr;
}

// Closes the window once the download is under way and answers the question.
int stopInstall(HWND window, const std::string& folder, bool yes) {
  const ULONGLONG pressed = pressDownload(window, folder);
  ResponsivenessProbe probe(window);
  while (textOf(GetDlgItem(window, statusLineId)).rfind("Downloading: ", 0) != 0) {
    if (!beforeDeadline()) return 1;
    Sleep(20);
  }
  PostMessageA(window, WM_CLOSE, 0, 0);
  HWND question = waitForStopQuestion();
  if (!question) return 1;
  std::printf("box: %s | %s\n", textOf(question).c_str(), oneLine(textOf(GetDlgItem(question, messageTextId))).c_str());
  const ULONGLONG answered = GetTickCount64();
  PostMessageA(question, WM_COMMAND, yes ? IDYES : IDNO, 0);
  while (IsWindow(question)) {
    if (!beforeDeadline()) return 1;
    Sleep(20);
  }
  if (!yes) return finishRun(window, pressed, probe, true, "");
  while (IsWindow(window)) {
    if (!beforeDeadline()) return 1;
    Sleep(20);
  }
  probe.stop();
  std::printf("window gone %.3f seconds after Yes\n", (GetTickCount64() - answered) / 1000.0);
  return 0;
}

int printFolder(HWND window) {
  std::printf("folder: %s\n", textOf(GetDlgItem(window, folderEditId)).c_str());
  std::printf("status: %s\n", textOf(GetDlgItem(window, statusLineId)).c_str());
  return 0;
}

int printLayout(HWND window) {
  RECT client = {};
  GetClientRect(window, &client);
  std::printf("client %ld %ld\n", client.right, client.bottom);
  for (int id = 1; id <= 7; ++id) {
    HWND control = GetDlgItem(window, id);
    RECT place = {};
    GetWindowRect(control, &place);
    MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT*>(&place), 2);
    std::printf("control %d %ld %ld %ld %ld\n", id, place.left, place.top, place.right - place.left,
                place.bottom - place.top);
  }
  std::fflush(stdout);
  return 0;
}

int minimize(HWND window) {
  ShowWindowAsync(window, SW_MINIMIZE);
  while (!IsIconic(window)) {
    if (!beforeDeadline()) return 1;
    Sleep(20);
  }
  return 0;
}

int waitUntilInFront(HWND window) {
  while (GetForegroundWindow() != window || IsIconic(window)) {
    if (!beforeDeadline()) {
      std::fprintf(stderr, "e2e_driver: the window is not in front\n");
      return 1;
    }
    Sleep(20);
  }
  std::printf("in front\n");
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
  const bool stopping = command == "stop" && argc == 5 && (argv[3] == std::string("yes") || argv[3] == std::string("no"));
  const bool valid = ((command == "run" || command == "run-yes") && argc == 4) ||
                     (command == "run-until-box" && argc == 5) || (command == "answer" && argc == 5) || stopping ||
                     ((command == "close" || command == "folder" || command == "layout" || command == "minimize" || command == "front") &&
                      argc == 3);
  if (!valid) {
    std::fprintf(stderr,
                 "usage: e2e_driver run FOLDER SECONDS | run-yes FOLDER SECONDS | run-until-box FOLDER TEXT SECONDS"
                 " | stop FOLDER yes|no SECONDS | close SECONDS | folder SECONDS | minimize SECONDS | front SECONDS"
                 " | answer CAPTION COUNT SECONDS\n");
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
  if (command == "layout") return printLayout(window);
  if (command == "run") return runInstall(window, argv[2], "");
  if (command == "run-yes") {
    sayYes = true;
    return runInstall(window, argv[2], "");
  }
  if (command == "minimize") return minimize(window);
  if (command == "front") return waitUntilInFront(window);
  if (command == "run-until-box") return runInstall(window, argv[2], argv[3]);
  if (command == "stop") return stopInstall(window, argv[2], argv[3] == std::string("yes"));
  return closeWindow(window);
}
