/*
 * Gives each outcome its text and turns a position back into an outcome, both bounded by kTexts.
 */
#include "core/share/share_pkg_result.h"

#include <array>
#include <cstdint>

namespace {
// Order must match the enum values: sameUUID is 2, so its text stands third.
constexpr std::array<std::string_view, 4> kTexts = {
    "SharePkgResult.success", "SharePkgResult.someDuplicates", "SharePkgResult.sameUUID",
    "SharePkgResult.error"};
}

std::string_view sharePkgResultText(SharePkgResult r) {
  return kTexts[static_cast<size_t>(r) % kTexts.size()];
}

std::optional<SharePkgResult> sharePkgResultFromIndex(int64_t index) {
  if (index < 0 || index >= static_cast<int64_t>(kTexts.size())) return std::nullopt;
  return static_cast<SharePkgResult>(index);
}
