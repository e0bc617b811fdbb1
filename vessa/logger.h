// The engine's own logger: every message goes whole, as one line, to standard output.
// It is separate from the application's logging facade and never reaches its log files.
#pragma once

#include <functional>
#include <string>

namespace vessa {

class Logger {
 public:
  static void log(const std::string& message);
  // Replaces the output (tests capture it); an empty function restores standard output.
  static void setSink(std::function<void(const std::string&)> sink);
};

}  // namespace vessa
