#pragma once
// Every text the installer and the uninstaller show a user, worded from what
// the libraries returned. Nothing here shows anything: the window, or the
// uninstall mode, shows the boxes in the order given.

#include <windows.h>

#include <string>
#include <vector>

// One message box: its text, caption and MessageBox style.
struct Box {
  std::string text;
  std::string caption;
  UINT style = MB_OK;
};

// The download's messages.

// The unpacking's messages.

// The shortcuts' messages.

// The uninstall's messages.
