// What a log line shows in place of a secret text (a channel uuid, an invite code, a transfer
// id, which begins with a channel uuid): the first 16 lower-case hex digits of the SHA-256 of
// its UTF-8 bytes. The same text always gives the same fingerprint, so lines can be matched.
#pragma once

#include <string>
#include <string_view>

std::string logFingerprint(std::string_view secret);
