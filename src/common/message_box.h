#pragma once
// Every message box of the program goes through here, so that each one is
// owned by the main window and shown on that window's thread, whichever
// thread asks for it.

#include <windows.h>

#include <string>

// The window that owns the boxes from now on (null: boxes without an owner).
// Its window procedure answers messageBoxRequest with answerMessageBoxRequest.
void setMessageBoxOwner(HWND owner);
HWND messageBoxOwner();

// Shows a modal box and returns the button pressed, as MessageBoxA does. On
// the owner's thread the box is shown at once; another thread waits while the
// owner's thread shows it (0 when the owner is gone).
int showMessageBox(const std::string& text, const char* caption, UINT style);

// Tells that an exception ended what the program was doing; shows nothing
// when even that fails (the exception may be that memory ran out).
void showUnexpectedError() noexcept;

const UINT messageBoxRequest = WM_APP + 1;

// The owner's side of a box asked for by another thread: lParam is the request.
LRESULT answerMessageBoxRequest(LPARAM request);
