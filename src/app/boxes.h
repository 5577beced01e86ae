#pragma once
// Showing a box. Every box of the program is shown on the thread of the
// window that owns it: the window hands the boxes of its run's thread over
// to its own (boxRequestMessage).

#include <windows.h>

#include "messages.h"

// Shows a modal box owned by owner (null: none) on this thread and returns
// the button pressed, as MessageBoxA does.
int showBoxNow(HWND owner, const Box& box);

// Asks owner's thread to show the box and waits for the answer; on that
// thread itself the box is shown at once. 0 when the owner is gone.
int showBoxOnThreadOf(HWND owner, const Box& box);

// Sent to the owner by another thread that wants a box: lParam is the Box.
const UINT boxRequestMessage = WM_APP + 4;

// The owner's side of boxRequestMessage.
LRESULT answerBoxRequest(HWND owner, LPARAM request);

// Tells that an exception ended what the program was doing; shows nothing
// when even that fails (the exception may be that memory ran out).
void showUnexpectedError(HWND owner) noexcept;
