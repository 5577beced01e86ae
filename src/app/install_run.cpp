#include "install_run.h"

#include <windows.h>
#include <objbase.h>

#include <filesystem>
#include <optional>

#include <cstdio>

#include "archive_download.h"
#include "download_address.h"
#include "room_check.h"
#include "narrow_path.h"
#include "shortcut.h"
#include "zip_extract.h"

namespace {

// The steps of one run, on its thread.
class Install {
 public:
  Install(Downloader& downloader, InstallScope scope, RunReports& reports, const StopSource& stop,
          const RunChoices& choices)
      : downloader(downloader), scope(scope), reports(reports), stop(stop), choices(choices) {}

  RunOutcome run() {
    const bool downloaded = download();
    reports.downloadEnded();
    if (stop.stopRequested()) return RunOutcome::Stopped;
    if (!downloaded) return RunOutcome::Failed;
    UnpackedFiles unpacked;
    if (!unpack(unpacked)) return stop.stopRequested() ? RunOutcome::Stopped : RunOutcome::Failed;
    if (stop.stopRequested()) return RunOutcome::Stopped;
    record(unpacked);
    if (!makeShortcuts()) return RunOutcome::Failed;
    reports.showBox(completedBox());
    return RunOutcome::Completed;
  }

 private:
  // False when the folder could not be made; the box that says why has been shown.
  bool createFolder() {
    const std::string shown = narrowFromPath(choices.layout.folder);
    try {
      std::filesystem::create_directories(choices.layout.folder);
      return true;
    } catch (const std::filesystem::filesystem_error& error) {
      reports.showBox(folderNotCreatedBox(shown, error));
    } catch (const std::exception& error) {
      reports.showBox(folderFailureBox(shown, error));
    }
    return false;
  }

  // False when the run ends here: a stop, or a failure whose box has been
  // shown. Whatever a failed download left at the archive path (an error
  // page, a file from an earlier run) is not the game.
  bool download() {
    if (!createFolder()) return false;
    const InstallLayout& layout = choices.layout;
    const DownloadReports waits{nullptr, [this](const RetryWait& wait) { reports.retryWait(wait); }};
    // The tail is no part of the progress.
    const std::optional<DownloadOutcome> refused =
        checkRoomForInstall(downloader, downloadAddress, layout, stop.token(), waits);
    const DownloadReports progress{
        [this](std::int64_t total, std::int64_t received) { reports.downloadProgress(total, received); },
        waits.retryWait};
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
    reports.showBox(noRoomToInstall ? installNoRoomBox(outcome, folder)
                                    : downloadFailureBox(outcome, folder, archive));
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
    for (const Box& box : unpackingBoxes(outcome, layout.archive(), layout.folder)) reports.showBox(box);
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

RunOutcome InstallRun::finish() {
  if (thread.joinable()) thread.join();
  stop.reset();
  return outcome;
}

// Shortcuts are COM objects, which need COM initialised on the thread that
// makes them. An exception ends the run with one box, never the process.
void InstallRun::runOnThread(RunChoices choices) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  outcome = RunOutcome::Failed;
  try {
    outcome = Install(downloader, scope, reports, *stop, choices).run();
  } catch (...) {
    try {
      reports.showBox(unexpectedErrorBox());
    } catch (...) {
    }
  }
  if (SUCCEEDED(com)) CoUninitialize();
  reports.runEnded();
}
