// Where the TLS handshake path writes its log lines. Certificate checks run on the gRPC
// client's own threads, while the log belongs to the worker that built the channel; a sink
// made with `forCurrentWorker` posts each line into that worker's event loop, so the line
// lands in the worker's log as if written there.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/utilz/level_logger.h"

class TlsLogSink {
 public:
  using Write = std::function<void(LogLevel level, const std::string& line)>;

  // Writes through the logger of whichever thread logs.
  TlsLogSink();
  explicit TlsLogSink(Write write);

  // Posts to the calling thread's event loop when it runs one; else as the default sink.
  static TlsLogSink forCurrentWorker();

  void info(const std::string& line) const { write_(LogLevel::info, line); }
  void warning(const std::string& line) const { write_(LogLevel::warning, line); }
  void error(const std::string& line) const { write_(LogLevel::error, line); }

 private:
  Write write_;
};
