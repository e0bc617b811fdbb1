// The settings and people operations of the background worker's actions: the application
// settings (the four fields the UI may set), the user's preferences, the local display name
// the user gives a member (`alias2`), the aliases other members announce, and the user's own
// chat profiles. Also the handlers of their commands.
//
// Everything here is synchronous store work on the worker's thread, so overlapping commands
// cannot interleave inside an operation: each settings update builds its copy from the record
// held in memory and that copy replaces it only once written.
//
// Operations catch their own errors: they log them and answer false, an empty list or
// `UpdateSomebodyResult::error`. Handlers throw only for faults of their own; the worker's
// entry turns those into the command's failure answer.
#pragma once

#include <QCoro/QCoroTask>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/data/records/chat_profile_data.h"
#include "core/proc/cmd/iso_cmd.h"
#include "core/proc/cmd/iso_cmds.h"
#include "vessa/value.h"

class MyVessa;
class ProcBgEntry;
struct ChannelState;

enum class UpdateSomebodyResult { updated, newAlias, error };

class AppActionsBGSettings {
 public:
  // A channel's state by dbid (the connection state's channel map), or null.
  using ChannelLookup = std::function<std::shared_ptr<ChannelState>(int64_t channelDbid)>;
  // Sends one message to the UI worker.
  using Reply = std::function<void(const IsoCmd& message)>;
  // A channel record holds at most this many members in `others`; later ones are kept in the
  // people box and only their dbids go into the channel.
  static constexpr size_t kMaxChannelMembers = 20;

  AppActionsBGSettings(MyVessa& store, ChannelLookup channels);

  // Registers the handlers of the commands below. `actions` gives the operations once the
  // services have started (null before: the command then gets its failure answer).
  static void registerHandlers(ProcBgEntry& entry, std::function<AppActionsBGSettings*()> actions);

  // ---- operations ----
  // Only "pendingMsgsFilename", "pendingMsgSerial", "isFirstRun" and "isDeveloperMode" are
  // read; a value of the wrong kind changes nothing.
  bool storeAppSettings(const vessa::Map& settings);
  // Only the keys present change.
  bool storeUserSettings(const vessa::Map& settings);
  bool setDisplayAlias(int64_t channelDbid, const std::string& uuid, const std::string& alias2);
  bool updateSomebodyAlias2(ChannelState& channel, const std::string& uuid,
                            const std::string& alias2);
  // Records an alias a member announced; adds the member when it is new.
  UpdateSomebodyResult addUpdateSomebodyToChannel(ChannelState& channel, const std::string& uuid,
                                                  const std::string& alias);
  bool saveChatProfile(ChatProfileData profile);
  // The profiles that are not built in, by name.
  std::vector<std::shared_ptr<ChatProfileData>> getUserChatProfiles();
  // A built-in profile or an unknown id is left alone and still answers true.
  bool deleteChatProfile(const std::string& profileId);

  // ---- handlers: each sends exactly one reply through `reply` ----
  // Replies before the store happens; a failure of the store shows only in the log.
  void storeSettingsCmd(const StoreSettingsCmd& cmd, const Reply& reply);
  void setDeveloperModeCmd(const SetDeveloperModeCmd& cmd, const Reply& reply);
  void storeUserSettingsCmd(const StoreUserSettingsCmd& cmd, const Reply& reply);
  void setDisplayAliasCmd(const SetDisplayAliasCmd& cmd, const Reply& reply);
  void saveChatProfileCmd(const SaveChatProfileCmd& cmd, const Reply& reply);
  void getChatProfilesCmd(const GetChatProfilesCmd& cmd, const Reply& reply);
  void deleteChatProfileCmd(const DeleteChatProfileCmd& cmd, const Reply& reply);

 private:
  MyVessa& store_;
  ChannelLookup channels_;
};
