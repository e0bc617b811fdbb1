/*
 * Carries out settings, member alias and chat profile commands against the store. A command enters
 * through a handler that `plugSettings` registered, which fetches the actions object at that
 * moment and calls the typed method; that method runs an operation and sends a reply. The
 * operations called by handlers turn standard exceptions into false or an empty list, so a failed
 * store call still gets its answer. Members are looked for first in the channel's `others`, then
 * through `othersDbIdList` in the people map.
 */
#include "core/proc/settings/app_actions_bg_settings.h"

#include <algorithm>
#include <stdexcept>

#include "core/bloc/channel_state.h"
#include "core/data/my_vessa.h"
#include "core/data/records/app_settings_data.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/record_map.h"
#include "core/data/records/somebody_data.h"
#include "core/data/records/user_settings_data.h"
#include "core/proc/bg/proc_bg_entry.h"
#include "core/utilz/qlog.h"
#include "core/utilz/secret_fingerprint.h"

AppActionsBGSettings::AppActionsBGSettings(MyVessa& store, ChannelLookup channels)
    : store_(store), channels_(std::move(channels)) {}

// ---- application and user settings ----

bool AppActionsBGSettings::storeAppSettings(const vessa::Map& settings) {
  try {
    // Every value is read before anything changes, so a wrong kind leaves the record as it was.
    RecordMap m(settings, "AppSettingsData");
    const AppSettingsData::Patch patch{
        .isDeveloperMode = m.optional<bool>("isDeveloperMode"),
        .isFirstRun = m.optional<bool>("isFirstRun"),
        .pendingMsgSerial = m.optional<int64_t>("pendingMsgSerial"),
        .pendingMsgsFilename = m.optional<std::string>("pendingMsgsFilename"),
    };
    auto current = store_.appSettingsData();
    // Without a loaded record there is nothing to copy from; the throw lands in the catch below
    // and becomes false.
    if (!current) throw std::runtime_error("the settings record is not loaded");
    return store_.storeAppSettings(current->copyWith(patch));
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] storeAppSettings() error:\n") + e.what());
    return false;
  }
}

bool AppActionsBGSettings::storeUserSettings(const vessa::Map& settings) {
  try {
    auto current = store_.userSettingsData();
    if (!current) throw std::runtime_error("the user settings record is not loaded");
    // Applied to a copy: a bad value part-way through the map leaves the record in memory
    // as it is stored.
    auto updated = current->copyWith();
    updated->updateFromMap(settings);
    return store_.storeUserSettings(updated);
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] storeUserSettings() error:\n") + e.what());
    return false;
  }
}

// ---- members ----

bool AppActionsBGSettings::setDisplayAlias(int64_t channelDbid, const std::string& uuid,
                                           const std::string& alias2) {
  try {
    // An empty lookup function would throw when called, so it is treated like an unknown channel.
    // The `channelData` check that follows is a precondition of `updateSomebodyAlias2`, which
    // dereferences it unchecked.
    auto channel = channels_ ? channels_(channelDbid) : nullptr;
    if (!channel || !channel->channelData) {
      Qlog::log().error("[AABG] setDisplayAlias() channel not found: " +
                        std::to_string(channelDbid));
      return false;
    }
    return updateSomebodyAlias2(*channel, uuid, alias2);
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] setDisplayAlias() error:\n") + e.what());
    return false;
  }
}

// Replaces `alias2` on the first member whose uuid matches and stores whichever record holds that
// member. It catches nothing itself: an exception from the store passes to the caller, and
// `setDisplayAlias` turns it into false.
bool AppActionsBGSettings::updateSomebodyAlias2(ChannelState& state, const std::string& uuid,
                                                const std::string& alias2) {
  ChannelData& channel = *state.channelData;
  for (auto& member : channel.others) {
    if (member && member->uuid == uuid) {
      // The list entry is swapped for a changed copy, so code still holding the earlier pointer
      // keeps seeing the old name.
      member = member->copyWith({.alias2 = alias2});
      return store_.storeChannel(channel);
    }
  }
  const auto& people = store_.somebodyDataMap();
  // Members beyond the channel's limit are present only as dbids. One that is missing from the
  // people map, is null there or has another uuid is skipped: with the list 7, 9 and no entry for
  // 7, the search goes on to 9.
  for (int64_t dbid : channel.othersDbIdList) {
    auto person = people.find(dbid);
    if (person == people.end() || !person->second || person->second->uuid != uuid) continue;
    // Only the person's record is written; the channel holds just the dbid, which does not change.
    return store_.storeSomebody(*person->second->copyWith({.alias2 = alias2}));
  }
  Qlog::log().error("[AABG] _updateSomebodyAlias2() user not found (" + uuid + "), channel: " +
                    secretFingerprint(channel.name) + ", alias2: " + secretFingerprint(alias2));
  return false;
}

// Tries four cases in order: the user's own uuid, a member in the channel record, a member known
// by dbid, and last a newcomer. The order matters because reaching the last case means no earlier
// lookup matched, which is what keeps a known member from being added twice. `newAlias` is
// answered only when someone was added.
UpdateSomebodyResult AppActionsBGSettings::addUpdateSomebodyToChannel(ChannelState& state,
                                                                      const std::string& uuid,
                                                                      const std::string& alias) {
  ChannelData& channel = *state.channelData;
  try {
    // Answers `updated` without changing anything, so the user's own uuid is neither renamed here
    // nor added to `others`.
    if (channel.me && channel.me->uuid == uuid) {
      Qlog::log().warning(
          "[AABG] addUpdateSomebodyToChannel() skipping \u2014 uuid matches channel.me: " + uuid);
      return UpdateSomebodyResult::updated;
    }
    if (auto member = channel.getSomebodyByUuid(uuid)) {
      // The announced name goes to `alias` alone; the `alias2` the user chose is not touched.
      member->alias = alias;
      store_.storeChannel(channel);
      return UpdateSomebodyResult::updated;
    }
    const auto& people = store_.somebodyDataMap();
    for (int64_t dbid : channel.othersDbIdList) {
      auto person = people.find(dbid);
      if (person == people.end() || !person->second || person->second->uuid != uuid) continue;
      auto updated = person->second->copyWith();
      updated->alias = alias;
      store_.storeSomebody(*updated);
      return UpdateSomebodyResult::updated;
    }

    // The -1 stands for a dbid not yet given; when the newcomer goes to the people box, the real
    // one is read from the record the store returns.
    SomebodyData newcomer(-1, uuid, alias);
    // With a limit of 20, a channel holding 19 members takes the newcomer as its twentieth; one
    // already holding 20 sends it to the people box below.
    if (channel.others.size() < kMaxChannelMembers) {
      Qlog::log().info("[AABG] addSomebodyToChannel() adding user (" + secretFingerprint(alias) +
                       ") to channel " + secretFingerprint(channel.name));
      channel.others.push_back(std::make_shared<SomebodyData>(newcomer));
      store_.storeChannel(channel);
      return UpdateSomebodyResult::newAlias;
    }
    Qlog::log().info("[AABG] addSomebodyToChannel() channel " + secretFingerprint(channel.name) +
                     " has max users, adding to othersDbIdList only");
    // The person must be stored before the channel is changed, since the dbid to list in the
    // channel comes from the stored record.
    auto stored = store_.addSomebody(newcomer);
    // A member that did not reach the people box is not announced as new: the UI would show
    // someone this worker no longer knows after a restart.
    if (!stored) return UpdateSomebodyResult::error;
    channel.othersDbIdList.push_back(stored->dbid);
    store_.storeChannel(channel);
    return UpdateSomebodyResult::newAlias;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] addSomebodyToChannel() error:\n") + e.what());
    Qlog::log().error("[AABG] addSomebodyToChannel() issue with adding user (" + uuid +
                      ") to channel: " + secretFingerprint(channel.name));
    return UpdateSomebodyResult::error;
  }
}

// ---- chat profiles ----

bool AppActionsBGSettings::saveChatProfile(ChatProfileData profile) {
  try {
    // No result is read from the store, so true means only that the call returned without
    // throwing.
    store_.saveChatProfile(profile);
    return true;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] saveChatProfile() error: ") + e.what());
    return false;
  }
}

std::vector<std::shared_ptr<ChatProfileData>> AppActionsBGSettings::getUserChatProfiles() {
  try {
    return store_.getUserChatProfiles();
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] getUserChatProfiles() error: ") + e.what());
    // A failed read looks the same to the caller as having no profiles; only the log tells them
    // apart.
    return {};
  }
}

bool AppActionsBGSettings::deleteChatProfile(const std::string& profileId) {
  try {
    store_.deleteChatProfile(profileId);
    return true;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] deleteChatProfile() error: ") + e.what());
    return false;
  }
}

// ---- handlers ----

void AppActionsBGSettings::storeSettingsCmd(const StoreSettingsCmd& cmd, const Reply& reply) {
  // Carries only the command's id, as the outcome is not known yet when this is sent.
  reply(StoreSettingsResult(cmd.id));
  storeAppSettings(cmd.settings);
}

void AppActionsBGSettings::setDeveloperModeCmd(const SetDeveloperModeCmd& cmd, const Reply& reply) {
  // Goes through `storeAppSettings` with a one-key map, so it shares that method's loading check
  // and error handling. The store runs while the argument is built, hence before the reply is
  // sent.
  reply(SetDeveloperModeResult(cmd.id,
                               storeAppSettings(vessa::Map{{"isDeveloperMode", cmd.enabled}})));
}

void AppActionsBGSettings::storeUserSettingsCmd(const StoreUserSettingsCmd& cmd,
                                                const Reply& reply) {
  reply(StoreUserSettingsResult(cmd.id, storeUserSettings(cmd.settings)));
}

void AppActionsBGSettings::setDisplayAliasCmd(const SetDisplayAliasCmd& cmd, const Reply& reply) {
  reply(SetDisplayAliasResult(cmd.id, setDisplayAlias(cmd.channelDbid, cmd.uuid, cmd.alias)));
}

void AppActionsBGSettings::saveChatProfileCmd(const SaveChatProfileCmd& cmd, const Reply& reply) {
  // `profileObject()` runs outside the try of `saveChatProfile`; if it throws, no reply is sent
  // here and the exception leaves the handler.
  reply(SaveChatProfileResult(cmd.id, saveChatProfile(cmd.profileObject())));
}

void AppActionsBGSettings::getChatProfilesCmd(const GetChatProfilesCmd& cmd, const Reply& reply) {
  std::vector<vessa::Map> maps;
  for (const auto& profile : getUserChatProfiles()) maps.push_back(profile->toMap());
  reply(GetChatProfilesResult(cmd.id, std::move(maps)));
}

void AppActionsBGSettings::deleteChatProfileCmd(const DeleteChatProfileCmd& cmd,
                                                const Reply& reply) {
  reply(DeleteChatProfileResult(cmd.id, deleteChatProfile(cmd.profileId)));
}

// ---- registration ----

namespace {

// Ties the method's parameter to the command type, so registering a command with another command's
// method does not compile.
template <typename Cmd>
using SettingsMethod = void (AppActionsBGSettings::*)(const Cmd&,
                                                      const AppActionsBGSettings::Reply&);

// Registers one method under its command's type. `entry` is captured by reference and must outlive
// every call of the handler, while `actions` is copied and asked anew for each command, so
// registration may come before the services start.
template <typename Cmd>
void plugSettings(ProcBgEntry& entry, std::function<AppActionsBGSettings*()> actions,
                  SettingsMethod<Cmd> method) {
  entry.registerHandler(
      Cmd::kType,
      [&entry, actions, method](std::shared_ptr<const IsoCmd> cmd) -> QCoro::Task<void> {
        AppActionsBGSettings* self = actions ? actions() : nullptr;
        // Inside a coroutine this throw is kept in the returned task and surfaces when the entry
        // awaits it.
        if (!self) throw std::runtime_error("the background services have not started");
        (self->*method)(static_cast<const Cmd&>(*cmd),
                        [&entry](const IsoCmd& message) { entry.send(message); });
        // Makes the lambda a coroutine although nothing is awaited. The captures live in the
        // lambda object, not in the coroutine's frame, so a suspension added above would need that
        // object to stay alive until the handler resumes.
        co_return;
      });
}

}  // namespace

// Each command needs its own line here, pairing its type with its method.
void AppActionsBGSettings::registerHandlers(ProcBgEntry& entry,
                                            std::function<AppActionsBGSettings*()> actions) {
  plugSettings<StoreSettingsCmd>(entry, actions, &AppActionsBGSettings::storeSettingsCmd);
  plugSettings<SetDeveloperModeCmd>(entry, actions, &AppActionsBGSettings::setDeveloperModeCmd);
  plugSettings<StoreUserSettingsCmd>(entry, actions, &AppActionsBGSettings::storeUserSettingsCmd);
  plugSettings<SetDisplayAliasCmd>(entry, actions, &AppActionsBGSettings::setDisplayAliasCmd);
  plugSettings<SaveChatProfileCmd>(entry, actions, &AppActionsBGSettings::saveChatProfileCmd);
  plugSettings<GetChatProfilesCmd>(entry, actions, &AppActionsBGSettings::getChatProfilesCmd);
  plugSettings<DeleteChatProfileCmd>(entry, actions, &AppActionsBGSettings::deleteChatProfileCmd);
}
