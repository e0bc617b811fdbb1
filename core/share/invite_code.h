// Invite codes: a UUID, found anywhere in pasted text (a deep link, a message), in lower case.
#pragma once

#include <optional>
#include <string>

struct InviteCodeParseResult {
  std::optional<std::string> code;  // lower case; absent when no invite code was found

  static InviteCodeParseResult ok(std::string code) { return {std::move(code)}; }
  static InviteCodeParseResult fail() { return {}; }
};

// The first 8-4-4-4-12 group of hexadecimal digits (either case) in the trimmed text.
InviteCodeParseResult parseInviteCode(const std::string& text);
