#pragma once
// The "Edit" button's folder picker: the system's folder dialog, set up once
// with the window and shown on every click.

#include <windows.h>
#include <shobjidl.h>

#include <optional>
#include <string>

class FolderPicker {
 public:
  // Initialises COM on this thread as a single-threaded apartment and
  // creates the folder dialog (none when either fails).
  FolderPicker();
  // Releases the dialog, then uninitialises COM when this had initialised it.
  ~FolderPicker();
  FolderPicker(const FolderPicker&) = delete;
  FolderPicker& operator=(const FolderPicker&) = delete;

  IFileDialog* dialog() const { return fileDialog; }
  bool initialisedCom() const { return comInitialized; }

  // Shows another dialog from now on, which the caller keeps (a stand-in);
  // gives the one shown until now, which this still releases.
  IFileDialog* showInstead(IFileDialog* dialog);

 private:
  IFileDialog* fileDialog = nullptr;
  IFileDialog* ownDialog = nullptr;
  bool comInitialized = false;
};

// Shows the dialog owned by owner and gives the picked folder + "\Marlowvane";
// none for a null dialog, a cancel or a failure.
std::optional<std::wstring> pickInstallFolder(IFileDialog* dialog, HWND owner);
