#pragma once
// Small pieces of log-line text that the worker's parts share.
#include <cstdint>
#include <string>

inline std::string boolText(bool b) { return b ? "true" : "false"; }
inline std::string num(int64_t n) { return std::to_string(n); }
