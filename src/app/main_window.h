#pragma once
// The installer's one window: its controls, layout, painting and colours.
// The window-wide state lives for the whole process and is used only on the
// UI thread.

#include <windows.h>
#include <shobjidl.h>

#include "archive_download.h"

extern Downloader* downloader;
extern IFileDialog* fileDialog;
extern bool comInitialized;
extern HWND folderEdit;        // control id 1
extern HWND shortcutCheckbox;  // control id 2 ("Download" is id 3 and not kept)
extern HWND editButton;        // control id 4
extern HWND progressBar;       // control id 5, range 0 to 100
extern HWND statusLine;        // control id 6
extern HBRUSH editBrush;
extern HBRUSH backgroundBrush;

// The window's icon: 32 x 32 pixels, 4 bytes each (blue, green, red, alpha,
// not premultiplied), rows top-down; generated at build time.
extern const unsigned char iconPixels[32 * 32 * 4];

// Registers the window class and creates the (hidden) main window; null on failure.
HWND createMainWindow(HINSTANCE instance);

// Gives the window an icon made from width x height BGRA pixels, rows top-down.
void setWindowIcon(HWND window, int width, int height, const unsigned char* pixels);

// One message of the loop: the dialog manager's keys first (Tab, Enter,
// Escape, Space), then the usual translation and dispatch.
void handleMessage(HWND window, MSG& message);

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
