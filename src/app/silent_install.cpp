/*
 * Runs an install from command line switches and turns its result into an exit code.
 * runSilentInstall reads the switches, answers a request for help, and refuses a command line
 * without /quiet or a second installer before any work begins. The install itself goes through
 * InstallRun, with NoReports standing in for a window: it answers the run's boxes and signals an
 * event when the run ends. With no arguments the result is empty, so the caller can tell that no
 * silent install was asked for.
 */
#include "silent_install.h"

#include <windows.h>

#include <cwctype>
#include <string>
#include <vector>

#include "archive_download.h"
#include "boxes.h"
#include "failure_class.h"
#include "folder_check.h"
#include "install_folder.h"
#include "install_run.h"
#include "messages.h"
#include "narrow_path.h"

namespace {

struct SilentChoices {
  bool quiet = false;
  bool help = false;
  bool shortcuts = true;
  std::wstring folder;
  std::wstring log;
};

// Compares just the first characters, ignoring case, so "/QUIET" matches but so does "/quietly".
// Callers therefore test the length too: exactly 6 for a plain switch such as /quiet, more than 5
// for "/dir=" and "/log=", which need a value.
bool startsWithSwitch(const std::wstring& argument, const wchar_t* name) {
  const size_t length = std::wcslen(name);
  return argument.size() >= length &&
         CompareStringOrdinal(argument.c_str(), static_cast<int>(length), name, static_cast<int>(length), TRUE) ==
             CSTR_EQUAL;
}

// None for a switch that is not one of these, or a value missing.
std::optional<SilentChoices> readSwitches(int argc, char** argv) {
  SilentChoices choices;
  for (int index = 1; index < argc; ++index) {
    const std::wstring argument = decodeText(argv[index], CP_ACP, false);
    if (argument == L"/?") {
      choices.help = true;
    } else if (startsWithSwitch(argument, L"/quiet") && argument.size() == 6) {
      choices.quiet = true;
    } else if (startsWithSwitch(argument, L"/noshortcuts") && argument.size() == 12) {
      choices.shortcuts = false;
    } else if (startsWithSwitch(argument, L"/dir=") && argument.size() > 5) {
      // When a switch with a value is repeated, the last one wins.
      choices.folder = argument.substr(5);
    } else if (startsWithSwitch(argument, L"/log=") && argument.size() > 5) {
      choices.log = argument.substr(5);
    } else {
      return std::nullopt;
    }
  }
  return choices;
}

// The run's reports go nowhere, and its boxes are answered as a user who
// pressed Enter would, without being shown.
class NoReports final : public RunReports {
 public:
  // A manual-reset event that starts unset: it stays set once the run has ended, so waitForTheEnd
  // returns at once even if the end came before the wait.
  NoReports() : ended(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  ~NoReports() { CloseHandle(ended); }
  void waitForTheEnd() const { WaitForSingleObject(ended, INFINITE); }

 private:
  void downloadProgress(std::int64_t, std::int64_t) override {}
  void retryWait(const RetryWait&) override {}
  void downloadEnded() override {}
  void unpackProgress(std::uint64_t, std::uint64_t) override {}
  // The mask drops the icon and default button bits, so MB_YESNO with MB_ICONQUESTION still counts
  // as a question and gets No.
  int showBox(const Box& box) override { return (box.style & MB_TYPEMASK) == MB_YESNO ? IDNO : IDOK; }
  void runEnded() override { SetEvent(ended); }

  HANDLE ended;
};

// The outcome is judged first, as the failure class matters only for a run that neither completed
// nor stopped. Several classes share one code, and Unknown falls through to SilentOtherFailure.
int exitCodeOf(const RunResult& result) {
  if (result.outcome == RunOutcome::Completed) return SilentInstalled;
  if (result.outcome == RunOutcome::Stopped) return SilentStopped;
  switch (result.failure) {
    case FailureClass::Unreachable:
    case FailureClass::ConnectionLost:
    case FailureClass::Proxy: return SilentNoNetwork;
    case FailureClass::NoDownload:
    case FailureClass::ServerProblem: return SilentServerRefused;
    case FailureClass::IdentityNotConfirmed: return SilentIdentityNotConfirmed;
    case FailureClass::NoRoom: return SilentNoRoom;
    case FailureClass::FolderNotWritable: return SilentFolderNotWritable;
    case FailureClass::ArchiveDamaged: return SilentArchiveDamaged;
    case FailureClass::Unknown: break;
  }
  return SilentOtherFailure;
}

// The folder asked for, else the one the game is installed in (a repair or an update), else the usual one.
std::wstring folderFor(const SilentChoices& switches, InstallScope scope) {
  if (!switches.folder.empty()) return switches.folder;
  const std::vector<std::filesystem::path> installed = installedFolders(scope);
  // front() needs a list that is not empty; of several installed folders the first is taken.
  return installed.empty() ? defaultInstallFolder(scope).native() : installed.front().native();
}

int installSilently(const SilentChoices& switches, InstallScope scope) {
  const std::wstring folder = folderFor(switches, scope);
  // A folder with a problem ends here, before a run is made, and counts as a bad command line.
  if (checkInstallFolder(folder)) return SilentBadCommandLine;
  RunChoices choices{installLayoutFor(folder), switches.shortcuts, std::filesystem::path(switches.log)};
  // The run uses the downloader and the reports, so both are declared before it: locals are
  // destroyed in reverse order, and the run goes first.
  Downloader downloader;
  NoReports reports;
  InstallRun run(downloader, scope, reports);
  run.start(std::move(choices));
  // Blocks until the run calls runEnded; only then is finish() asked for the result.
  reports.waitForTheEnd();
  return exitCodeOf(run.finish());
}

}  // namespace

std::optional<int> runSilentInstall(int argc, char** argv, InstallScope scope, bool alone) {
  if (argc < 2) return std::nullopt;
  const std::optional<SilentChoices> switches = readSwitches(argc, argv);
  // Help comes before the other tests, so "/?" works without /quiet and while another installer is
  // open. An unknown switch beside it still makes the command line a bad one.
  if (switches && switches->help) {
    showBoxNow(nullptr, silentInstallHelpBox());
    return SilentInstalled;
  }
  if (!switches || !switches->quiet) return SilentBadCommandLine;
  if (!alone) return SilentAnotherInstaller;
  return installSilently(*switches, scope);
}
