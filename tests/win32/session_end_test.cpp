// The end of the Windows session reaches a program without a console as a
// stop request: quillon-headless.exe logs it and ends cleanly.
#include <gtest/gtest.h>

#include "platform/win32/windows_lean.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "support/eventually.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;
using quillon::testing::eventually;

// For example, "/tmp/a/stderr.txt" becomes "Z:\tmp\a\stderr.txt". Each char is widened on its own,
// so only ASCII paths come through intact.
std::wstring windows_path(std::string path) {
  // Under Wine the build machine's root is drive Z:.
  if (!path.empty() && path.front() == '/') path = "Z:" + path;
  std::replace(path.begin(), path.end(), '/', '\\');
  return std::wstring(path.begin(), path.end());
}

// Carries the process id into the EnumWindows callback and the matching window back out; window
// stays null until one matches.
struct Found {
  DWORD pid;
  HWND window;
};

// Both the process and the class name must match, so a window of another running instance is
// passed over. Returning FALSE stops the enumeration at the first match.
BOOL CALLBACK match_session_window(HWND w, LPARAM param) {
  auto& f = *reinterpret_cast<Found*>(param);
  wchar_t name[64] = {};
  GetClassNameW(w, name, 64);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid != f.pid || std::wstring(name) != L"QuillonSessionWatch") return TRUE;
  f.window = w;
  return FALSE;
}

TEST(SessionEnd, EndsTheProgramCleanly) {
  quillon::testing::TempDir dir;
  SetEnvironmentVariableW(L"APPDATA", windows_path(dir.file("appdata")).c_str());
  // The TRUE makes the log handle inheritable; together with the inherit flag of CreateProcessW it
  // lets the child write to the file.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE err = CreateFileW(windows_path(dir.file("stderr.txt")).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdError = si.hStdOutput = err;
  PROCESS_INFORMATION info{};
  std::wstring command = L"\"" + windows_path(QUILLON_HEADLESS_EXE) + L"\"";
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &info));
  // The child holds its own inherited copy, so closing this one does not cut off its output.
  CloseHandle(err);
  auto errors = [&] {
    std::ifstream in(dir.file("stderr.txt"), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  };

  // Whatever the outcome, the program does not outlive the test.
  struct Ending {
    PROCESS_INFORMATION& info;
    ~Ending() {
      TerminateProcess(info.hProcess, 1);
      CloseHandle(info.hThread);
      CloseHandle(info.hProcess);
    }
  } ending{info};

  Found found{info.dwProcessId, nullptr};
  const bool serving = eventually([&] { return errors().find("http://127.0.0.1:") != std::string::npos; }, 20s);
  EXPECT_TRUE(serving) << errors();
  // The result is not checked here: the assertion on found.window below reports a timeout together
  // with the program's output.
  eventually([&] {
    EnumWindows(match_session_window, reinterpret_cast<LPARAM>(&found));
    return found.window != nullptr;
  });
  ASSERT_NE(found.window, nullptr) << errors();

  // Starts at 0, so an unanswered query fails the check below.
  DWORD_PTR agreed = 0;
  SendMessageTimeoutW(found.window, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, 5000, &agreed);
  EXPECT_EQ(agreed, TRUE);
  // Posted rather than sent, so the test does not block while the program shuts down; the process
  // handle tells when it has ended.
  PostMessageW(found.window, WM_ENDSESSION, TRUE, 0);
  const bool ended = WaitForSingleObject(info.hProcess, 15000) == WAIT_OBJECT_0;
  DWORD code = 1;
  GetExitCodeProcess(info.hProcess, &code);
  ASSERT_TRUE(ended) << errors();
  EXPECT_EQ(code, 0u);
  EXPECT_NE(errors().find("[headless] signal 15, stopping"), std::string::npos) << errors();
}

}  // namespace
}  // namespace quillon
