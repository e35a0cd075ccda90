#pragma once
// The stand-in's log: one JSON object a line, flushed per line because tests
// and the benchmark read the file while the stand-in runs.
#include <cstdio>
#include <string>

#include "common/json.h"

namespace gamesim {

class LogFile {
 public:
  explicit LogFile(const std::string& path) : f_(std::fopen(path.c_str(), "w")) {}
  ~LogFile() {
    if (f_) std::fclose(f_);
  }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  bool ok() const { return f_ != nullptr; }
  void write(const quillon::OrderedJson& j) {
    std::string text = quillon::dump_json(j) + "\n";
    std::fputs(text.c_str(), f_);
    std::fflush(f_);
  }

 private:
  std::FILE* f_;
};

}  // namespace gamesim
