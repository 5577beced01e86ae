#include "uninstall_mode.h"

#include <filesystem>
#include <string>

#include "install_folder.h"
#include "boxes.h"
#include "messages.h"
#include "program_locks.h"
#include "uninstall.h"

namespace fs = std::filesystem;

namespace {

int show(const Box& box) { return showBoxNow(nullptr, box); }

// Empty when the command line is not "/uninstall [/quiet] FOLDER" with a
// folder text that names a path.
std::optional<fs::path> folderToUninstall(int argc, char** argv, bool quiet) {
  if (argc != (quiet ? 4 : 3)) return std::nullopt;
  try {
    return installFolderPath(argv[argc - 1]);
  } catch (const fs::filesystem_error&) {
    return std::nullopt;
  }
}

int exitCodeOf(const UninstallOutcome& outcome) {
  if (outcome.record == UninstallOutcome::Record::Damaged) return RecordDamaged;
  return outcome.everythingRemoved() ? Uninstalled : SomeNotRemoved;
}

// The folder's lock is held from the question on, so that no install starts
// in the folder that the user agreed to empty.
int uninstallAfterAsking(const fs::path& folder, bool quiet) {
  const std::optional<ProgramLock> lock = takeFolderLock(folder);
  if (!lock) {
    if (!quiet) show(uninstallFolderInUseBox(folder));
    return FolderInUse;
  }
  if (!quiet && show(uninstallQuestion(folder)) != IDYES) return Declined;
  const UninstallOutcome outcome = uninstall(folder);
  if (!quiet) show(uninstallOutcomeBox(folder, outcome));
  if (outcome.uninstallerRunning) removeUninstallerAfterExit();
  return exitCodeOf(outcome);
}

}  // namespace

std::optional<int> runUninstallMode(int argc, char** argv) {
  if (std::optional<int> finished = finishRemovalIfAsked(argc, argv)) return finished;
  if (argc == 1) {
    if (const std::optional<fs::path> folder = ownInstallFolder()) return uninstallAfterAsking(*folder, false);
  }
  if (argc < 2 || std::string(argv[1]) != "/uninstall") return std::nullopt;
  const bool quiet = argc > 2 && std::string(argv[2]) == "/quiet";
  if (const std::optional<fs::path> folder = folderToUninstall(argc, argv, quiet)) {
    return uninstallAfterAsking(*folder, quiet);
  }
  if (!quiet) show(uninstallCommandBox());
  return BadCommand;
}
