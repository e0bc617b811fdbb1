// What log lines and diagnostic texts show in place of a channel uuid or an invite code: the
// first 16 lower-case hex digits of the SHA-256 of the value's UTF-8 bytes. Short enough to
// read, long enough to tell values apart, and useless for deriving anything.
#pragma once

#include <string>
#include <string_view>

std::string secretFingerprint(std::string_view secret);
