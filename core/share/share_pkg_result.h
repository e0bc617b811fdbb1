// The outcome of fetching and checking a share package by its invite code. Crosses between
// the workers as its position, so values keep their order.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

enum class SharePkgResult : int { success = 0, someDuplicates = 1, sameUUID = 2, error = 3 };

// The package can be joined (some of its objects may already be known).
constexpr bool isUsableSharePkg(SharePkgResult r) {
  return r == SharePkgResult::success || r == SharePkgResult::someDuplicates;
}

// "SharePkgResult.<name>".
std::string_view sharePkgResultText(SharePkgResult r);
// By position; none outside the list.
std::optional<SharePkgResult> sharePkgResultFromIndex(int64_t index);
