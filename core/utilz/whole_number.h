// A decimal integer read from outside text (a port, an index): the whole text must be an
// optional minus sign and digits within the 64-bit range, else none.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

inline std::optional<int64_t> wholeNumber(std::string_view text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}
