// A stand-in for the browser the Windows desktop app opens its windows in, for
// the tests under Wine (which has no Microsoft Edge). It takes the options the
// app gives the browser, fetches the page once, opens a plain window where it
// was told to, and keeps, in its profile folder, what became of that window:
//   stand-in.log  the page's status line and size, then "closed" at the end
//   state.txt     "x y width height visible minimized topmost layered-alpha", rewritten every 100 ms
// A file "close" put in the profile folder makes it close its window, as a
// user would.
#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/loopback_connection.h"

namespace {

struct Options {
  std::string url, profile;
  int x = 0, y = 0, width = 400, height = 300;
};

std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* name) -> const char* {
      const std::string prefix = std::string(name) + "=";
      return a.rfind(prefix, 0) == 0 ? argv[i] + prefix.size() : nullptr;
    };
    if (auto v = value("--app")) o.url = v;
    if (auto v = value("--user-data-dir")) o.profile = v;
    if (auto v = value("--window-size")) std::sscanf(v, "%d,%d", &o.width, &o.height);
    if (auto v = value("--window-position")) std::sscanf(v, "%d,%d", &o.x, &o.y);
  }
  return o;
}

// "HTTP/1.1 200 OK <bytes>" for http://127.0.0.1:port/path.
std::string fetch(const std::string& url) {
  const std::string host = "http://127.0.0.1:";
  if (url.rfind(host, 0) != 0) return "not a loopback URL";
  const std::size_t slash = url.find('/', host.size());
  const int port = std::atoi(url.substr(host.size(), slash - host.size()).c_str());
  quillon::LoopbackConnection c(port);
  if (!c.connected() || !c.send("GET " + url.substr(slash) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n")) {
    return "no connection";
  }
  std::string reply;
  c.wait_closed(reply, std::chrono::seconds(10));
  return reply.substr(0, reply.find("\r\n")) + " " + std::to_string(reply.size());
}

void append_log(const std::string& profile, const std::string& line) {
  std::ofstream(profile + "\\stand-in.log", std::ios::app | std::ios::binary) << line << "\n";
}

void write_state(const std::string& profile, HWND w) {
  RECT r{};
  GetWindowRect(w, &r);
  BYTE alpha = 255;
  DWORD flags = 0;
  if ((GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_LAYERED) == 0 ||
      !GetLayeredWindowAttributes(w, nullptr, &alpha, &flags)) {
    alpha = 255;
  }
  std::ostringstream s;
  s << r.left << " " << r.top << " " << (r.right - r.left) << " " << (r.bottom - r.top) << " "
    << (IsWindowVisible(w) ? 1 : 0) << " " << (IsIconic(w) ? 1 : 0) << " "
    << ((GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_TOPMOST) ? 1 : 0) << " " << static_cast<int>(alpha) << "\n";
  const std::string path = profile + "\\state.txt";
  std::ofstream(path + ".new", std::ios::binary) << s.str();
  MoveFileExA((path + ".new").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

std::string g_profile;

LRESULT CALLBACK window_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_TIMER:
      write_state(g_profile, w);
      if (GetFileAttributesA((g_profile + "\\close").c_str()) != INVALID_FILE_ATTRIBUTES) DestroyWindow(w);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  if (o.profile.empty()) return 2;
  g_profile = o.profile;
  append_log(o.profile, "page " + fetch(o.url));

  WNDCLASSW wc{};
  wc.lpfnWndProc = window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"QuillonBrowserStandIn";
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  RegisterClassW(&wc);
  const std::string page = o.url.substr(0, o.url.find('?'));
  HWND w = CreateWindowExW(0, wc.lpszClassName, widen("stand-in " + page.substr(page.rfind('/') + 1)).c_str(),
                           WS_OVERLAPPEDWINDOW, o.x, o.y, o.width, o.height, nullptr, nullptr, wc.hInstance, nullptr);
  ShowWindow(w, SW_SHOWNOACTIVATE);
  SetTimer(w, 1, 100, nullptr);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  append_log(o.profile, "closed");
  return 0;
}
