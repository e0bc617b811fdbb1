// The request table: chat profiles, settings, developer tools and the reset.
#include "app/proc/proc_main.h"
#include "app/proc/proc_main_request_util.h"
#include "core/data/records/chat_profile_data.h"
#include "core/proc/cmd/iso_cmds.h"

// Rebuilds one ChatProfileData per map, in the reply's order; a reply without profiles gives an
// empty vector. If fromMap throws for one entry, the whole task fails and the caller gets no
// partial list.
QCoro::Task<std::vector<ChatProfileData>> ProcMain::getUserChatProfiles() {
  return procReplyThen<GetChatProfilesResult, std::vector<ChatProfileData>>(
      request(GetChatProfilesCmd(nextRequestId())), [](const GetChatProfilesResult& r) {
        std::vector<ChatProfileData> profiles;
        profiles.reserve(r.profiles.size());
        for (const auto& map : r.profiles) profiles.push_back(ChatProfileData::fromMap(map));
        return profiles;
      });
}

QCoro::Task<bool> ProcMain::saveChatProfile(const ChatProfileData& profile) {
  return procSuccessOf<SaveChatProfileResult>(
      request(SaveChatProfileCmd(nextRequestId(), profile.toMap())));
}

QCoro::Task<bool> ProcMain::deleteChatProfile(std::string profileId) {
  return procSuccessOf<DeleteChatProfileResult>(
      request(DeleteChatProfileCmd(nextRequestId(), std::move(profileId))));
}

QCoro::Task<bool> ProcMain::storeUserSettings(vessa::Map settings) {
  return procSuccessOf<StoreUserSettingsResult>(
      request(StoreUserSettingsCmd(nextRequestId(), std::move(settings))));
}

QCoro::Task<bool> ProcMain::setDeveloperMode(bool enabled) {
  return procSuccessOf<SetDeveloperModeResult>(
      request(SetDeveloperModeCmd(nextRequestId(), enabled)));
}

// An empty result means that the worker reported a failed benchmark; a request that could not be
// sent throws when awaited instead.
QCoro::Task<std::optional<std::string>> ProcMain::runBenchmark(vessa::Map config) {
  return procReplyThen<BenchmarkResultCmd, std::optional<std::string>>(
      request(BenchmarkCmd(nextRequestId(), std::move(config))),
      [](const BenchmarkResultCmd& r) -> std::optional<std::string> {
        if (!r.success) return std::nullopt;  // logged on arrival
        return r.resultJson;
      });
}

// Only the success flag is returned. The reply's message goes to the log in logRequestReply and
// does not reach the caller.
QCoro::Task<bool> ProcMain::debugCommands(vessa::Map params) {
  return procSuccessOf<DebugResult>(request(DebugCmd(nextRequestId(), std::move(params))));
}

QCoro::Task<bool> ProcMain::resetApp() {
  return procSuccessOf<ResetAppResult>(request(ResetAppCmd(nextRequestId())));
}

// Sends without registering a wait, so the caller gets no confirmation and requestError has no
// wait to fail. An exception from send() leaves this call directly, not through a task as in the
// methods above.
void ProcMain::storeAppSettings(vessa::Map settings) {
  send(StoreSettingsCmd(nextRequestId(), std::move(settings)));
}
