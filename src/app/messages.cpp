#include "messages.h"

#include "narrow_path.h"
#include "system_error_text.h"

namespace {

// The download's words.

// The unpacking's words.

// The shortcuts' words.

// The uninstall's words.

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

Box desktopShortcutBox() { return {"Desktop shortcut created!", "Success", MB_OK}; }

Box desktopShortcutFailedBox() { return {"Failed to create shortcut", "Warning", MB_ICONWARNING}; }

Box programsMenuShortcutFailedBox() { return {"Failed to create Start menu shortcut", "Warning", MB_ICONWARNING}; }

std::string installedText(const std::filesystem::path& folder) {
  return "Marlowvane is installed in " + narrowFromPath(folder) + ".";
}

Box gameNotStartedBox(unsigned long systemError, long shellError) {
  const std::string reason = systemError != 0 ? systemErrorText(systemError) : systemErrorText(static_cast<unsigned long>(shellError));
  return {"Marlowvane could not be started:\n" + reason + "\nStart it from its shortcut or its folder.", "Error",
          MB_ICONERROR};
}

// The download's messages.

// The unpacking's messages.

// The shortcuts' messages.

// The uninstall's messages.
