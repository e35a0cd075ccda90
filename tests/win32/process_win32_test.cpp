#include "platform/win32/process_win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/dispatcher.h"
#include "common/json.h"
#include "net/updater.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/windows_lean.h"

#include <tlhelp32.h>
#include "platform/virtual_shell.h"
#include "state/app_state.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;
using quillon::testing::eventually;
using quillon::testing::TempDir;

// The build names the child by its path on the build machine; under Wine the
// host's root is drive Z:.
std::string child_executable() {
  std::string path = PROCESS_CHILD_EXE;
  if (!path.empty() && path.front() == '/') {
    std::replace(path.begin(), path.end(), '/', '\\');
    path = "Z:" + path;
  }
  return path;
}

// Paths in UTF-8 with forward slashes, as the program passes them around.
fs::path path_of(const std::string& utf8) { return fs::path(widen(utf8)); }
std::string text_of(const fs::path& path) { return narrow(path.generic_wstring()); }

std::string backslashed(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::vector<std::string> split_at_nul(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
    parts.push_back(text.substr(start, end - start));
  }
  return parts;
}

TEST(CommandLineWin32, ArgumentsAreQuotedOnlyWhenTheyMustBe) {
  struct Case {
    std::wstring arg;
    std::wstring quoted;
  } cases[] = {
      {L"plain", L"plain"},
      {L"", L"\"\""},
      {L"two words", L"\"two words\""},
      {L"C:\\dir\\", L"C:\\dir\\"},                   // no quotes around: backslashes stay single
      {L"C:\\my dir\\", L"\"C:\\my dir\\\\\""},       // before the closing quote: doubled
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"a\\\"b", L"\"a\\\\\\\"b\""},                 // backslash then quote
      {L"tab\there", L"\"tab\there\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quote_argument(c.arg), c.quoted) << narrow(c.arg);
  EXPECT_EQ(command_line(L"C:\\Program Files\\x.exe", {L"/c", L""}), L"\"C:\\Program Files\\x.exe\" /c \"\"");
}

// What the child reads back is what was given, whatever it holds.
TEST(ProcessWin32, ArgumentsReachTheChildUnchanged) {
  TempDir dir;
  const std::vector<std::string> args = {
      "plain",        "two words",         "",          "say \"hi\"",   "trailing\\",  "C:\\my dir\\",
      "a\\\\\"b",     "\\\\server\\share\\", "tab\there", "\"",           "\\",          "ünïcödé ✓ 名前",
      "--args",       "x y\\\\",
  };
  std::vector<std::string> given = {"--args", dir.file("argv.bin")};
  given.insert(given.end(), args.begin(), args.end());
  Win32ProcessControl process;
  ASSERT_TRUE(process.start_detached(child_executable(), given).ok());
  ASSERT_TRUE(eventually([&] { return dir.exists("argv.bin"); }, std::chrono::seconds(30)));
  EXPECT_EQ(split_at_nul(dir.read("argv.bin")), args);
}

TEST(ProcessWin32, AMissingProgramIsNotFound) {
  TempDir dir;
  Win32ProcessControl process;
  for (const std::string& program :
       {std::string("quillon-no-such-program"), dir.file("missing.exe"), dir.file("no-folder/x"), std::string()}) {
    auto r = process.start_detached(program, {});
    ASSERT_FALSE(r.ok()) << program;
    EXPECT_EQ(r.kind(), ErrorKind::NotFound) << program;
  }
  // A folder is no program either.
  auto r = process.start_detached(dir.str(), {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.kind(), ErrorKind::NotFound);
}

TEST(ProcessWin32, ExecutablePathIsThisTestProgram) {
  auto path = Win32ProcessControl().executable_path();
  ASSERT_TRUE(path.has_value());
  EXPECT_TRUE(fs::is_regular_file(path_of(*path))) << *path;
  EXPECT_EQ(path_of(*path).filename().string(), "test_win32.exe");
  EXPECT_FALSE(Win32ProcessControl().replaces_running_executable());
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// PATH for this process and the ones it starts, put back afterwards.
class PathPrefix {
 public:
  explicit PathPrefix(const std::wstring& folder) {
    wchar_t buffer[32767];
    const DWORD n = GetEnvironmentVariableW(L"PATH", buffer, 32767);
    old_ = std::wstring(buffer, n);
    SetEnvironmentVariableW(L"PATH", (folder + L";" + old_).c_str());
  }
  ~PathPrefix() { SetEnvironmentVariableW(L"PATH", old_.c_str()); }

 private:
  std::wstring old_;
};

// The restart as the program makes it: `restart_app` starts the batch through
// cmd with this process control, the batch waits for the running program to
// end, moves the new build over it and starts it, and the started build
// leaves a file to show it ran. TEMP with and without a blank in its name.
// Processes now running with one of these names, by id.
std::set<DWORD> processes_named(const std::set<std::wstring>& names) {
  std::set<DWORD> found;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more != 0; more = Process32NextW(snapshot, &entry)) {
    if (names.count(entry.szExeFile) != 0) found.insert(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return found;
}

// The consoles the restart opens come and go as windows; later tests that
// need the foreground start only once they are gone.
class RestartLeavesNothingRunning {
 public:
  RestartLeavesNothingRunning() : before_(processes_named(kNames)) {}
  ~RestartLeavesNothingRunning() {
    const bool ended = eventually(
        [&] {
          for (DWORD id : processes_named(kNames)) {
            if (before_.count(id) == 0) return false;
          }
          return true;
        },
        std::chrono::seconds(30));
    EXPECT_TRUE(ended) << "programs the restart started still run";
  }

 private:
  inline static const std::set<std::wstring> kNames{L"cmd.exe", L"start.exe", L"conhost.exe", L"timeout.exe",
                                                    L"Quillon.exe"};
  std::set<DWORD> before_;
};

TEST(UpdateRestartWin32, BatchSwapsTheExecutableAndStartsIt) {
  TempDir dir;
  RestartLeavesNothingRunning tidy;
  const fs::path root = path_of(dir.str());
  const std::string child = read_file(path_of(child_executable()));
  ASSERT_FALSE(child.empty());

  // Wine has no timeout.exe; the child stands in for it there.
  std::optional<PathPrefix> stand_in;
  wchar_t found[MAX_PATH];
  if (SearchPathW(nullptr, L"timeout.exe", nullptr, MAX_PATH, found, nullptr) == 0) {
    fs::create_directories(root / "tools");
    std::ofstream(root / "tools" / "timeout.exe", std::ios::binary) << child;
    stand_in.emplace((root / "tools").wstring());
  }

  // An accented name: cmd reads it only in the OEM code page the batch is written in.
  for (const char* temp_name : {"update temp", "updates", "mises \xc3\xa0 jour"}) {
    SCOPED_TRACE(temp_name);
    const fs::path temp = root / path_of(temp_name);
    const fs::path app = temp / "Program Files" / "Quillon";
    fs::create_directories(app);
    // A PE file runs with bytes after its end: the two builds differ only there.
    const std::string old_build = child + "old build";
    const std::string new_build = child + "new build";
    const fs::path exe = app / "Quillon.exe";
    const fs::path new_exe = temp / "Quillon_new.exe";
    const fs::path batch = temp / "Quillon_update.bat";
    std::ofstream(exe, std::ios::binary) << old_build;
    std::ofstream(new_exe, std::ios::binary) << new_build;
    Win32ProcessControl process;
    std::ofstream(batch, std::ios::binary)
        << process.batch_file_bytes(update_batch_text(text_of(temp), text_of(exe), text_of(new_exe)));

    // The running program: it ends a second after the batch starts waiting,
    // well within the wait, and long after a swap that did not wait.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION running{};
    std::wstring line = command_line(
        exe.wstring(), {L"--live", (temp / "quillon_update.log").wstring(), L"waiting for process to exit", L"1000"});
    ASSERT_TRUE(CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &running));
    CloseHandle(running.hThread);

    VirtualWebShell shell;
    int exit_status = -1;
    shell.set_exit_handler([&](int status) { exit_status = status; });
    AppState st;
    st.temp_dir = text_of(temp);
    st.process = &process;
    st.shell = &shell;
    Dispatcher d;
    register_update_commands(d);
    (void)d.invoke("restart_app", Json::object(), st);
    EXPECT_EQ(exit_status, 0);

    const fs::path ran = exe.wstring() + L".ran";
    const bool started = eventually([&] { return fs::exists(ran); }, std::chrono::seconds(60));
    EXPECT_EQ(WaitForSingleObject(running.hProcess, 0), WAIT_OBJECT_0) << "swapped while the old build ran";
    CloseHandle(running.hProcess);
    ASSERT_TRUE(started) << "log: " << read_file(temp / "quillon_update.log");
    const std::string installed = read_file(exe);
    EXPECT_TRUE(installed == new_build) << "ends with: " << installed.substr(installed.size() - std::min<std::size_t>(installed.size(), 9));
    EXPECT_FALSE(fs::exists(new_exe));
    EXPECT_TRUE(eventually([&] { return !fs::exists(batch); })) << "the batch deletes itself";

    const std::string log = read_file(temp / "quillon_update.log");
    const std::string lines[] = {
        "[updater] waiting for process to exit...",
        // cmd writes the paths in the code page it read them in.
        process.batch_file_bytes("[updater] replacing " + backslashed(text_of(exe)) + " with " +
                                 backslashed(text_of(new_exe))),
        "[updater] exit code 0",
    };
    std::size_t at = 0;
    for (const std::string& l : lines) {
      const std::size_t found_at = log.find(l, at);
      ASSERT_NE(found_at, std::string::npos) << "missing in order: " << l << "\nlog:\n" << log;
      at = found_at + l.size();
    }
  }
}

}  // namespace
}  // namespace quillon
