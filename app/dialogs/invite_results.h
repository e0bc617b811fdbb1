// What the invite flow's two views answer: the loading dialog (with an error text for `error`)
// and the confirmation page. Compared by value only; the text form is "<Enum>.<value>".
#pragma once

#include <optional>
#include <string>

enum class InviteLoadingResult { success, cancelled, error };
enum class InviteConfirmationResult { joined, declined };

struct InviteLoadingData {
  InviteLoadingResult result = InviteLoadingResult::cancelled;
  std::optional<std::string> error;  // set for `error`
};

// "InviteLoadingResult.success", "InviteConfirmationResult.joined", ...
std::string inviteResultText(InviteLoadingResult result);
std::string inviteResultText(InviteConfirmationResult result);
