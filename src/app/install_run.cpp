#include "install_run.h"

#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

#include <cstdio>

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

// The unpacking's progress is held while the window shows the download;
// once the last byte is in, the latest passes, and every one after it,
// never going back. From the run's thread and the unpacking's.
class UnpackProgressGate {
 public:
  explicit UnpackProgressGate(RunReports& reports) : reports(reports) {}

  void report(std::uint64_t entries, std::uint64_t done) {
    AcquireSRWLockExclusive(&lock);
    latestEntries = entries;
    latestDone = std::max(latestDone, done);
    reported = true;
    if (open) reports.unpackProgress(latestEntries, latestDone);
    ReleaseSRWLockExclusive(&lock);
  }

  void openGate() {
    AcquireSRWLockExclusive(&lock);
    open = true;
    if (reported) reports.unpackProgress(latestEntries, latestDone);
    ReleaseSRWLockExclusive(&lock);
  }

 private:
  RunReports& reports;
  SRWLOCK lock = SRWLOCK_INIT;
  bool open = false;
  bool reported = false;
  std::uint64_t latestEntries = 0, latestDone = 0;
};

// The unpacking that goes on while the archive downloads, on a thread of its
// own; the writing is told to end and the thread is joined before the call
// that started it returns, whatever way it returns.
class UnpackingAlongside {
 public:
  // before: called on the unpacking's thread once the first bytes landed.
  UnpackingAlongside(const UnpackJob& job, const std::function<void()>& before, UnpackProgressGate& gate,
                     StopToken stop) {
    thread = std::thread([this, &job, &before, &gate, stop] {
      try {
        if (job.arrival->waitForWriting(stop)) before();
        outcome = unpackZip(job, [&gate](std::uint64_t entries, std::uint64_t done) { gate.report(entries, done); },
                            stop);
      } catch (...) {
        failure = std::current_exception();
      }
    });
  }
  ~UnpackingAlongside() {
    if (thread.joinable()) thread.join();
  }
  UnpackingAlongside(const UnpackingAlongside&) = delete;
  UnpackingAlongside& operator=(const UnpackingAlongside&) = delete;

  ExtractOutcome finish() {
    thread.join();
    if (failure) std::rethrow_exception(failure);
    return outcome;
  }

 private:
  ExtractOutcome outcome;
  std::exception_ptr failure;
  std::thread thread;
};

// Ends an arrival however the download ends, an exception's way included,
// so that no writer waits for bytes that will not come.
struct EndOfArrival {
  ArchiveArrival& arrival;
  ~EndOfArrival() { arrival.ended(); }
};

// Which archive an unpacking record is of: the same size and validator.
std::string archiveIdentity(std::uint64_t size, const std::string& validator) {
  return validator.empty() ? std::string() : std::to_string(size) + " " + validator;
}

// The archive's removal: the file is emptied in steps and then goes, on a
// thread of its own, joined when its owner goes. Wine removes a file inside
// its server, where every thread of every program waits meanwhile (0.6 s
// and more for a gigabyte); emptied here, it is removed at once.
class ArchiveRemoval {
 public:
  ~ArchiveRemoval() {
    if (thread.joinable()) thread.join();
  }

  // False when the archive cannot be removed (another program holds it).
  bool start(const std::filesystem::path& archive) {
    const HANDLE file = CreateFileW(archive.c_str(), GENERIC_WRITE | DELETE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    try {
      thread = std::thread(emptyAndClose, file);
    } catch (const std::system_error&) {
      emptyAndClose(file);
    }
    return true;
  }

 private:
  static void emptyAndClose(HANDLE file) {
    const std::int64_t step = 64 * 1024 * 1024;
    LARGE_INTEGER size = {};
    GetFileSizeEx(file, &size);
    for (std::int64_t end = size.QuadPart; end > 0;) {
      end = std::max<std::int64_t>(end - step, 0);
      LARGE_INTEGER at = {};
      at.QuadPart = end;
      if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) break;
    }
    CloseHandle(file);
  }

  std::thread thread;
};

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
    // The archive goes while the run makes its shortcuts; joined when the run ends.
    ArchiveRemoval removal;
    if (!unpack(unpacked, removal)) return {stop.stopRequested() ? RunOutcome::Stopped : RunOutcome::Failed, failure};
    if (stop.stopRequested()) return {RunOutcome::Stopped};
    log.note("unpacked: " + std::to_string(unpacked.files.size()) + " files");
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
  // page, a file from an earlier run) is not the game. When the archive's
  // directory came before its body, the entries are unpacked as they land.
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
    const TailCheck check = checkRoomForInstall(downloader, downloadAddress, layout, stop.token(), waits);
    const DownloadReports progress{[this](std::int64_t total, std::int64_t received) {
                                     if (received > 0) bytesCame = true;
                                     reports.downloadProgress(total, received);
                                   },
                                   waits.retryWait, waits.log};
    const DownloadOutcome outcome = check.refused     ? *check.refused
                                    : check.directory ? downloadUnpacking(check, progress)
                                                      : downloader.download(downloadAddress, layout.archive(),
                                                                            layout.resumeRecord(), stop.token(),
                                                                            progress);
    if (!check.directory && outcome.result() == DownloadResult::Success) announceDownloaded();
    const std::string folder = narrowFromPath(layout.folder), archive = narrowFromPath(layout.archive());
    if (outcome.result() == DownloadResult::Success) return true;
    if (outcome.kind == DownloadOutcome::Kind::Stopped) return false;
    const bool noRoomToInstall = check.refused && outcome.kind == DownloadOutcome::Kind::NoRoom;
    showFailure(noRoomToInstall ? installNoRoomBox(outcome, folder) : downloadFailureBox(outcome, folder, archive),
                classOf(outcome, bytesCame));
    return false;
  }

  // Once the whole archive is on the disk: its line on standard output.
  void announceDownloaded() {
    const InstallLayout& layout = choices.layout;
    forgetUnlessZip(layout);
    // C's stream rather than std::cout, which alone would bring the C++
    // streams into the installer.
    std::printf("%s", downloadedLine(narrowFromPath(layout.archive())).c_str());
    std::fflush(stdout);
  }

  // The download, with the writers taking each entry as its bytes land. The
  // install record names what is to come before the first of it is written.
  // What the writers did is kept for the unpacking step, unless the archive
  // started again from its first byte (the server's file changed): the
  // unpacking then starts anew from the file.
  DownloadOutcome downloadUnpacking(const TailCheck& check, const DownloadReports& progress) {
    const InstallLayout& layout = choices.layout;
    const Downloader::KeptArchive kept = Downloader::keptArchive(layout.archive(), layout.resumeRecord(),
                                                                 downloadAddress);
    ArchiveArrival arrival(static_cast<std::uint64_t>(std::max<std::int64_t>(kept.bytes, 0)));
    const UnpackJob job{layout.archive(), &*check.directory, layout.folder, &arrival, layout.unpackRecord(),
                        archiveIdentity(check.archiveSize, check.validator)};
    UnpackProgressGate gate(reports);
    const std::function<void()> recordToCome = [&] {
      recordFilesToCome(layout.folder, filesToUnpack(*check.directory));
    };
    UnpackingAlongside writers(job, recordToCome, gate, stop.token());
    DownloadOutcome outcome;
    {
      EndOfArrival end{arrival};
      DownloadReports landing = progress;
      landing.archiveWritten = [&arrival](std::int64_t bytes) { arrival.landed(static_cast<std::uint64_t>(bytes)); };
      outcome = downloader.download(downloadAddress, layout.archive(), layout.resumeRecord(), stop.token(), landing);
    }
    const bool downloaded = outcome.result() == DownloadResult::Success;
    if (downloaded) {
      announceDownloaded();
      reports.downloadEnded();
      gate.openGate();
    }
    const ExtractOutcome unpacking = writers.finish();
    // An archive that started again, or that no write reached, is unpacked from the file.
    if (downloaded && !arrival.startedAgain() && arrival.waitForWriting({})) unpackedAlongside = unpacking;
    return outcome;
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
    DeleteFileW(choices.layout.unpackRecord().c_str());
    std::error_code error;
    std::filesystem::remove(choices.layout.archive(), error);
    log.note(error ? "the damaged archive could not be removed: " + error.message() : "the damaged archive was removed");
  }

  // A failed removal is shown and leaves the archive on disk; the run goes
  // on. The removal itself goes on while the run does.
  void removeArchive(ArchiveRemoval& removal) {
    if (removal.start(choices.layout.archive())) return;
    try {
      std::filesystem::remove(choices.layout.archive());
    } catch (const std::filesystem::filesystem_error& error) {
      reports.showBox(archiveNotRemovedBox(error.what()));
    }
  }

  // After a download alone: the directory is read from the file, and the
  // record of what an earlier run unpacked from the same archive is kept.
  ExtractOutcome unpackDownloaded() {
    const InstallLayout& layout = choices.layout;
    const ExtractProgress progress = [this](std::uint64_t entries, std::uint64_t done) {
      reports.unpackProgress(entries, done);
    };
    const ZipDirectoryReading reading = readZipDirectory(layout.archive());
    if (reading.result != ZipDirectoryReading::Result::Read) {
      return extractZip(layout.archive(), layout.folder, progress, stop.token());
    }
    const Downloader::KeptArchive kept = Downloader::keptArchive(layout.archive(), layout.resumeRecord(),
                                                                 downloadAddress);
    const UnpackJob job{layout.archive(), &reading.directory, layout.folder, nullptr, layout.unpackRecord(),
                        archiveIdentity(static_cast<std::uint64_t>(kept.fullSize), kept.validator)};
    return unpackZip(job, progress, stop.token());
  }

  // False when the run ends here: no archive, or it could not be unpacked.
  bool unpack(UnpackedFiles& unpacked, ArchiveRemoval& removal) {
    const InstallLayout& layout = choices.layout;
    const std::optional<bool> present = existsOnDisk(layout.archive());
    if (!present || !*present) return false;
    const ExtractOutcome outcome = unpackedAlongside ? *unpackedAlongside : unpackDownloaded();
    // Damaged data would fail every later run the same way: the next one fetches the archive anew.
    if (isDamaged(outcome)) forgetDamagedArchive();
    const FailureClass failureClass = classOf(outcome);
    for (const FailedEntry& entry : outcome.failed) log.note("entry not written: " + narrowFromPath(entry.name));
    for (const Box& box : unpackingBoxes(outcome, layout.archive(), layout.folder)) showFailure(box, failureClass);
    unpacked = outcome.unpacked;
    if (!outcome.whole()) return false;
    Downloader::forgetArchive(layout.resumeRecord());
    DeleteFileW(layout.unpackRecord().c_str());
    removeArchive(removal);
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
    log.note("shortcuts: done");
    return true;
  }

  // The game is installed: whether or not it joins the installed programs, the run goes on.
  void record(const UnpackedFiles& unpacked) {
    if (const std::optional<RecordFailure> failure = recordInstall(choices.layout.folder, unpacked, scope)) {
      log.note("not recorded in the installed programs");
      reports.showBox(notRecordedBox(choices.layout.folder, *failure));
      return;
    }
    log.note("recorded in the installed programs");
  }

  Downloader& downloader;
  const InstallScope scope;
  RunReports& reports;
  const StopSource& stop;
  const RunChoices& choices;
  RunLogFile& log;
  bool bytesCame = false;  // a byte of the archive came in this run
  FailureClass failure = FailureClass::Unknown;
  std::optional<ExtractOutcome> unpackedAlongside;  // what the writers did during the download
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
