#pragma once
// Windows that show this program but that the capture cannot tell apart from
// the game: the browser's app windows the pages live in (another process's),
// and our own windows, with whether the system keeps each one out of the
// duplicated picture. The screen code reads this to find what covers the game.
#include <string>
#include <vector>

#include "platform/win32/windows_lean.h"

namespace quillon {

struct OwnWindow {
  HWND hwnd = nullptr;
  bool excluded_from_capture = false;  // never in the picture, so it hides nothing
};

// Adds `hwnd`, or updates it when it is already known.
void add_own_window(HWND hwnd, bool excluded_from_capture);
// Forgets `hwnd`: its handle may name another program's window later.
void remove_own_window(HWND hwnd);
std::vector<OwnWindow> own_windows_snapshot();

// Asks the system to leave a window of this process out of every screen
// capture, then records it with the outcome and logs one line saying which
// way it went; `name` says which window in that line. True when the system
// agreed. A window of another process is recorded as one that shows.
bool keep_out_of_capture(HWND hwnd, const std::string& name);

}  // namespace quillon
