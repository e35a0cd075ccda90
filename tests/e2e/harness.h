#pragma once
// Running the game stand-in and quillon-headless as child processes, talking
// to the headless bridge, and reading the stand-in's log. Shared by the
// end-to-end tests and the reaction-latency benchmark.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;
using nlohmann::json;

inline std::int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline bool eventually(const std::function<bool()>& ok, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (ok()) return true;
    std::this_thread::sleep_for(25ms);
  }
  return ok();
}

inline void sleep_until_ms(std::int64_t t) {
  std::int64_t d = t - now_ms();
  if (d > 0) std::this_thread::sleep_for(std::chrono::milliseconds(d));
}

// A child process with its standard error in a file; SIGTERM at the end.
class Child {
 public:
  Child(std::vector<std::string> argv, const std::string& stderr_path,
        const std::vector<std::pair<std::string, std::string>>& env = {}) {
    pid_ = fork();
    if (pid_ == 0) {
      for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      int fd = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) dup2(fd, 2);
      int devnull = open("/dev/null", O_WRONLY);
      if (devnull >= 0) dup2(devnull, 1);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  ~Child() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(25ms);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

 private:
  pid_t pid_ = -1;
};

// One POST to the headless bridge; returns the body, or "" on failure.
inline std::string post(int port, const std::string& token, const std::string& command, const std::string& body) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "";
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return "";
  }
  std::string req = "POST /invoke/" + command + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nX-Quillon-Token: " + token +
                    "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body;
  for (std::size_t sent = 0; sent < req.size();) {
    ssize_t n = send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string resp;
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) resp.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return resp;
}

inline bool status_ok(const std::string& resp) { return resp.rfind("HTTP/1.1 200", 0) == 0; }

// The headless bridge's address, as quillon-headless prints it on start.
struct Bridge {
  int port = 0;
  std::string token;

  std::string invoke(const std::string& command, const json& body) const {
    return post(port, token, command, body.dump());
  }
};

// Waits for the stand-in's "start" line in its log.
inline bool wait_for_game(const std::string& log_path, std::chrono::milliseconds limit = 10s) {
  return eventually([&] { return read_file(log_path).find("\"start\"") != std::string::npos; }, limit);
}

// Waits for quillon-headless to print its URL on standard error.
inline std::optional<Bridge> wait_for_bridge(const std::string& stderr_path, std::chrono::milliseconds limit = 15s) {
  const std::regex url(R"(http://127\.0\.0\.1:([0-9]+)/index\.html\?token=([0-9a-f]+))");
  std::optional<Bridge> found;
  eventually(
      [&] {
        const std::string text = read_file(stderr_path);
        std::smatch m;
        if (!std::regex_search(text, m, url)) return false;
        found = Bridge{std::stoi(m[1].str()), m[2].str()};
        return true;
      },
      limit);
  return found;
}

// Installs a rules file of the stand-in (hero, both rule sets, optional burst
// sequence) in `mode`. Returns "" or the failing answer.
inline std::string load_rules(const Bridge& bridge, const json& rules, const std::string& mode) {
  json settings = {{"hero", rules["hero"]}, {"mode", mode}, {"rules_chill", rules["rules_chill"]},
                   {"rules_spend", rules["rules_spend"]}};
  std::string resp = bridge.invoke("save_settings", {{"settingsJson", settings.dump()}});
  if (!status_ok(resp)) return resp;
  if (rules.contains("burst_sequence")) {
    resp = bridge.invoke("save_burst_sequence", {{"sequenceJson", rules["burst_sequence"].dump()}});
    if (!status_ok(resp)) return resp;
  }
  return "";
}

// The program sometimes taps a key twice: the second key-down follows the
// first by 100-150 ms on an idle machine, more under load. It never sends the
// same key again within 295 ms otherwise, so same-key taps closer than this
// are one press.
constexpr std::int64_t kDoubleTapWindowMs = 280;

// One press as the game saw it: taps of the same key within the double-tap
// window count once.
struct Press {
  std::int64_t t = 0;
  std::string key;
  bool used = false;  // at least one tap took effect
  int taps = 0;
};

struct SimLog {
  std::vector<json> lines;

  std::vector<Press> presses(const std::set<std::string>& keys) const {
    std::vector<Press> out;
    for (const auto& j : lines) {
      if (j.value("event", "") != "key") continue;
      std::string key = j.value("key", "");
      if (!keys.count(key) || j.value("result", "") == "unbound") continue;
      std::int64_t t = j.value("t_ms", std::int64_t{0});
      bool used = j.value("result", "") == "used";
      Press* same = nullptr;
      for (auto it = out.rbegin(); it != out.rend() && t - it->t <= kDoubleTapWindowMs; ++it) {
        if (it->key == key) {
          same = &*it;
          break;
        }
      }
      if (same) {
        same->used = same->used || used;
        ++same->taps;
      } else {
        out.push_back({t, key, used, 1});
      }
    }
    return out;
  }
  // Time of the first line of this event at or after `after`, or -1.
  std::int64_t first(const std::string& event, std::int64_t after = 0) const {
    for (const auto& j : lines) {
      if (j.value("event", "") == event && j.value("t_ms", std::int64_t{0}) >= after) return j["t_ms"];
    }
    return -1;
  }
  // Last logged value of a numeric event ("resource", "player_hp") at time t.
  int value_at(const std::string& event, std::int64_t t, int initial) const {
    int v = initial;
    for (const auto& j : lines) {
      // Lines stamped with the key itself already show its effect.
      if (j.value("t_ms", std::int64_t{0}) >= t) break;
      if (j.value("event", "") == event) v = j.value("value", v);
    }
    return v;
  }
  // When the slot last turned ready at or before t, or -1 when it is on cooldown at t.
  std::int64_t ready_since(int slot, std::int64_t t, std::int64_t start) const {
    std::int64_t since = start;
    for (const auto& j : lines) {
      if (j.value("t_ms", std::int64_t{0}) > t) break;
      if (j.value("event", "") != "slot" || j.value("slot", -1) != slot) continue;
      since = j.value("state", "") == "ready" ? static_cast<std::int64_t>(j["t_ms"]) : -1;
    }
    return since;
  }
};

}  // namespace e2e
