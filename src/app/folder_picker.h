#pragma once
// The "Edit" button's folder picker: the system's folder dialog, set up once
// with the window and shown on every click. The picked folder, with the
// game's folder name appended, becomes the text of the folder edit box.

#include <windows.h>
#include <shobjidl.h>

// Initialises COM on this thread as a single-threaded apartment and creates
// the folder dialog in fileDialog (left null when either fails).
void setUpFolderPicker();

// Shows the dialog owned by owner and writes the picked folder + "\Marlowvane"
// into the folder edit box; a null dialog, a cancel or a failure changes nothing.
void pickInstallFolder(IFileDialog* dialog, HWND owner);

// Releases the dialog, then uninitialises COM when the set-up had initialised it.
void releaseFolderPicker();
