// The worker protocol as one table. Every message class is generated from it (iso_cmds.h);
// nothing here is code of its own.
//
// VORNEL_ISO_CLASSES(X): X(Name, Id, Log, Extra)
//   Id:  ID   - the constructor takes the id (commands, replies, MiscError);
//        ZERO - the message always carries id 0 (notifications, CloseResult,
//               IsoSharePkgResult, the start-up snapshot).
//   Log: PLAIN - no text form of its own (the class name);
//        LOG   - "Name{field: value, ...}";
//        OWN   - a text form written by hand (iso_cmd_objects.cpp).
//   Extra: further member declarations (factories and getters, iso_cmd_objects.cpp).
// VORNEL_ISO_FIELDS_<Name>(F, D): the fields after `id`, in order. F(kind, name); D(kind,
//   name, default) for fields the constructor may leave out (trailing ones only).
// VORNEL_ISO_ANSWERS(R, N): R(Command, Reply, Failure, fill) pairs each command with its reply
//   and says what a failed handler sends (iso_failure_reply.h); `fill` sets the failure
//   values beyond the blank ones (false, 0, empty, absent) on reply `r`, from command `c` and
//   error text `e`. N(Command) marks a command without any reply.
#pragma once

// clang-format off
#define VORNEL_ISO_CLASSES(X) \
  /* messages */ \
  X(SendMsgCmd, ID, PLAIN, ) \
  X(SendMsgResult, ID, PLAIN, ) \
  X(SendReactionCmd, ID, LOG, ) \
  X(SendReactionResult, ID, PLAIN, ) \
  X(GetRecentMessagesCmd, ID, PLAIN, ) \
  X(GetRecentMessagesResult, ID, PLAIN, \
    static GetRecentMessagesResult fromObjects(const std::vector<MsgDataUI>& msgs, int64_t id); \
    std::vector<MsgDataUI> msgListObjects() const;) \
  X(GetPrevMessagesCmd, ID, PLAIN, ) \
  X(GetPrevMessagesResult, ID, PLAIN, \
    static GetPrevMessagesResult fromObjects(const std::vector<MsgDataUI>& msgs, int64_t id); \
    std::vector<MsgDataUI> msgListObjects() const;) \
  X(ViewChannelCmd, ID, PLAIN, ) \
  X(ViewChannelResult, ID, PLAIN, ) \
  X(SetActiveViewingChannelsCmd, ID, PLAIN, ) \
  X(SetActiveViewingChannelsResult, ID, PLAIN, ) \
  X(ClearChannelMessagesCmd, ID, PLAIN, ) \
  X(ClearChannelMessagesResult, ID, PLAIN, ) \
  X(ReloadChannelMessagesCmd, ID, PLAIN, ) \
  X(ReloadChannelMessagesResult, ID, PLAIN, ) \
  X(UpdateChannelLifecycleCmd, ID, PLAIN, ) \
  X(UpdateChannelLifecycleResult, ID, PLAIN, ) \
  X(UISendMsgCmd, ZERO, PLAIN, ) \
  X(UINewMsgCountCmd, ZERO, PLAIN, ) \
  X(UISentStatusCmd, ZERO, PLAIN, ) \
  X(UITotalMsgCountCmd, ZERO, PLAIN, ) \
  X(UIRelaySyncStartCmd, ZERO, PLAIN, ) \
  X(UIRelaySyncDoneCmd, ZERO, PLAIN, ) \
  X(UIChannelReactionCmd, ZERO, LOG, ) \
  X(UIClearChannelMessagesCmd, ZERO, PLAIN, ) \
  X(UIChannelReadOnlyCmd, ZERO, PLAIN, ) \
  X(UISomebodyAliasUpdateCmd, ZERO, PLAIN, ) \
  X(UIBgActivityCmd, ZERO, PLAIN, ) \
  /* channels, members and profiles */ \
  X(AddChannelCmd, ID, PLAIN, \
    static AddChannelCmd fromObject(const ChannelData& channel); \
    std::shared_ptr<ChannelData> channelObject() const;) \
  X(AddChannelResult, ID, PLAIN, ) \
  X(UpdateChannelCmd, ID, PLAIN, ) \
  X(UpdateChannelResult, ID, PLAIN, ) \
  X(RemoveChannelCmd, ID, PLAIN, ) \
  X(RemoveChannelResult, ID, PLAIN, ) \
  X(GetChannelDetailsCmd, ID, PLAIN, ) \
  X(GetChannelDetailsResult, ID, PLAIN, ) \
  X(SetDisplayAliasCmd, ID, PLAIN, ) \
  X(SetDisplayAliasResult, ID, PLAIN, ) \
  X(SaveChatProfileCmd, ID, PLAIN, \
    static SaveChatProfileCmd fromObject(const ChatProfileData& profile); \
    ChatProfileData profileObject() const;) \
  X(SaveChatProfileResult, ID, PLAIN, ) \
  X(GetChatProfilesCmd, ID, PLAIN, ) \
  X(GetChatProfilesResult, ID, PLAIN, ) \
  X(DeleteChatProfileCmd, ID, PLAIN, ) \
  X(DeleteChatProfileResult, ID, PLAIN, ) \
  /* settings */ \
  X(StoreSettingsCmd, ID, PLAIN, ) \
  X(StoreSettingsResult, ID, PLAIN, ) \
  X(StoreUserSettingsCmd, ID, PLAIN, ) \
  X(StoreUserSettingsResult, ID, PLAIN, ) \
  X(SetDeveloperModeCmd, ID, PLAIN, ) \
  X(SetDeveloperModeResult, ID, PLAIN, ) \
  /* sharing */ \
  X(ShareChannelCmd, ID, PLAIN, ) \
  X(ShareChannelResult, ID, PLAIN, ) \
  X(GetSharedChannelCmd, ID, PLAIN, ) \
  X(GetSharedChannelResult, ID, PLAIN, ) \
  X(SetSharedChannelConfirmationCmd, ID, PLAIN, ) \
  X(IsoSharePkgResult, ZERO, OWN, \
    static IsoSharePkgResult fromObjects(std::vector<vessa::Map> channels, \
                                         const std::vector<OrchestratorData>& orchestrators, \
                                         std::optional<vessa::Map> relayPoolUI, \
                                         std::vector<vessa::Map> relays); \
    std::vector<OrchestratorData> orchestratorsObjects() const;) \
  /* relays and relay pools */ \
  X(AddRelayOnlyCmd, ID, PLAIN, \
    static AddRelayOnlyCmd fromObject(const RelayData& relay); \
    RelayData relayObject() const;) \
  X(AddRelayOnlyResult, ID, PLAIN, ) \
  X(AddRelayAddPoolsCmd, ID, PLAIN, \
    static AddRelayAddPoolsCmd fromObject(const RelayData& relay, std::vector<int64_t> poolDbids); \
    RelayData relayObject() const;) \
  X(AddRelayAddPoolsResult, ID, PLAIN, ) \
  X(AddRelayToPoolCmd, ID, PLAIN, ) \
  X(AddRelayToPoolResult, ID, PLAIN, ) \
  X(UpdateRelayCmd, ID, PLAIN, \
    static UpdateRelayCmd fromObject(const RelayData& relay); \
    RelayData relayObject() const;) \
  X(UpdateRelayResult, ID, PLAIN, ) \
  X(RemoveRelayCmd, ID, PLAIN, ) \
  X(RemoveRelayResult, ID, PLAIN, ) \
  X(ConnectRelayCmd, ID, PLAIN, ) \
  X(ConnectRelayResult, ID, PLAIN, ) \
  X(DisconnectRelayCmd, ID, PLAIN, ) \
  X(DisconnectRelayResult, ID, PLAIN, ) \
  X(SetRelayActiveCmd, ID, PLAIN, ) \
  X(SetRelayActiveResult, ID, PLAIN, ) \
  X(AddRelayPoolCmd, ID, PLAIN, ) \
  X(AddRelayPoolResult, ID, PLAIN, ) \
  X(UpdateRelayPoolCmd, ID, PLAIN, ) \
  X(UpdateRelayPoolResult, ID, PLAIN, ) \
  X(RemoveRelayPoolCmd, ID, PLAIN, ) \
  X(RemoveRelayPoolResult, ID, PLAIN, ) \
  X(RelayConnectionStateResult, ZERO, LOG, ) \
  X(RelayConnectionErrorResult, ZERO, LOG, ) \
  X(UIForceRefreshFCMTokenCmd, ZERO, PLAIN, ) \
  /* orchestrators and ultra pools */ \
  X(OrchAddCmd, ID, PLAIN, \
    static OrchAddCmd fromObject(const OrchestratorData& orchestrator); \
    OrchestratorData orchestratorObject() const;) \
  X(OrchAddResult, ID, PLAIN, ) \
  X(OrchUpdateCmd, ID, PLAIN, \
    static OrchUpdateCmd fromObject(const OrchestratorData& orchestrator); \
    OrchestratorData orchestratorObject() const;) \
  X(OrchUpdateResult, ID, PLAIN, ) \
  X(OrchDeleteCmd, ID, PLAIN, ) \
  X(OrchDeleteResult, ID, PLAIN, ) \
  X(OrchPingCmd, ID, PLAIN, ) \
  X(OrchPingResult, ID, PLAIN, ) \
  X(OrchProvisionRelayCmd, ID, PLAIN, ) \
  X(OrchProvisionRelayResult, ID, PLAIN, ) \
  X(OrchUltraReconcileCmd, ID, PLAIN, ) \
  X(OrchUltraReconcileResult, ID, PLAIN, ) \
  /* attachments */ \
  X(PrepareAttachmentsCmd, ID, PLAIN, ) \
  X(PrepareAttachmentsResult, ID, PLAIN, ) \
  X(RemovePreparedAttachmentCmd, ID, PLAIN, ) \
  X(RemovePreparedAttachmentResult, ID, PLAIN, ) \
  X(DisposePreparedPackageCmd, ID, PLAIN, ) \
  X(DisposePreparedPackageResult, ID, PLAIN, ) \
  X(SendAttachmentsCmd, ID, LOG, ) \
  X(SendAttachmentsResult, ID, LOG, ) \
  X(CancelAttachmentTransferCmd, ID, LOG, ) \
  X(CancelAttachmentTransferResult, ID, LOG, ) \
  X(RetryAttachmentTransferCmd, ID, LOG, ) \
  X(RetryAttachmentTransferResult, ID, LOG, ) \
  X(DeleteAttachmentMessageCmd, ID, LOG, ) \
  X(DeleteAttachmentMessageResult, ID, LOG, ) \
  X(LoadAttachmentThumbnailCmd, ID, LOG, ) \
  X(LoadAttachmentThumbnailResult, ID, LOG, ) \
  X(LoadAttachmentFileCmd, ID, LOG, ) \
  X(LoadAttachmentFileResult, ID, LOG, ) \
  X(LoadAttachmentsMetaCmd, ID, LOG, ) \
  X(LoadAttachmentsMetaResult, ID, OWN, ) \
  X(ExportAttachmentToTempCmd, ID, LOG, ) \
  X(ExportAttachmentToTempResult, ID, LOG, ) \
  X(CleanupTempAttachmentsCmd, ID, PLAIN, ) \
  X(UIAttachmentProgressCmd, ZERO, OWN, ) \
  X(UIAttachmentReceivedCmd, ZERO, LOG, ) \
  /* developer, start-up and lifecycle */ \
  X(DebugCmd, ID, PLAIN, ) \
  X(DebugResult, ID, PLAIN, ) \
  X(BenchmarkCmd, ID, PLAIN, ) \
  X(BenchmarkResultCmd, ID, PLAIN, ) \
  X(KnockKnockCmd, ID, PLAIN, ) \
  X(KnockKnockResult, ID, PLAIN, ) \
  X(DesktopSuspendCmd, ID, PLAIN, ) \
  X(DesktopSuspendResult, ID, PLAIN, ) \
  X(DesktopWakeCmd, ID, PLAIN, ) \
  X(DesktopWakeResult, ID, PLAIN, ) \
  X(ResetAppCmd, ID, PLAIN, ) \
  X(ResetAppResult, ID, PLAIN, ) \
  X(CloseCmd, ID, PLAIN, ) \
  X(CloseResult, ZERO, PLAIN, ) \
  X(IsoInitResult, ZERO, OWN, \
    static IsoInitResult fromObjects(std::vector<vessa::Map> channels, bool isDeveloperMode, \
                                     bool isFirstRun, const MyselfData& myself, \
                                     const UserSettingsData& userSettings); \
    std::shared_ptr<MyselfData> myselfObject() const;) \
  X(IsoRelayState, ZERO, PLAIN, \
    static IsoRelayState fromObjects(std::vector<vessa::Map> relays, \
                                     std::vector<vessa::Map> relayPools, \
                                     iso::IntBoolMap channelPoolConnected, \
                                     const std::vector<OrchestratorData>& orchestrators);) \
  X(MiscError, ID, PLAIN, ) \
  X(BgLogMessage, ZERO, PLAIN, )

// ---- fields ----
#define VORNEL_ISO_FIELDS_SendMsgCmd(F, D) F(iso::SendMsg, data)
// A failed handler's reply has success and queued false, no localSerial, and in `reason` the error
// text behind a fixed prefix.
#define VORNEL_ISO_FIELDS_SendMsgResult(F, D) \
  F(iso::Bool, success) F(iso::OptInt, localSerial) F(iso::OptText, reason) F(iso::Bool, queued)
// The order here is the constructor's order. Both numbers share a type, as do both texts, so a
// swapped pair compiles and travels under the wrong keys.
#define VORNEL_ISO_FIELDS_SendReactionCmd(F, D) \
  F(iso::Int, channelDbid) F(iso::Int, targetTimestamp) F(iso::Text, emoji) F(iso::Text, user)
// No failure value needs setting: the blank reply already says success = false. The same holds for
// the other replies below that have a lone success flag.
#define VORNEL_ISO_FIELDS_SendReactionResult(F, D) F(iso::Bool, success)
#define VORNEL_ISO_FIELDS_GetRecentMessagesCmd(F, D) F(iso::Int, channelDbid) F(iso::Int, count)
// The list holds maps, not records. fromObjects fills it with MsgDataUI maps, and msgListObjects
// needs each element to be readable as one again.
#define VORNEL_ISO_FIELDS_GetRecentMessagesResult(F, D) F(iso::MapList, msgList)
// ingestOrderLocal may be absent, but it is an F field, so the constructor still wants an argument
// for it: std::nullopt when there is none. An optional kind and an optional argument are separate
// things in this table.
#define VORNEL_ISO_FIELDS_GetPrevMessagesCmd(F, D) \
  F(iso::Int, channelDbid) F(iso::Int, limit) F(iso::OptInt, ingestOrderLocal)
// Same shape as GetRecentMessagesResult. The two stay separate classes, so the class name in the
// map tells which request was answered.
#define VORNEL_ISO_FIELDS_GetPrevMessagesResult(F, D) F(iso::MapList, msgList)
// Without a lastSeenDate the key is left out of the map, so a reader has to treat a missing key as
// absent and not as an error.
#define VORNEL_ISO_FIELDS_ViewChannelCmd(F, D) F(iso::Int, channelDbid) F(iso::OptDate, lastSeenDate)
#define VORNEL_ISO_FIELDS_ViewChannelResult(F, D) F(iso::Bool, success)
#define VORNEL_ISO_FIELDS_SetActiveViewingChannelsCmd(F, D) \
  F(iso::IntSet, channelDbids) F(iso::Bool, resetCounts)
#define VORNEL_ISO_FIELDS_SetActiveViewingChannelsResult(F, D) F(iso::Bool, success)
#define VORNEL_ISO_FIELDS_ClearChannelMessagesCmd(F, D) \
  F(iso::Int, channelDbid) F(iso::Bool, notifyMembers)
// Shared by ClearChannelMessagesResult and UIClearChannelMessagesCmd, so a count added here
// changes the keys and the constructors of both. It takes D alone because each count has a
// default, which means it may only follow the last F field. A count inserted in the middle shifts
// the positional arguments behind it.
#define VORNEL_ISO_CLEAR_COUNTS(D) \
  D(iso::Int, deletedMessages, 0) D(iso::Int, deletedReactions, 0) \
  D(iso::Int, deletedAttachmentMeta, 0) D(iso::Int, deletedAttachmentFiles, 0) \
  D(iso::Int, deletedRatchetStates, 0) D(iso::Int, deletedQueuedOutgoing, 0) \
  D(iso::Int, deletedPendingIncoming, 0)
// resetUnreadCount comes after the seven counts, so passing it to the constructor means passing
// all of them first. Assigning the field by name avoids that.
#define VORNEL_ISO_FIELDS_ClearChannelMessagesResult(F, D) \
  F(iso::Bool, success) VORNEL_ISO_CLEAR_COUNTS(D) D(iso::Bool, resetUnreadCount, false)
#define VORNEL_ISO_FIELDS_ReloadChannelMessagesCmd(F, D) F(iso::Int, channelDbid)
#define VORNEL_ISO_FIELDS_ReloadChannelMessagesResult(F, D) F(iso::Bool, success)
// An absent selectedDays and a value of 0 are different messages: the first leaves the key out,
// the second sends 0.
#define VORNEL_ISO_FIELDS_UpdateChannelLifecycleCmd(F, D) \
  F(iso::Int, channelDbid) F(iso::OptInt, selectedDays)
// deletedCount is 0 in a failed reply as well as after a run that found nothing to delete; success
// tells the two apart.
#define VORNEL_ISO_FIELDS_UpdateChannelLifecycleResult(F, D) \
  F(iso::Bool, success) F(iso::Int, deletedCount)
// The key is `data`, as in SendMsgCmd, but the kind differs, so the content of one cannot be
// passed on as the other.
#define VORNEL_ISO_FIELDS_UISendMsgCmd(F, D) F(iso::UISendMsg, data)
#define VORNEL_ISO_FIELDS_UINewMsgCountCmd(F, D) F(iso::Int, channelDbid) F(iso::Int, newMsgCount)
// As a notification it carries id 0 and cannot be matched to a command by id. The channel, ts and
// localSerial fields are what is left to find the message by, and localSerial may be absent.
#define VORNEL_ISO_FIELDS_UISentStatusCmd(F, D) \
  F(iso::Int, channel) F(iso::Int, ts) F(iso::Bool, success) F(iso::OptInt, localSerial)
#define VORNEL_ISO_FIELDS_UITotalMsgCountCmd(F, D) F(iso::Int, relayDbid) F(iso::Int, totalMsgCount)
// Has the same fields as UITotalMsgCountCmd, so in map form only the class name separates the two.
#define VORNEL_ISO_FIELDS_UIRelaySyncStartCmd(F, D) F(iso::Int, relayDbid) F(iso::Int, totalMsgCount)
#define VORNEL_ISO_FIELDS_UIRelaySyncDoneCmd(F, D) F(iso::Int, relayDbid)
// Names its fields `channel` and `target` where SendReactionCmd has `channelDbid` and
// `targetTimestamp`. Field names are the map keys, so neither map can be read as the other, and
// renaming a field changes the protocol.
#define VORNEL_ISO_FIELDS_UIChannelReactionCmd(F, D) \
  F(iso::Int, channel) F(iso::Int, target) F(iso::Text, emoji) F(iso::Text, user) \
  F(iso::Bool, added)
// With the channel alone the constructor gives an absent clearedByUuid and zero counts. To pass
// counts, the uuid has to be given first, as std::nullopt if there is none.
#define VORNEL_ISO_FIELDS_UIClearChannelMessagesCmd(F, D) \
  F(iso::Int, channelDbid) D(iso::OptText, clearedByUuid, std::nullopt) VORNEL_ISO_CLEAR_COUNTS(D)
#define VORNEL_ISO_FIELDS_UIChannelReadOnlyCmd(F, D) F(iso::Int, channelDbid) F(iso::Bool, isReadOnly)
// uuid and newAlias are neighbours of the same type: the uuid goes first, as in
// SetDisplayAliasCmd.
#define VORNEL_ISO_FIELDS_UISomebodyAliasUpdateCmd(F, D) \
  F(iso::Int, channelDbid) F(iso::Text, uuid) F(iso::Text, newAlias) F(iso::Bool, aliasResponse)
// `totals` may be left out of the constructor call and is then an empty text. It is not an
// optional kind, so it has no absent state.
#define VORNEL_ISO_FIELDS_UIBgActivityCmd(F, D) \
  F(iso::Bool, busy) F(iso::Bool, visible) F(iso::Text, summary) F(iso::TextList, details) \
  D(iso::Text, totals, "")
// Holds the record's map form. fromObject and channelObject convert at the two ends, so the
// message itself does not depend on the layout of ChannelData.
#define VORNEL_ISO_FIELDS_AddChannelCmd(F, D) F(iso::Map, channel)
// There is no success flag. A failed handler sets channelDbid to -1, because the blank value 0
// would not stand out as a failure.
#define VORNEL_ISO_FIELDS_AddChannelResult(F, D) F(iso::Int, channelDbid)
// Carries the channel's id and a separate map of changes, unlike AddChannelCmd, which carries a
// record. No typed getter is declared for it, so a handler reads `changes` by key.
#define VORNEL_ISO_FIELDS_UpdateChannelCmd(F, D) F(iso::Int, channelDbid) F(iso::Map, changes)
#define VORNEL_ISO_FIELDS_UpdateChannelResult(F, D) F(iso::Bool, success)
// Two flags side by side: deleteForEveryone comes first, and a swap with notifyMembersOnLeave
// would compile.
#define VORNEL_ISO_FIELDS_RemoveChannelCmd(F, D) \
  F(iso::Int, channelDbid) F(iso::Bool, deleteForEveryone) F(iso::Bool, notifyMembersOnLeave)
#define VORNEL_ISO_FIELDS_RemoveChannelResult(F, D) F(iso::Bool, success)
#define VORNEL_ISO_FIELDS_GetChannelDetailsCmd(F, D) F(iso::Int, channelDbid)
// A failed reply is the blank one: success false, no invites and no media. An empty shareInvites
// therefore means "none" only when success is true.
#define VORNEL_ISO_FIELDS_GetChannelDetailsResult(F, D) \
  F(iso::Bool, success) F(iso::MapList, shareInvites) F(iso::OptMap, media)
#define VORNEL_ISO_FIELDS_SetDisplayAliasCmd(F, D) \
  F(iso::Int, channelDbid) F(iso::Text, uuid) F(iso::Text, alias)
#define VORNEL_ISO_FIELDS_SetDisplayAliasResult(F, D) F(iso::Bool, success)
#define VORNEL_ISO_FIELDS_SaveChatProfileCmd(F, D) F(iso::Map, profile)
#define VORNEL_ISO_FIELDS_SaveChatProfileResult(F, D) F(iso::Bool, success)
// Has no fields, so its map form holds just the class name and the id. The macro must exist all
// the same, since each class in VORNEL_ISO_CLASSES is looked up by a field macro of its name.
#define VORNEL_ISO_FIELDS_GetChatProfilesCmd(F, D)
// Without a success flag, the failure form is just an empty list, and the error text is not part
// of this reply.
#define VORNEL_ISO_FIELDS_GetChatProfilesResult(F, D) F(iso::MapList, profiles)
#define VORNEL_ISO_FIELDS_DeleteChatProfileCmd(F, D) F(iso::Text, profileId)
#define VORNEL_ISO_FIELDS_DeleteChatProfileResult(F, D) F(iso::Bool, success)
#define VORNEL_ISO_FIELDS_StoreSettingsCmd(F, D) F(iso::Map, settings)
// With no fields the reply can only confirm: a failure cannot be expressed in it.
// StoreUserSettingsResult differs by having a success flag.
#define VORNEL_ISO_FIELDS_StoreSettingsResult(F, D)
#define VORNEL_ISO_FIELDS_StoreUserSettingsCmd(F, D) F(iso::Map, settings)
#define VORNEL_ISO_FIELDS_StoreUserSettingsResult(F, D) F(iso::Bool, success)
#define VORNEL_ISO_FIELDS_SetDeveloperModeCmd(F, D) F(iso::Bool, enabled)
#define VORNEL_ISO_FIELDS_SetDeveloperModeResult(F, D) F(iso::Bool, success)
// shareType travels as a plain number next to expirationMinutes, so the two can be swapped without
// a compile error. createdAt is a required date, and the sender has to supply it.
#define VORNEL_ISO_FIELDS_ShareChannelCmd(F, D) \
  F(iso::Int, channelDbid) F(iso::Text, inviteCode) F(iso::Int, shareType) \
  F(iso::Int, expirationMinutes) F(iso::Date, createdAt) F(iso::Bool, keepTags)
// The failure text goes into `error`, and success stays at its blank false.
#define VORNEL_ISO_FIELDS_ShareChannelResult(F, D) F(iso::Bool, success) F(iso::OptText, error)
#define VORNEL_ISO_FIELDS_GetSharedChannelCmd(F, D) F(iso::Text, inviteCode)
// A failed handler sets `result` to SharePkgResult::error explicitly. `message` is set only when
// the error text is not empty, so a reader sees an absent message and never an empty one from that
// path.
#define VORNEL_ISO_FIELDS_GetSharedChannelResult(F, D) \
  F(iso::PkgResult, result) F(iso::OptText, message) F(iso::OptMap, channel)
// Answered by IsoSharePkgResult, not by a result class of its own name. That reply always carries
// id 0, so it cannot be matched to this command by id. notifyEnabled has three states: absent,
// false and true.
#define VORNEL_ISO_FIELDS_SetSharedChannelConfirmationCmd(F, D) \
  F(iso::Bool, accept) F(iso::OptText, channelAlias) F(iso::OptText, notifyAlias) \
  F(iso::OptBool, notifyEnabled)
// Each field has a default, so an empty result can be built with no arguments. `error` is last,
// which makes setting it by name simpler than passing four values before it; the failure path does
// so. The three lists share one type, so their order here matters to anyone calling the
// constructor.
#define VORNEL_ISO_FIELDS_IsoSharePkgResult(F, D) \
  D(iso::OptMap, relayPoolUI, std::nullopt) D(iso::MapList, relays, {}) \
  D(iso::MapList, channels, {}) D(iso::MapList, orchestrators, {}) \
  D(iso::OptText, error, std::nullopt)
#define VORNEL_ISO_FIELDS_AddRelayOnlyCmd(F, D) F(iso::Map, relay)
// The failure form sets relayDbid to -1 instead of the blank 0; AddRelayAddPoolsResult does the
// same.
#define VORNEL_ISO_FIELDS_AddRelayOnlyResult(F, D) F(iso::Int, relayDbid)
// The relay travels as a map and the pools as ids, so the record is new while the pools are
// referred to.
#define VORNEL_ISO_FIELDS_AddRelayAddPoolsCmd(F, D) F(iso::Map, relay) F(iso::IntList, poolDbids)
#define VORNEL_ISO_FIELDS_AddRelayAddPoolsResult(F, D) F(iso::Int, relayDbid)
// Both ids are plain integers: the relay comes first, then the pool.
#define VORNEL_ISO_FIELDS_AddRelayToPoolCmd(F, D) F(iso::Int, relayDbid) F(iso::Int, poolDbid)
#define VORNEL_ISO_FIELDS_AddRelayToPoolResult(F, D) F(iso::Bool, success)
// There is no relayDbid beside the map, so whatever identifies the relay has to be inside it. This
// differs from UpdateChannelCmd, which names its target in a field of its own.
#define VORNEL_ISO_FIELDS_UpdateRelayCmd(F, D) F(iso::Map, relay)
#define VORNEL_ISO_FIELDS_UpdateRelayResult(F, D) F(iso::Bool, success)
#define VORNEL_ISO_FIELDS_RemoveRelayCmd(F, D) F(iso::Int, relayDbid)
#define VORNEL_ISO_FIELDS_RemoveRelayResult(F, D) F(iso::Bool, success)
#define VORNEL_ISO_FIELDS_ConnectRelayCmd(F, D) F(iso::Int, relayDbid)
#define VORNEL_ISO_FIELDS_ConnectRelayResult(F, D) F(iso::Bool, success)
#define VORNEL_ISO_FIELDS_DisconnectRelayCmd(F, D) F(iso::Int, relayDbid)
#define VORNEL_ISO_FIELDS_DisconnectRelayResult(F, D) F(iso::Bool, success)
// `active` carries the wanted state, not a request to toggle, so sending the same command twice
// asks for the same result.
#define VORNEL_ISO_FIELDS_SetRelayActiveCmd(F, D) F(iso::Int, relayDbid) F(iso::Bool, active)
#define VORNEL_ISO_FIELDS_SetRelayActiveResult(F, D) F(iso::Bool, success)
// The pool has a field kind of its own, where relays and orchestrators travel as iso::Map. That is
// why no fromObject or getter is declared for the two pool commands.
#define VORNEL_ISO_FIELDS_AddRelayPoolCmd(F, D) F(iso::PoolObj, pool)
// relayPoolUI is optional and left out of the map when absent, so a reader has to test it even
// when success is true.
#define VORNEL_ISO_FIELDS_AddRelayPoolResult(F, D) F(iso::Bool, success) F(iso::OptMap, relayPoolUI)
#define VORNEL_ISO_FIELDS_UpdateRelayPoolCmd(F, D) F(iso::PoolObj, pool)
#define VORNEL_ISO_FIELDS_UpdateRelayPoolResult(F, D) F(iso::Bool, success)
#define VORNEL_ISO_FIELDS_RemoveRelayPoolCmd(F, D) F(iso::Int, poolDbid)
#define VORNEL_ISO_FIELDS_RemoveRelayPoolResult(F, D) F(iso::Bool, success)
// Named as a result, yet no command is paired with it: it is sent with id 0 as a notification. Its
// field is `state`, while RelayConnectionErrorResult calls a value of the same kind `status`, so
// the keys differ.
#define VORNEL_ISO_FIELDS_RelayConnectionStateResult(F, D) \
  F(iso::Int, relayDbid) F(iso::Status, state) F(iso::IntBoolMap, relayPoolConnected) \
  F(iso::OptDate, lastConnected)
#define VORNEL_ISO_FIELDS_RelayConnectionErrorResult(F, D) F(iso::Int, relayDbid) F(iso::Status, status)
#define VORNEL_ISO_FIELDS_UIForceRefreshFCMTokenCmd(F, D) F(iso::Int, relayDbid)
// The record's map form, made by fromObject and rebuilt by orchestratorObject.
#define VORNEL_ISO_FIELDS_OrchAddCmd(F, D) F(iso::Map, orchestrator)
// As with new channels and relays, -1 in orchestratorDbid marks a failure.
#define VORNEL_ISO_FIELDS_OrchAddResult(F, D) F(iso::Int, orchestratorDbid)
// As in UpdateRelayCmd, the map has to identify the record, since no orchestratorDbid goes with
// it.
#define VORNEL_ISO_FIELDS_OrchUpdateCmd(F, D) F(iso::Map, orchestrator)
#define VORNEL_ISO_FIELDS_OrchUpdateResult(F, D) F(iso::Bool, success)
#define VORNEL_ISO_FIELDS_OrchDeleteCmd(F, D) F(iso::Int, orchestratorDbid)
#define VORNEL_ISO_FIELDS_OrchDeleteResult(F, D) F(iso::Bool, success)
#define VORNEL_ISO_FIELDS_OrchPingCmd(F, D) F(iso::Int, orchestratorDbid)
// The flag is called `ok` here and in OrchUltraReconcileResult, not `success`, so code reading
// maps by key cannot treat all replies alike. On failure it stays false and `error` gets the text.
#define VORNEL_ISO_FIELDS_OrchPingResult(F, D) F(iso::Bool, ok) F(iso::OptText, error)
#define VORNEL_ISO_FIELDS_OrchProvisionRelayCmd(F, D) \
  F(iso::Int, orchestratorDbid) F(iso::Text, relayClass) F(iso::Text, alias)
// A failed handler sends relayDbid = -1, no relay and the error text. There is no flag, so the id
// and `error` are what show the outcome.
#define VORNEL_ISO_FIELDS_OrchProvisionRelayResult(F, D) \
  F(iso::Int, relayDbid) F(iso::OptMap, relay) F(iso::OptText, error)
#define VORNEL_ISO_FIELDS_OrchUltraReconcileCmd(F, D) F(iso::Int, poolDbid)
#define VORNEL_ISO_FIELDS_OrchUltraReconcileResult(F, D) F(iso::Bool, ok) F(iso::OptText, error)
// `files` comes before `names`, and both are text lists, so a swap would go unnoticed by the
// compiler. The flag is `stripMetadata` here but `strip` in SendAttachmentsCmd.
#define VORNEL_ISO_FIELDS_PrepareAttachmentsCmd(F, D) \
  F(iso::Int, channel) F(iso::Text, package) F(iso::TextList, files) F(iso::TextList, names) \
  F(iso::Int, mode) F(iso::Bool, stripMetadata) F(iso::Int, resize)
// On failure the package is copied from the command, so the receiver still knows which package the
// error belongs to. It is the one failure reply in the table that takes a value from its command.
#define VORNEL_ISO_FIELDS_PrepareAttachmentsResult(F, D) \
  F(iso::Bool, success) F(iso::Text, package) F(iso::MapList, items) F(iso::OptText, error)
#define VORNEL_ISO_FIELDS_RemovePreparedAttachmentCmd(F, D) \
  F(iso::Int, channel) F(iso::Text, package) F(iso::Text, item)
// The common field list of five attachment replies. A field added here appears in all of them.
#define VORNEL_ISO_SUCCESS_ERROR(F, D) F(iso::Bool, success) F(iso::OptText, error)
// Defined without parameters: the name is first replaced by VORNEL_ISO_SUCCESS_ERROR, which then
// takes the (F, D) that follows it. Writing VORNEL_ISO_FIELDS_...(F, D) thus works as for a full
// definition.
#define VORNEL_ISO_FIELDS_RemovePreparedAttachmentResult VORNEL_ISO_SUCCESS_ERROR
#define VORNEL_ISO_FIELDS_DisposePreparedPackageCmd(F, D) F(iso::Int, channel) F(iso::Text, package)
#define VORNEL_ISO_FIELDS_DisposePreparedPackageResult VORNEL_ISO_SUCCESS_ERROR
// `package` may be absent, but `files` and `names` may not: without files, empty lists have to be
// passed. The two lists and the several integers rely on position alone in the constructor.
#define VORNEL_ISO_FIELDS_SendAttachmentsCmd(F, D) \
  F(iso::Int, channel) F(iso::TextList, files) F(iso::TextList, names) F(iso::OptText, package) \
  F(iso::Text, text) F(iso::Int, ts) F(iso::Text, transferId) F(iso::Int, mode) \
  F(iso::Bool, strip) F(iso::Int, resize)
// attachmentKey is absent in a failed reply, not 0, so 0 need not be kept free as a failure mark.
#define VORNEL_ISO_FIELDS_SendAttachmentsResult(F, D) \
  F(iso::Bool, success) F(iso::OptInt, attachmentKey) F(iso::OptText, error)
#define VORNEL_ISO_FIELDS_CancelAttachmentTransferCmd(F, D) F(iso::Int, channel) F(iso::Text, transferId)
#define VORNEL_ISO_FIELDS_CancelAttachmentTransferResult VORNEL_ISO_SUCCESS_ERROR
// transferId is optional here but required in CancelAttachmentTransferCmd. The attachment is named
// by channel and key in either case.
#define VORNEL_ISO_FIELDS_RetryAttachmentTransferCmd(F, D) \
  F(iso::Int, channel) F(iso::Int, key) F(iso::OptText, transferId)
#define VORNEL_ISO_FIELDS_RetryAttachmentTransferResult VORNEL_ISO_SUCCESS_ERROR
// Both transferId and serial can be absent, and each absent one is left out of the map, which
// leaves channel and key as the fields that are sure to be there.
#define VORNEL_ISO_FIELDS_DeleteAttachmentMessageCmd(F, D) \
  F(iso::Int, channel) F(iso::Int, key) F(iso::OptText, transferId) F(iso::OptInt, serial)
#define VORNEL_ISO_FIELDS_DeleteAttachmentMessageResult VORNEL_ISO_SUCCESS_ERROR
#define VORNEL_ISO_FIELDS_LoadAttachmentThumbnailCmd(F, D) F(iso::Int, channel) F(iso::Text, thumb)
// `bytes` is absent on failure. Absent and present but empty are different states, so test for
// presence before looking at the size.
#define VORNEL_ISO_FIELDS_LoadAttachmentThumbnailResult(F, D) F(iso::Bool, success) F(iso::OptBytes, bytes)
#define VORNEL_ISO_FIELDS_LoadAttachmentFileCmd(F, D) F(iso::Int, channel) F(iso::Text, file)
// Carries a whole file in one message, so this is a reply that can run into the frame limit:
// encodeFrame then throws std::length_error and nothing is framed.
#define VORNEL_ISO_FIELDS_LoadAttachmentFileResult(F, D) F(iso::Bool, success) F(iso::OptBytes, bytes)
#define VORNEL_ISO_FIELDS_LoadAttachmentsMetaCmd(F, D) F(iso::Int, channel) F(iso::Int, key)
// Its text form is hand-written and reduces `meta` to whether it is present, so new fields here do
// not show up in the log by themselves.
#define VORNEL_ISO_FIELDS_LoadAttachmentsMetaResult(F, D) F(iso::Bool, success) F(iso::OptMap, meta)
#define VORNEL_ISO_FIELDS_ExportAttachmentToTempCmd(F, D) \
  F(iso::Int, channel) F(iso::Text, file) F(iso::Text, name)
#define VORNEL_ISO_FIELDS_ExportAttachmentToTempResult(F, D) F(iso::Bool, success) F(iso::OptText, path)
// Has neither fields nor a reply: it is the N entry of the answers list. A sender must not wait
// for an answer to it.
#define VORNEL_ISO_FIELDS_CleanupTempAttachmentsCmd(F, D)
// totalBytes may be below 1; the text form then shows 0.0 percent. isDownload defaults to false,
// so a download has to be marked explicitly.
#define VORNEL_ISO_FIELDS_UIAttachmentProgressCmd(F, D) \
  F(iso::Int, channel) F(iso::Text, file) F(iso::Int, doneBytes) F(iso::Int, totalBytes) \
  F(iso::Int, status) F(iso::Text, transferId) F(iso::Text, message) D(iso::Bool, isDownload, false)
#define VORNEL_ISO_FIELDS_UIAttachmentReceivedCmd(F, D) \
  F(iso::Int, channel) F(iso::Int, key) F(iso::Int, count)
#define VORNEL_ISO_FIELDS_DebugCmd(F, D) F(iso::Map, params)
// `message` is a plain text and so is always present. After a failure it holds "Error: " followed
// by the reason, with success false.
#define VORNEL_ISO_FIELDS_DebugResult(F, D) F(iso::Bool, success) F(iso::Text, message)
#define VORNEL_ISO_FIELDS_BenchmarkCmd(F, D) F(iso::Map, config)
// Named as a command but sent as the reply to BenchmarkCmd. On failure resultJson is absent and
// `error` is set.
#define VORNEL_ISO_FIELDS_BenchmarkResultCmd(F, D) \
  F(iso::Bool, success) F(iso::OptText, resultJson) F(iso::OptText, error)
#define VORNEL_ISO_FIELDS_KnockKnockCmd(F, D)
// The failure fill sets `alive` to true, because the blank false would deny what the reply itself
// proves. A true value therefore says that the worker answers, not that the handler succeeded.
#define VORNEL_ISO_FIELDS_KnockKnockResult(F, D) F(iso::Bool, alive)
#define VORNEL_ISO_FIELDS_DesktopSuspendCmd(F, D)
#define VORNEL_ISO_FIELDS_DesktopSuspendResult(F, D) F(iso::Bool, success)
#define VORNEL_ISO_FIELDS_DesktopWakeCmd(F, D)
#define VORNEL_ISO_FIELDS_DesktopWakeResult(F, D) F(iso::Bool, success)
#define VORNEL_ISO_FIELDS_ResetAppCmd(F, D)
#define VORNEL_ISO_FIELDS_ResetAppResult(F, D) F(iso::Bool, success)
#define VORNEL_ISO_FIELDS_CloseCmd(F, D)
// Always carries id 0 although CloseCmd has an id, so whoever waits for it has to recognise it by
// class. It has no fields, so a failed close sends the same content as a successful one.
#define VORNEL_ISO_FIELDS_CloseResult(F, D)
// firstChannel is a list of maps in spite of its singular name. This order is the constructor's;
// IsoInitResult::fromObjects takes its arguments in another one and rearranges them.
#define VORNEL_ISO_FIELDS_IsoInitResult(F, D) \
  F(iso::MapList, firstChannel) F(iso::Map, myself) F(iso::Map, userSettings) \
  F(iso::Bool, isDeveloperMode) F(iso::Bool, isFirstRun)
// Two neighbouring map lists, relays and then relayPools. A change of order here also has to be
// made in IsoRelayState::fromObjects, where the compiler would not catch the mismatch.
#define VORNEL_ISO_FIELDS_IsoRelayState(F, D) \
  F(iso::MapList, relays) F(iso::MapList, relayPools) F(iso::IntBoolMap, channelPoolConnected) \
  F(iso::MapList, orchestrators)
// Takes an id, unlike the notifications, so an error can be tied to a command.
#define VORNEL_ISO_FIELDS_MiscError(F, D) F(iso::Text, error)
#define VORNEL_ISO_FIELDS_BgLogMessage(F, D) F(iso::Text, line)

// ---- answers and what a failed handler sends ----
#define VORNEL_ISO_ANSWERS(R, N) \
  R(SendMsgCmd, SendMsgResult, replyThenMisc, r.reason = "_procSendMsgCmd error: " + e;) \
  R(SendReactionCmd, SendReactionResult, replyThenMisc, ) \
  R(GetRecentMessagesCmd, GetRecentMessagesResult, miscOnly, ) \
  R(GetPrevMessagesCmd, GetPrevMessagesResult, miscOnly, ) \
  R(ViewChannelCmd, ViewChannelResult, miscOnly, ) \
  R(SetActiveViewingChannelsCmd, SetActiveViewingChannelsResult, miscOnly, ) \
  R(ClearChannelMessagesCmd, ClearChannelMessagesResult, replyThenMisc, ) \
  R(ReloadChannelMessagesCmd, ReloadChannelMessagesResult, replyThenMisc, ) \
  R(UpdateChannelLifecycleCmd, UpdateChannelLifecycleResult, replyThenMisc, ) \
  R(AddChannelCmd, AddChannelResult, replyThenMisc, r.channelDbid = -1;) \
  R(UpdateChannelCmd, UpdateChannelResult, replyThenMisc, ) \
  R(RemoveChannelCmd, RemoveChannelResult, miscOnly, ) \
  R(GetChannelDetailsCmd, GetChannelDetailsResult, replyOnly, ) \
  R(SetDisplayAliasCmd, SetDisplayAliasResult, replyOnly, ) \
  R(SaveChatProfileCmd, SaveChatProfileResult, replyThenMisc, ) \
  R(GetChatProfilesCmd, GetChatProfilesResult, replyThenMisc, ) \
  R(DeleteChatProfileCmd, DeleteChatProfileResult, replyThenMisc, ) \
  R(StoreSettingsCmd, StoreSettingsResult, miscOnly, ) \
  R(StoreUserSettingsCmd, StoreUserSettingsResult, miscOnly, ) \
  R(SetDeveloperModeCmd, SetDeveloperModeResult, miscOnly, ) \
  R(ShareChannelCmd, ShareChannelResult, replyOnly, r.error = e;) \
  R(GetSharedChannelCmd, GetSharedChannelResult, replyOnly, \
    r.result = SharePkgResult::error; if (!e.empty()) r.message = e;) \
  R(SetSharedChannelConfirmationCmd, IsoSharePkgResult, replyOnly, r.error = e;) \
  R(AddRelayOnlyCmd, AddRelayOnlyResult, miscOnly, r.relayDbid = -1;) \
  R(AddRelayAddPoolsCmd, AddRelayAddPoolsResult, miscOnly, r.relayDbid = -1;) \
  R(AddRelayToPoolCmd, AddRelayToPoolResult, miscOnly, ) \
  R(UpdateRelayCmd, UpdateRelayResult, miscThenReply, ) \
  R(RemoveRelayCmd, RemoveRelayResult, miscThenReply, ) \
  R(ConnectRelayCmd, ConnectRelayResult, miscThenReply, ) \
  R(DisconnectRelayCmd, DisconnectRelayResult, miscThenReply, ) \
  R(SetRelayActiveCmd, SetRelayActiveResult, miscThenReply, ) \
  R(AddRelayPoolCmd, AddRelayPoolResult, miscOnly, ) \
  R(UpdateRelayPoolCmd, UpdateRelayPoolResult, miscOnly, ) \
  R(RemoveRelayPoolCmd, RemoveRelayPoolResult, miscThenReply, ) \
  R(OrchAddCmd, OrchAddResult, replyOnly, r.orchestratorDbid = -1;) \
  R(OrchUpdateCmd, OrchUpdateResult, replyOnly, ) \
  R(OrchDeleteCmd, OrchDeleteResult, replyOnly, ) \
  R(OrchPingCmd, OrchPingResult, replyOnly, r.error = e;) \
  R(OrchProvisionRelayCmd, OrchProvisionRelayResult, replyOnly, r.relayDbid = -1; r.error = e;) \
  R(OrchUltraReconcileCmd, OrchUltraReconcileResult, replyOnly, r.error = e;) \
  R(PrepareAttachmentsCmd, PrepareAttachmentsResult, replyOnly, r.package = c.package; r.error = e;) \
  R(RemovePreparedAttachmentCmd, RemovePreparedAttachmentResult, replyOnly, r.error = e;) \
  R(DisposePreparedPackageCmd, DisposePreparedPackageResult, replyOnly, r.error = e;) \
  R(SendAttachmentsCmd, SendAttachmentsResult, replyThenMisc, r.error = e;) \
  R(CancelAttachmentTransferCmd, CancelAttachmentTransferResult, replyOnly, r.error = e;) \
  R(RetryAttachmentTransferCmd, RetryAttachmentTransferResult, replyOnly, r.error = e;) \
  R(DeleteAttachmentMessageCmd, DeleteAttachmentMessageResult, replyOnly, r.error = e;) \
  R(LoadAttachmentThumbnailCmd, LoadAttachmentThumbnailResult, replyOnly, ) \
  R(LoadAttachmentFileCmd, LoadAttachmentFileResult, replyOnly, ) \
  R(LoadAttachmentsMetaCmd, LoadAttachmentsMetaResult, replyOnly, ) \
  R(ExportAttachmentToTempCmd, ExportAttachmentToTempResult, replyOnly, ) \
  N(CleanupTempAttachmentsCmd) \
  R(DebugCmd, DebugResult, replyOnly, r.message = "Error: " + e;) \
  R(BenchmarkCmd, BenchmarkResultCmd, replyOnly, r.error = e;) \
  R(KnockKnockCmd, KnockKnockResult, alwaysReply, r.alive = true;) \
  R(DesktopSuspendCmd, DesktopSuspendResult, replyOnly, ) \
  R(DesktopWakeCmd, DesktopWakeResult, replyOnly, ) \
  R(ResetAppCmd, ResetAppResult, miscOnly, ) \
  R(CloseCmd, CloseResult, alwaysReply, )
// clang-format on
