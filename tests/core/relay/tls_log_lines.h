// Collects what the TLS handshake path logs, from whichever thread it runs on.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/relay/tls_log_sink.h"

namespace vornel_test {

struct TlsLogLines {
  std::mutex mutex;
  std::vector<std::string> lines;  // "LEVEL line"

  TlsLogSink sink() {
    return TlsLogSink([this](LogLevel level, const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(std::string(logLevelName(level)) + " " + line);
    });
  }
  // Every line followed by a line break.
  std::string all() {
    std::lock_guard lock(mutex);
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  }
};

}  // namespace vornel_test
