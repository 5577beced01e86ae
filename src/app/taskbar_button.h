#pragma once
// The window's taskbar button: the install's progress, a wait or a stop as
// paused, a failure as an error, and a flash when a run ends behind other
// windows. Used on the window's thread, which has COM initialised.

#include <windows.h>
#include <shobjidl.h>

class TaskbarButton {
 public:
  // Nothing is shown where the shell has no taskbar list.
  TaskbarButton() = default;
  ~TaskbarButton();
  TaskbarButton(const TaskbarButton&) = delete;
  TaskbarButton& operator=(const TaskbarButton&) = delete;

  // Tells the taskbar about window; called once the button exists.
  void attach(HWND window);

  void progress(int permille);
  void paused(int permille);
  void error();
  void clear();

  // Flashes the button until the window is activated, unless it is in front.
  void flashUnlessInFront();

 private:
  HWND window = nullptr;
  ITaskbarList3* list = nullptr;
};
