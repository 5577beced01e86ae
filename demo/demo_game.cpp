// The stand-in for the game that the demo's download server hands out: one
// window that says what it is.
#include <windows.h>

namespace {

const char* const demoText = "This is the Marlowvane demo game. The installer put it here.";

LRESULT CALLBACK demoWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // BeginPaint also marks the invalid area as painted; without the BeginPaint and EndPaint
      // pair Windows would keep sending WM_PAINT.
      HDC dc = BeginPaint(window, &paint);
      TextOutA(dc, 10, 10, demoText, lstrlenA(demoText));
      EndPaint(window, &paint);
      return 0;
    }
    case WM_DESTROY:
      // Closing the window destroys it through DefWindowProcA, and the quit message posted here
      // then ends main's loop.
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

int main() {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = demoWindowProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  // A class can name a system colour instead of a brush, as its index plus one, so that index 0
  // does not read as no brush.
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = "marlowvane_demo_game";
  RegisterClassA(&windowClass);
  HWND window = CreateWindowExA(0, "marlowvane_demo_game", "Marlowvane (demo game)", WS_OVERLAPPEDWINDOW,
                                CW_USEDEFAULT, CW_USEDEFAULT, 480, 120, nullptr, nullptr, windowClass.hInstance,
                                nullptr);
  if (!window) return 1;
  ShowWindow(window, SW_SHOWNORMAL);
  MSG message = {};
  // GetMessageA gives 0 for WM_QUIT and -1 on an error; both end the loop.
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return 0;
}
