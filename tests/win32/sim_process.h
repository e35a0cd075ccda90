#pragma once
// The Win32 game stand-in as a child process of a test: started with a
// scenario and a log in a fresh folder, its window found by process, stopped
// by closing that window (or ended, when it does not go).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace quillon::testing {

// The build names the stand-in by its path on the build machine; under Wine
// the host's root is drive Z:.
inline std::wstring sim_executable() {
  std::string path = GAME_SIM_EXE;
  if (!path.empty() && path.front() == '/') {
    std::replace(path.begin(), path.end(), '/', '\\');
    path = "Z:" + path;
  }
  return std::wstring(path.begin(), path.end());
}

struct WindowSearch {
  DWORD pid = 0;
  HWND found = nullptr;
};

inline BOOL CALLBACK match_process_window(HWND w, LPARAM param) {
  auto& s = *reinterpret_cast<WindowSearch*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  wchar_t title[32] = {};
  GetWindowTextW(w, title, 32);
  if (pid == s.pid && IsWindowVisible(w) && std::wstring(title) == L"Fellowship") {
    s.found = w;
    return FALSE;
  }
  return TRUE;
}

class SimProcess {
 public:
  explicit SimProcess(const std::string& scenario_json, const std::vector<std::string>& extra = {}) {
    dir_.write("scenario.json", scenario_json);
    std::wstring cmd = L"\"" + sim_executable() + L"\"";
    std::vector<std::string> args = {"--scenario", dir_.file("scenario.json"), "--log", dir_.file("log.jsonl")};
    args.insert(args.end(), extra.begin(), extra.end());
    for (const std::string& a : args) cmd += L" \"" + std::wstring(a.begin(), a.end()) + L"\"";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const std::string err = dir_.file("stderr.txt");
    HANDLE err_file = CreateFileA(err.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdError = err_file;
    si.hStdOutput = err_file;
    si.hStdInput = nullptr;
    started_ = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &info_) != 0;
    if (err_file != INVALID_HANDLE_VALUE) CloseHandle(err_file);
  }
  ~SimProcess() {
    if (!started_) return;
    if (!wait_exit(std::chrono::milliseconds(0))) {
      if (HWND w = window()) PostMessageW(w, WM_CLOSE, 0, 0);
      if (!wait_exit(std::chrono::milliseconds(5000))) TerminateProcess(info_.hProcess, 1);
    }
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
  }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool started() const { return started_; }

  std::optional<DWORD> wait_exit(std::chrono::milliseconds limit) {
    if (WaitForSingleObject(info_.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(info_.hProcess, &code);
    return code;
  }

  // Its visible window titled "Fellowship", if it has one now.
  HWND window() const {
    WindowSearch s{info_.dwProcessId, nullptr};
    EnumWindows(match_process_window, reinterpret_cast<LPARAM>(&s));
    return s.found;
  }

  // The window once it is shown and holds the keyboard focus.
  HWND wait_window() const {
    HWND found = nullptr;
    eventually([&] {
      found = window();
      return found != nullptr && GetForegroundWindow() == found;
    });
    return found;
  }

  std::vector<Json> log() const {
    std::vector<Json> out;
    std::istringstream in(read(dir_.file("log.jsonl")));
    std::string line;
    while (std::getline(in, line)) {
      auto j = parse_json(line);
      if (j) out.push_back(*j);
    }
    return out;
  }

  // The "key" lines' key texts, in order.
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (const Json& j : log()) {
      if (j["event"] == "key") out.push_back(j["key"].get<std::string>());
    }
    return out;
  }

  std::string errors() const { return read(dir_.file("stderr.txt")); }

 private:
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  TempDir dir_;
  PROCESS_INFORMATION info_{};
  bool started_ = false;
};

}  // namespace quillon::testing
