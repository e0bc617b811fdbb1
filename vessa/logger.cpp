/*
 * A message goes to the calling thread's own sink if one is set, otherwise to stdout.
 */
#include "vessa/logger.h"

#include <cstdio>

namespace vessa {
namespace {
std::function<void(const std::string&)>& sink() {
  static thread_local std::function<void(const std::string&)> s;
  return s;
}
}  // namespace

void Logger::log(const std::string& message) {
  if (auto& s = sink()) {
    s(message);
    return;
  }
  // Written by length, so a NUL byte inside the message does not cut it short.
  std::fwrite(message.data(), 1, message.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void Logger::setSink(std::function<void(const std::string&)> sink_) { sink() = std::move(sink_); }

}  // namespace vessa
