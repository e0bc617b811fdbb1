// The hand-written members of the message classes: factories that turn records into map
// forms, getters that rebuild them, and the text forms of their own.
#include <cstdio>

#include "core/proc/cmd/iso_cmds.h"
#include "core/utilz/log_text.h"

namespace {

// Keeps order and length, so element i of the result is the map form of objects[i]. An empty list
// gives an empty list.
template <typename T>
std::vector<vessa::Map> mapsOf(const std::vector<T>& objects) {
  std::vector<vessa::Map> out;
  out.reserve(objects.size());
  for (const auto& o : objects) out.push_back(o.toMap());
  return out;
}

// One unreadable map fails the whole list: an exception from fromMap passes through and no partial
// list comes back.
std::vector<MsgDataUI> msgsOf(const std::vector<vessa::Map>& maps) {
  std::vector<MsgDataUI> out;
  out.reserve(maps.size());
  for (const auto& m : maps) out.push_back(MsgDataUI::fromMap(m));
  return out;
}

}  // namespace

// The id is last here but first in the constructor. It is the caller's to give, whereas the
// command factories below start with id 0.
GetRecentMessagesResult GetRecentMessagesResult::fromObjects(const std::vector<MsgDataUI>& msgs,
                                                             int64_t id) {
  return GetRecentMessagesResult(id, mapsOf(msgs));
}
// Rebuilt from the maps on each call, so changes to the returned list do not reach msgList.
std::vector<MsgDataUI> GetRecentMessagesResult::msgListObjects() const { return msgsOf(msgList); }

GetPrevMessagesResult GetPrevMessagesResult::fromObjects(const std::vector<MsgDataUI>& msgs,
                                                         int64_t id) {
  return GetPrevMessagesResult(id, mapsOf(msgs));
}
std::vector<MsgDataUI> GetPrevMessagesResult::msgListObjects() const { return msgsOf(msgList); }

// The command starts with id 0. `id` is a public field of IsoCmd, so the real one can be assigned
// after this and before toMap() is called.
AddChannelCmd AddChannelCmd::fromObject(const ChannelData& channel) {
  return AddChannelCmd(0, channel.toMap());
}
std::shared_ptr<ChannelData> AddChannelCmd::channelObject() const {
  return ChannelData::fromMap(channel);
}

SaveChatProfileCmd SaveChatProfileCmd::fromObject(const ChatProfileData& profile) {
  return SaveChatProfileCmd(0, profile.toMap());
}
ChatProfileData SaveChatProfileCmd::profileObject() const {
  return ChatProfileData::fromMap(profile);
}

AddRelayOnlyCmd AddRelayOnlyCmd::fromObject(const RelayData& relay) {
  return AddRelayOnlyCmd(0, relay.toMap());
}
RelayData AddRelayOnlyCmd::relayObject() const { return RelayData::fromMap(relay); }

// The pool ids are taken by value and moved on: a caller that passes a temporary or moves its list
// avoids a copy, and one that passes a named list keeps it intact.
AddRelayAddPoolsCmd AddRelayAddPoolsCmd::fromObject(const RelayData& relay,
                                                    std::vector<int64_t> poolDbids) {
  return AddRelayAddPoolsCmd(0, relay.toMap(), std::move(poolDbids));
}
RelayData AddRelayAddPoolsCmd::relayObject() const { return RelayData::fromMap(relay); }

UpdateRelayCmd UpdateRelayCmd::fromObject(const RelayData& relay) {
  return UpdateRelayCmd(0, relay.toMap());
}
RelayData UpdateRelayCmd::relayObject() const { return RelayData::fromMap(relay); }

OrchAddCmd OrchAddCmd::fromObject(const OrchestratorData& orchestrator) {
  return OrchAddCmd(0, orchestrator.toMap());
}
OrchestratorData OrchAddCmd::orchestratorObject() const {
  return OrchestratorData::fromMap(orchestrator);
}

OrchUpdateCmd OrchUpdateCmd::fromObject(const OrchestratorData& orchestrator) {
  return OrchUpdateCmd(0, orchestrator.toMap());
}
OrchestratorData OrchUpdateCmd::orchestratorObject() const {
  return OrchestratorData::fromMap(orchestrator);
}

// The parameters are in another order than the constructor's, which follows the field table: pool,
// relays, channels, orchestrators. Channels and relays have the same type, so swapping them would
// compile and send each under the other's key. `error` is not passed and stays absent.
IsoSharePkgResult IsoSharePkgResult::fromObjects(std::vector<vessa::Map> channels,
                                                 const std::vector<OrchestratorData>& orchestrators,
                                                 std::optional<vessa::Map> relayPoolUI,
                                                 std::vector<vessa::Map> relays) {
  return IsoSharePkgResult(std::move(relayPoolUI), std::move(relays), std::move(channels),
                           mapsOf(orchestrators));
}
std::vector<OrchestratorData> IsoSharePkgResult::orchestratorsObjects() const {
  std::vector<OrchestratorData> out;
  out.reserve(orchestrators.size());
  for (const auto& m : orchestrators) out.push_back(OrchestratorData::fromMap(m));
  return out;
}

// Lists are shown by their sizes and the error only when set, for example
// "IsoSharePkgResult{relayPoolUI: null, relays: 2, channels: 0, orchestrators: 1}".
std::string IsoSharePkgResult::toString() const {
  std::string pool = "null";
  if (relayPoolUI) {
    // The pool as the UI rebuilds it: its record and the connected flag.
    const vessa::Value* data = relayPoolUI->find(vessa::Value("relayPoolData"));
    // A missing flag, or one that is not a bool, counts as not connected.
    const vessa::Value* connected = relayPoolUI->find(vessa::Value("isConnected"));
    // RelayPoolData::fromMap may reject the map. The failure then becomes part of the text, so the
    // counts and the error after it are still logged.
    try {
      pool = "RelayPoolUI{" +
             std::string(boolText(connected && connected->isBool() && connected->asBool())) +
             ", relayPoolData: " +
             (data && data->isMap() ? RelayPoolData::fromMap(data->asMap()).toString()
                                    : std::string("null")) +
             "}";
    } catch (const std::exception& e) {
      pool = std::string("unreadable pool: ") + e.what();
    }
  }
  return "IsoSharePkgResult{relayPoolUI: " + pool + ", relays: " + std::to_string(relays.size()) +
         ", channels: " + std::to_string(channels.size()) +
         ", orchestrators: " + std::to_string(orchestrators.size()) +
         (error ? ", error: " + *error : std::string()) + "}";
}

// The constructor takes the two maps before the two flags. Within each pair the types are equal,
// so the compiler would not notice a swap of myself with userSettings or of the flags.
IsoInitResult IsoInitResult::fromObjects(std::vector<vessa::Map> channels, bool isDeveloperMode,
                                         bool isFirstRun, const MyselfData& myself,
                                         const UserSettingsData& userSettings) {
  return IsoInitResult(std::move(channels), myself.toMap(), userSettings.toMap(), isDeveloperMode,
                       isFirstRun);
}
std::shared_ptr<MyselfData> IsoInitResult::myselfObject() const {
  return MyselfData::fromMap(myself);
}

std::string IsoInitResult::toString() const {
  std::string me;
  // An unreadable own record is replaced by the reason, so the rest of the start-up line survives.
  try {
    me = MyselfData::fromMap(myself)->toString();
  } catch (const std::exception& e) {
    me = std::string("unreadable: ") + e.what();
  }
  return "IsoInitResult(myself: " + me + ", firstChannel: " + std::to_string(firstChannel.size()) +
         ", isDeveloperMode: " + boolText(isDeveloperMode) + ", isFirstRun: " +
         boolText(isFirstRun) + ")";
}

// Relays and pools arrive as maps already and are moved through; only the orchestrators still need
// converting. The first two lists share a type, so their order matters.
IsoRelayState IsoRelayState::fromObjects(std::vector<vessa::Map> relays,
                                         std::vector<vessa::Map> relayPools,
                                         iso::IntBoolMap channelPoolConnected,
                                         const std::vector<OrchestratorData>& orchestrators) {
  return IsoRelayState(std::move(relays), std::move(relayPools), std::move(channelPoolConnected),
                       mapsOf(orchestrators));
}

// Shows whether metadata is present, not what it holds.
std::string LoadAttachmentsMetaResult::toString() const {
  return std::string("LoadAttachmentsMetaResult{success: ") + boolText(success) +
         ", hasData: " + boolText(meta.has_value()) + "}";
}

// `file` and `transferId` both go through isoTextFieldForLog under the name "transferId", so the
// two get the same treatment in the log.
std::string UIAttachmentProgressCmd::toString() const {
  // A total below 1 would divide by zero or give a negative share, so it shows as 0.0. With 1 of 3
  // bytes done the result is 33.3. The product is taken in double, where a large byte count times
  // 100 cannot overflow an integer.
  const double percent =
      totalBytes < 1 ? 0.0 : static_cast<double>(doneBytes) * 100.0 / static_cast<double>(totalBytes);
  // Large enough for the extreme case: a 64-bit count times 100 over a total of 1 has 21 digits,
  // plus sign, point, one decimal and the terminator.
  char progress[32];
  std::snprintf(progress, sizeof progress, "%.1f", percent);
  return "UIAttachmentProgressCmd{channel: " + std::to_string(channel) +
         ", file: " + isoTextFieldForLog("transferId", file) + ", progress: " + progress +
         "%, status: " + std::to_string(status) +
         ", transferId: " + isoTextFieldForLog("transferId", transferId) + ", message: " +
         message + ", isDownload: " + boolText(isDownload) + "}";
}
