#include "messages.h"

#include <algorithm>

#include "install_layout.h"
#include "narrow_path.h"
#include "shortcut.h"
#include "system_error_text.h"
#include "uninstall.h"

namespace {

// The download's words.

// The unpacking's words.

// The shortcuts' words.

Box shortcutError(const char* text) { return {text, "Error", MB_OK | MB_ICONERROR}; }

// The uninstall's words.

const char* const uninstallCaption = "Uninstall Marlowvane";
const std::size_t namesShown = 10;

std::string listOf(const std::vector<std::string>& names) {
  std::string list;
  for (std::size_t i = 0; i < names.size() && i < namesShown; ++i) list += "\n  " + names[i];
  if (names.size() > namesShown) list += "\n  and " + std::to_string(names.size() - namesShown) + " more";
  return list;
}

// Files, then shortcuts, then the entry, as the uninstall tried them.
std::vector<std::string> notRemovedNames(const UninstallOutcome& outcome) {
  std::vector<std::string> names = outcome.filesNotRemoved;
  for (const std::filesystem::path& shortcut : outcome.shortcutsNotRemoved) names.push_back(narrowFromPath(shortcut));
  if (outcome.entryNotRemoved) {
    names.push_back("the entry in the list of installed programs (" + systemErrorText(*outcome.entryNotRemoved) + ")");
  }
  return names;
}

std::vector<std::string> sortedNames(const std::vector<std::filesystem::path>& files) {
  std::vector<std::string> names;
  for (const std::filesystem::path& file : files) names.push_back(narrowFromPath(file));
  std::sort(names.begin(), names.end());
  return names;
}

Box removedBox(const std::filesystem::path& folder, const UninstallOutcome& outcome) {
  const std::string shownFolder = narrowFromPath(folder);
  std::string text = outcome.record == UninstallOutcome::Record::Missing
                         ? "Marlowvane had already been removed from\n" + shownFolder +
                               "\nIts shortcuts and its entry in the installed programs are removed now."
                         : std::string("Marlowvane was removed.");
  if (!outcome.filesKept.empty()) {
    text += "\nThese files were not installed with it and are kept in\n" + shownFolder + ":" +
            listOf(sortedNames(outcome.filesKept));
  }
  return {text, uninstallCaption, MB_ICONINFORMATION};
}

}  // namespace

Box unexpectedErrorBox() {
  return {"The installer ran into an unexpected error and stopped what it was doing.\nPlease try again.", "FATAL ERROR",
          MB_ICONERROR};
}

Box stopQuestionBox() {
  return {"Stop installing Marlowvane?\n\nWhat was downloaded is kept: the next Download continues from there.",
          "Marlowvane Installer", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2};
}

Box completedBox() { return {"Installation completed!", "Success", MB_OK}; }

Box lookupFailedBox(const std::filesystem::path& path, const std::string& reason) {
  return {"Failed to look for file:\n" + narrowFromPath(path) + "\nReason: " + reason, "Error", MB_ICONERROR};
}

Box archiveNotRemovedBox(const std::string& reason) { return {"Failed to delete zip:\n" + reason, "Error", MB_ICONERROR}; }

std::string installedText(const std::filesystem::path& folder) {
  return "Marlowvane is installed in " + narrowFromPath(folder) + ".";
}

Box gameNotStartedBox(unsigned long systemError, long shellError) {
  const std::string reason =
      systemError != 0 ? systemErrorText(systemError) : systemErrorText(static_cast<unsigned long>(shellError));
  return {"Marlowvane could not be started:\n" + reason + "\nStart it from its shortcut or its folder.", "Error",
          MB_ICONERROR};
}

// The download's messages.

// The unpacking's messages.

// The shortcuts' messages.

std::optional<Box> shortcutStepBox(const ShortcutOutcome& outcome) {
  if (outcome.failedStep == ShortcutOutcome::Step::SetUpCom) return shortcutError("Failed to initialize COM");
  if (outcome.failedStep == ShortcutOutcome::Step::MakeLink) return shortcutError("Failed to create ShellLink");
  return std::nullopt;
}

Box desktopShortcutBox(bool saved) {
  if (saved) return {"Desktop shortcut created!", "Success", MB_OK};
  return {"Failed to create shortcut", "Warning", MB_ICONWARNING};
}

Box startMenuShortcutWarning() { return {"Failed to create Start menu shortcut", "Warning", MB_ICONWARNING}; }

// The uninstall's messages.

Box notRecordedBox(const std::filesystem::path& folder, const RecordFailure& failure) {
  return notRecordedBox(narrowFromPath(folder), systemErrorText(failure.error));
}

Box notRecordedBox(const std::string& folderText, const std::string& reason) {
  return {"Marlowvane is installed, but it could not be added to the installed programs:\n" + folderText +
              "\nReason: " + reason,
          "Warning", MB_ICONWARNING};
}

Box uninstallQuestion(const std::filesystem::path& folder) {
  return {"Remove Marlowvane and the files it installed from\n" + narrowFromPath(folder) +
              "?\nFiles made there since, such as saved games, are kept.",
          uninstallCaption, MB_YESNO | MB_ICONQUESTION};
}

Box uninstallOutcomeBox(const std::filesystem::path& folder, const UninstallOutcome& outcome) {
  if (outcome.record == UninstallOutcome::Record::Damaged) {
    return {"The record of the installed files is damaged, so nothing was removed:\n" +
                narrowFromPath(InstallLayout{folder}.installRecord()) +
                "\nDelete the folder yourself once you have kept what you need from it.",
            "Error", MB_ICONERROR};
  }
  if (!outcome.everythingRemoved()) {
    return {"These could not be removed, perhaps because the game is running:" + listOf(notRemovedNames(outcome)) +
                "\nClose the game and uninstall Marlowvane again; everything else was removed.",
            "Warning", MB_ICONWARNING};
  }
  return removedBox(folder, outcome);
}

Box uninstallCommandBox() {
  return {"Uninstall with: Uninstall.exe /uninstall [/quiet] FOLDER", "Error", MB_ICONERROR};
}

// The install already there.

Box secondCopyQuestion(const std::filesystem::path& installed, const std::filesystem::path& folder) {
  return {"Marlowvane is already installed in\n" + narrowFromPath(installed) + "\nInstall a second copy in\n" +
              narrowFromPath(folder) + "?\nEach copy has an entry of its own in the installed programs.",
          "Marlowvane Installer", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2};
}

Box installFolderInUseBox(const std::filesystem::path& folder) {
  return {"Marlowvane cannot be installed in\n" + narrowFromPath(folder) +
              "\nwhile another program installs or uninstalls it there.\nPress Download again once that has finished.",
          "Error", MB_ICONERROR};
}

Box uninstallFolderInUseBox(const std::filesystem::path& folder) {
  return {"Marlowvane cannot be uninstalled from\n" + narrowFromPath(folder) +
              "\nwhile another program installs or uninstalls it there.\nTry again once that has finished.",
          uninstallCaption, MB_ICONWARNING};
}
