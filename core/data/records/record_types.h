// The record type ids of the stored records. The engine stores each record value behind one
// type byte: the record type id + 32. Ids are fixed forever: stored files depend on them.
#pragma once

#include <array>

enum class RecordType : int {
  AppSettingsData = 0,
  MyselfData = 1,
  SomebodyData = 2,
  ChannelData = 3,
  RelayData = 4,
  RelayPoolData = 5,
  RelayMode = 6,
  ZAQData = 7,
  MsgDataEnc = 8,
  MsgBoxManagerData = 9,
  MsgDataOutCache = 10,
  UserSettingsData = 11,
  PendingMsgData = 12,
  RelayPoolModeData = 13,
  MsgDataReactions = 14,
  MsgDataAttachments = 15,
  AttachmentMeta = 16,
  MediaSettingsData = 17,
  RatchetState = 18,
  ChatProfileData = 19,
  ChannelShareInviteData = 24,
  ShareType = 25,
  OrchestratorData = 26,
  RelayOrchData = 27,
  OrchUltraModeData = 28,
};

constexpr int typeIdOf(RecordType type) { return static_cast<int>(type); }
constexpr int storedTypeIdOf(RecordType type) { return static_cast<int>(type) + 32; }

struct RecordTypeInfo {
  RecordType type;
  const char* name;
  bool isEnum;        // stored as one byte: the value's position
  bool storedObject;  // knows the box and key it is stored under
};

// Every record type, in id order. The store facade registers one adapter for each.
inline constexpr std::array<RecordTypeInfo, 25> kRecordTypes{{
    {RecordType::AppSettingsData, "AppSettingsData", false, false},
    {RecordType::MyselfData, "MyselfData", false, true},
    {RecordType::SomebodyData, "SomebodyData", false, true},
    {RecordType::ChannelData, "ChannelData", false, true},
    {RecordType::RelayData, "RelayData", false, false},
    {RecordType::RelayPoolData, "RelayPoolData", false, true},
    {RecordType::RelayMode, "RelayMode", true, false},
    {RecordType::ZAQData, "ZAQData", false, false},
    {RecordType::MsgDataEnc, "MsgDataEnc", false, true},
    {RecordType::MsgBoxManagerData, "MsgBoxManagerData", false, false},
    {RecordType::MsgDataOutCache, "MsgDataOutCache", false, true},
    {RecordType::UserSettingsData, "UserSettingsData", false, true},
    {RecordType::PendingMsgData, "PendingMsgData", false, true},
    {RecordType::RelayPoolModeData, "RelayPoolModeData", false, false},
    {RecordType::MsgDataReactions, "MsgDataReactions", false, true},
    {RecordType::MsgDataAttachments, "MsgDataAttachments", false, true},
    {RecordType::AttachmentMeta, "AttachmentMeta", false, false},
    {RecordType::MediaSettingsData, "MediaSettingsData", false, true},
    {RecordType::RatchetState, "RatchetState", false, true},
    {RecordType::ChatProfileData, "ChatProfileData", false, true},
    {RecordType::ChannelShareInviteData, "ChannelShareInviteData", false, false},
    {RecordType::ShareType, "ShareType", true, false},
    {RecordType::OrchestratorData, "OrchestratorData", false, false},
    {RecordType::RelayOrchData, "RelayOrchData", false, false},
    {RecordType::OrchUltraModeData, "OrchUltraModeData", false, false},
}};
