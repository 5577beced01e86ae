#include "install_run.h"

#include <windows.h>
#include <objbase.h>

#include <filesystem>
#include <optional>

#include "archive_download.h"
#include "download_address.h"
#include "narrow_path.h"
#include "program_locks.h"
#include "shortcut.h"
#include "zip_extract.h"

namespace {

// The steps of one run, on its thread.
class Install {
 public:
  Install(Downloader& downloader, InstallScope scope, RunReports& reports, const StopSource& stop,
          const std::atomic<bool>& unpackStop, std::atomic<bool>& downloading, const RunChoices& choices)
      : downloader(downloader),
        scope(scope),
        reports(reports),
        stop(stop),
        unpackStop(unpackStop),
        downloading(downloading),
        choices(choices) {}

  RunOutcome run() {
    const std::optional<ProgramLock> folderLock = takeFolderLock(choices.layout.folder);
    if (!folderLock) {
      reports.showBox(installFolderInUseBox(choices.layout.folder));
      return RunOutcome::Failed;
    }
    // The downloader has shown its own failure; whatever it left at the
    // archive path (an error page, a file from an earlier run) is not the game.
    const int downloaded = download();
    reports.downloadEnded();
    if (stop.stopRequested()) return RunOutcome::Stopped;
    if (downloaded != Downloader::Success) return RunOutcome::Failed;
    UnpackedFiles unpacked;
    if (!unpack(unpacked)) return stop.stopRequested() ? RunOutcome::Stopped : RunOutcome::Failed;
    if (stop.stopRequested()) return RunOutcome::Stopped;
    record(unpacked);
    if (!makeShortcuts()) return RunOutcome::Failed;
    reports.showBox(completedBox());
    return RunOutcome::Completed;
  }

 private:
  // The Downloader keeps a stop asked for after its download() has returned
  // for its next call; the run asks for one only while it downloads, and a
  // stop that came just as the last run's download ended is not this run's.
  int download() {
    downloader.setRetryWaitCallback([this](const RetryWait& wait) { reports.retryWait(wait); });
    const auto progress = [this](std::int64_t total, std::int64_t received) {
      reports.downloadProgress(total, received);
    };
    const std::string folder = narrowFromPath(choices.layout.folder);
    downloading = true;
    int result = Downloader::Stopped;
    if (!stop.stopRequested()) result = downloader.download(downloadAddress, folder, progress);
    if (result == Downloader::Stopped && !stop.stopRequested()) result = downloader.download(downloadAddress, folder, progress);
    downloading = false;
    return result;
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
    const std::optional<bool> present = existsOnDisk(choices.layout.archive());
    if (!present || !*present) return false;
    if (!extractZip(narrowFromPath(choices.layout.archive()), narrowFromPath(choices.layout.folder),
                    [this](std::uint64_t entries, std::uint64_t done) { reports.unpackProgress(entries, done); },
                    {&unpackStop, &unpacked})) {
      return false;
    }
    forgetDownloadedArchive(narrowFromPath(choices.layout.folder));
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
  const std::atomic<bool>& unpackStop;
  std::atomic<bool>& downloading;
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
  unpackStop = false;
  thread = std::thread(&InstallRun::runOnThread, this, std::move(choices));
}

void InstallRun::requestStop() {
  if (!stop) return;
  stop->requestStop();
  unpackStop = true;
  if (downloading) downloader.requestStop();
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
    outcome = Install(downloader, scope, reports, *stop, unpackStop, downloading, choices).run();
  } catch (...) {
    try {
      reports.showBox(unexpectedErrorBox());
    } catch (...) {
    }
  }
  if (SUCCEEDED(com)) CoUninitialize();
  reports.runEnded();
}
