#pragma once
// Starting the installed game from the installer's "Play", always with the
// signed-in user's own rights: the standard installer has them itself; the
// admin installer runs elevated, so it asks the desktop's shell, which runs
// with them, to start the game.

#include <windows.h>

#include "install_layout.h"
#include "uninstall.h"

struct GameStart {
  bool started = false;
  DWORD systemError = 0;   // from starting the process
  HRESULT shellError = S_OK;  // from the desktop's shell
};

// True when the game is there and can be started unelevated.
bool canStartGame(const InstallLayout& layout, InstallScope scope);

GameStart startGame(const InstallLayout& layout, InstallScope scope);
