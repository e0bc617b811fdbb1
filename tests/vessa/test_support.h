// Small helpers shared by the record store tests.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "vessa/crc32.h"
#include "vessa/logger.h"

namespace vessa::testing {

inline std::vector<uint8_t> hexBytes(const std::string& hex) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : hex)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// A frame around arbitrary key and value bytes, with a correct length field and CRC.
inline std::vector<uint8_t> rawFrame(const std::vector<uint8_t>& body) {
  std::vector<uint8_t> f(4);
  uint32_t length = static_cast<uint32_t>(body.size() + 8);
  std::memcpy(f.data(), &length, 4);
  f.insert(f.end(), body.begin(), body.end());
  uint32_t crc = Crc32::compute(f);
  f.resize(f.size() + 4);
  std::memcpy(f.data() + f.size() - 4, &crc, 4);
  return f;
}

// Captures what the engine's logger prints while it lives.
class LogCapture {
 public:
  LogCapture() {
    Logger::setSink([this](const std::string& m) { lines.push_back(m); });
  }
  ~LogCapture() { Logger::setSink({}); }
  std::vector<std::string> lines;
};

}  // namespace vessa::testing
