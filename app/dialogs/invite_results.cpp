/*
 * Gives the invite results fixed names as text.
 */
#include "app/dialogs/invite_results.h"

std::string inviteResultText(InviteLoadingResult result) {
  switch (result) {
    case InviteLoadingResult::success:
      return "InviteLoadingResult.success";
    case InviteLoadingResult::cancelled:
      return "InviteLoadingResult.cancelled";
    case InviteLoadingResult::error:
      return "InviteLoadingResult.error";
  }
  // Reached only by a value outside the enumerators, which a cast from int can produce.
  return "InviteLoadingResult.?";
}

// Every value other than joined reads as declined.
std::string inviteResultText(InviteConfirmationResult result) {
  return result == InviteConfirmationResult::joined ? "InviteConfirmationResult.joined"
                                                    : "InviteConfirmationResult.declined";
}
