#include "install_run.h"

#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <filesystem>
#include <optional>

#include "archive_download.h"
#include "download_address.h"
#include "failure_class.h"
#include "marlowvane_version.h"
#include "narrow_path.h"
#include "program_locks.h"
#include "room_check.h"
#include "run_log_file.h"
#include "shortcut.h"
#include "zip_extract.h"

namespace {

// The steps of one run, on its thread.
class Install {
 public:
  Install(Downloader& downloader, InstallScope scope, RunReports& reports, const StopSource& stop,
          const RunChoices& choices, RunLogFile& log)
      : downloader(downloader), scope(scope), reports(reports), stop(stop), choices(choices), log(log) {}

  RunResult run() {
    logTheStart();
    const RunResult result = lockedSteps();
    log.note("outcome: " + outcomeName(result));
    return result;
  }

 private:
  // An uninstall of the same folder, or another install there, never runs beside this one.
  RunResult lockedSteps() {
    const std::optional<ProgramLock> folderLock = takeFolderLock(choices.layout.folder);
    if (!folderLock) {
      reports.showBox(installFolderInUseBox(choices.layout.folder));
      return {RunOutcome::Failed};
    }
    return steps();
  }

  RunResult steps() {
    const bool downloaded = download();
    reports.downloadEnded();
    if (stop.stopRequested()) return {RunOutcome::Stopped};
    if (!downloaded) return {RunOutcome::Failed, failure};
    UnpackedFiles unpacked;
    if (!unpack(unpacked)) return {stop.stopRequested() ? RunOutcome::Stopped : RunOutcome::Failed, failure};
    if (stop.stopRequested()) return {RunOutcome::Stopped};
    record(unpacked);
    if (!makeShortcuts()) return {RunOutcome::Failed, failure};
    reports.showBox(completedBox());
    return {RunOutcome::Completed};
  }

  void logTheStart() {
    log.note(std::string("Marlowvane installer ") + MARLOWVANE_VERSION_TEXT + " on " + windowsVersion());
    log.note("folder: " + narrowFromPath(choices.layout.folder));
    log.note("address: " + loggedAddress(downloadAddress));
    log.note(std::string("for: ") + (scope == InstallScope::Machine ? "every user" : "this user") +
             (choices.shortcuts ? ", with shortcuts" : ", without shortcuts"));
  }

  static std::string outcomeName(const RunResult& result) {
    switch (result.outcome) {
      case RunOutcome::Completed: return "installed";
      case RunOutcome::Stopped: return "stopped";
      case RunOutcome::Failed: break;
    }
    return "failed: " + failedRunText(result.failure);
  }

  // A failure's box, with what to do and where the log is.
  void showFailure(const Box& box, FailureClass failureClass) {
    failure = failureClass;
    log.note("box: " + box.caption + ": " + box.text);
    reports.showBox(withAdvice(box, failureClass, log.path()));
  }

  // False when the folder could not be made; the box that says why has been shown.
  bool createFolder() {
    const std::string shown = narrowFromPath(choices.layout.folder);
    try {
      std::filesystem::create_directories(choices.layout.folder);
      return true;
    } catch (const std::filesystem::filesystem_error& error) {
      const bool refused = error.code() == std::errc::permission_denied;
      showFailure(folderNotCreatedBox(shown, error), refused ? FailureClass::FolderNotWritable : FailureClass::Unknown);
    } catch (const std::exception& error) {
      showFailure(folderFailureBox(shown, error), FailureClass::Unknown);
    }
    return false;
  }

  // False when the run ends here: a stop, or a failure whose box has been
  // shown. Whatever a failed download left at the archive path (an error
  // page, a file from an earlier run) is not the game.
  bool download() {
    if (!createFolder()) return false;
    const InstallLayout& layout = choices.layout;
    const DownloadReports waits{nullptr,
                                [this](const RetryWait& wait) {
                                  if (wait.anyBytesReceived) bytesCame = true;
                                  reports.retryWait(wait);
                                },
                                log.line()};
    // The tail is no part of the progress.
    const std::optional<DownloadOutcome> refused =
        checkRoomForInstall(downloader, downloadAddress, layout, stop.token(), waits);
    const DownloadReports progress{[this](std::int64_t total, std::int64_t received) {
                                     if (received > 0) bytesCame = true;
                                     reports.downloadProgress(total, received);
                                   },
                                   waits.retryWait, waits.log};
    const DownloadOutcome outcome =
        refused ? *refused
                : downloader.download(downloadAddress, layout.archive(), layout.resumeRecord(), stop.token(), progress);
    const std::string folder = narrowFromPath(layout.folder), archive = narrowFromPath(layout.archive());
    if (outcome.result() == DownloadResult::Success) {
      forgetUnlessZip(layout);
      // C's stream rather than std::cout, which alone would bring the C++
      // streams into the installer.
      std::printf("%s", downloadedLine(archive).c_str());
      std::fflush(stdout);
      return true;
    }
    if (outcome.kind == DownloadOutcome::Kind::Stopped) return false;
    const bool noRoomToInstall = refused && outcome.kind == DownloadOutcome::Kind::NoRoom;
    if (outcome.kind == DownloadOutcome::Kind::PeerRefused) log.note("certificate refused: " + outcome.trustRefusal);
    if (!outcome.transferStep.empty()) log.note("transfer: " + outcome.transferStep);
    showFailure(noRoomToInstall ? installNoRoomBox(outcome, folder) : downloadFailureBox(outcome, folder, archive),
                classOf(outcome, bytesCame));
    return false;
  }

  // Empty when the test itself failed (a status that cannot be read); the
  // reason has been shown and the run ends.
  std::optional<bool> existsOnDisk(const std::filesystem::path& path) {
    try {
      return std::filesystem::exists(path);
    } catch (const std::filesystem::filesystem_error& error) {
      reports.showBox(lookupFailedBox(path, error.what()));
      return std::nullopt;
    }
  }

  void forgetDamagedArchive() {
    Downloader::forgetArchive(choices.layout.resumeRecord());
    std::error_code error;
    std::filesystem::remove(choices.layout.archive(), error);
    log.note(error ? "the damaged archive could not be removed: " + error.message() : "the damaged archive was removed");
  }

  // A failed removal is shown and leaves the archive on disk; the run goes on.
  void removeArchive() {
    try {
      std::filesystem::remove(choices.layout.archive());
    } catch (const std::filesystem::filesystem_error& error) {
      reports.showBox(archiveNotRemovedBox(error.what()));
    }
  }

  // False when the run ends here: no archive, or it could not be unpacked.
  bool unpack(UnpackedFiles& unpacked) {
    const InstallLayout& layout = choices.layout;
    const std::optional<bool> present = existsOnDisk(layout.archive());
    if (!present || !*present) return false;
    const ExtractOutcome outcome = extractZip(
        layout.archive(), layout.folder,
        [this](std::uint64_t entries, std::uint64_t done) { reports.unpackProgress(entries, done); }, stop.token());
    // Damaged data would fail every later run the same way: the next one fetches the archive anew.
    const bool damaged = isDamaged(outcome);
    if (damaged) forgetDamagedArchive();
    const FailureClass failureClass = classOf(outcome);
    for (const FailedEntry& entry : outcome.failed) log.note("entry not written: " + narrowFromPath(entry.name));
    for (const Box& box : unpackingBoxes(outcome, layout.archive(), layout.folder)) showFailure(box, failureClass);
    unpacked = outcome.unpacked;
    if (!outcome.whole()) return false;
    Downloader::forgetArchive(layout.resumeRecord());
    removeArchive();
    return true;
  }

  // True when saved; a step that failed before the save is shown at once.
  bool saveShortcut(ShortcutFolder folder) {
    const ShortcutOutcome outcome = createShortcut(choices.layout.game(), folder);
    if (const std::optional<Box> box = shortcutStepBox(outcome)) reports.showBox(*box);
    return outcome.saved();
  }

  // A standard user cannot write the all-users Programs menu; the user's own
  // one takes the shortcut then, and only when neither can is the user told.
  void makeProgramsMenuShortcut() {
    if (saveShortcut(ShortcutFolder::AllUsersPrograms)) return;
    if (saveShortcut(ShortcutFolder::UserPrograms)) return;
    reports.showBox(startMenuShortcutWarning());
  }

  // False when the run ends here: the executable's presence could not be told.
  bool makeShortcuts() {
    if (!choices.shortcuts) return true;
    const std::optional<bool> present = existsOnDisk(choices.layout.game());
    if (!present) return false;
    if (!*present) return true;
    reports.showBox(desktopShortcutBox(saveShortcut(ShortcutFolder::Desktop)));
    makeProgramsMenuShortcut();
    return true;
  }

  // The game is installed: whether or not it joins the installed programs, the run goes on.
  void record(const UnpackedFiles& unpacked) {
    if (const std::optional<RecordFailure> failure = recordInstall(choices.layout.folder, unpacked, scope)) {
      reports.showBox(notRecordedBox(choices.layout.folder, *failure));
    }
  }

  Downloader& downloader;
  const InstallScope scope;
  RunReports& reports;
  const StopSource& stop;
  const RunChoices& choices;
  RunLogFile& log;
  bool bytesCame = false;  // a byte of the archive came in this run
  FailureClass failure = FailureClass::Unknown;
};

}  // namespace

InstallRun::InstallRun(Downloader& downloader, InstallScope scope, RunReports& reports)
    : downloader(downloader), scope(scope), reports(reports) {}

InstallRun::~InstallRun() {
  if (thread.joinable()) thread.join();
}

void InstallRun::start(RunChoices choices) {
  if (underWay()) return;
  stop = std::make_unique<StopSource>();
  thread = std::thread(&InstallRun::runOnThread, this, std::move(choices));
}

void InstallRun::requestStop() {
  if (!stop) return;
  stop->requestStop();
}

RunResult InstallRun::finish() {
  if (thread.joinable()) thread.join();
  stop.reset();
  return outcome;
}

// Shortcuts are COM objects, which need COM initialised on the thread that
// makes them. An exception ends the run with one box, never the process.
void InstallRun::runOnThread(RunChoices choices) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  outcome = {RunOutcome::Failed};
  try {
    RunLogFile log(choices.logFile);
    outcome = Install(downloader, scope, reports, *stop, choices, log).run();
  } catch (...) {
    try {
      reports.showBox(unexpectedErrorBox());
    } catch (...) {
    }
  }
  if (SUCCEEDED(com)) CoUninitialize();
  reports.runEnded();
}
