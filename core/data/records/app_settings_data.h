// The root record of the store: the local user, the counters from which every new person,
// relay, channel, relay pool, outgoing and pending message takes its number, the names of
// every top-level box, the owner id presented to orchestrators, and a few application
// flags. One record, in the settings box; rewritten whenever a counter or flag changes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/data/records/myself_data.h"
#include "core/data/records/record_adapter.h"

class AppSettingsData : public vessa::Object {
 public:
  static constexpr const char* kTypeName = "AppSettingsData";

  // `totalUnreadCount` 0 and `orchestratorsFilename` a fresh id when not given.
  AppSettingsData(std::shared_ptr<MyselfData> myself, int64_t userDbid, int64_t relayDbid,
                  int64_t channelDbid, int64_t relayPoolDbid, int64_t msgOutSerial,
                  std::string chanFilename, std::string relayFilename, std::string userFilename,
                  std::string relayPoolFilename, std::string msgMetadataFilename,
                  std::string msgOutFilename, std::string userSettingsFilename,
                  bool isDeveloperMode, bool isFirstRun, int64_t pendingMsgSerial,
                  std::string pendingMsgsFilename, std::optional<std::string> reservedFilename,
                  std::optional<int64_t> totalUnreadCount, std::string chatProfilesFilename,
                  std::string ratchetStateFilename, std::string orchOwnerId,
                  std::optional<std::string> orchestratorsFilename = std::nullopt,
                  std::optional<int64_t> orchestratorDbid = std::nullopt);

  // The settings of a first run: counters 0 (the orchestrator counter too), a fresh id for every
  // box name and the owner id, developer mode off, first run on.
  static std::shared_ptr<AppSettingsData> blank(std::shared_ptr<MyselfData> myself);

  struct Patch {
    std::optional<bool> isDeveloperMode{};
    std::optional<bool> isFirstRun{};
    std::optional<int64_t> pendingMsgSerial{};
    std::optional<std::string> pendingMsgsFilename{};
  };
  // A copy with the given fields replaced. The copy shares this record's MyselfData.
  std::shared_ptr<AppSettingsData> copyWith(const Patch& patch) const;
  std::shared_ptr<AppSettingsData> copyWith() const { return copyWith(Patch{}); }

  // "SettingsData{ myself: ..., userDbid: 0, ... totalUnreadCount: 0 }". Leaves out the
  // owner id and the push token.
  std::string toString() const override;

  std::shared_ptr<MyselfData> myself;
  int64_t userDbid;
  int64_t relayDbid;
  int64_t channelDbid;
  int64_t relayPoolDbid;
  int64_t msgOutSerial;
  std::string chanFilename;
  std::string relayFilename;
  std::string userFilename;
  std::string relayPoolFilename;
  std::string msgMetadataFilename;
  std::string msgOutFilename;
  std::string userSettingsFilename;
  bool isDeveloperMode;
  bool isFirstRun;
  int64_t pendingMsgSerial;
  std::string pendingMsgsFilename;
  // Made like the other box names and kept; no box is opened under it.
  std::optional<std::string> reservedFilename;
  int64_t totalUnreadCount;
  std::string chatProfilesFilename;
  std::string ratchetStateFilename;
  std::string orchOwnerId;
  std::string orchestratorsFilename;
  // The dbid the next orchestrator takes at least, so that a deleted orchestrator's dbid is
  // never handed out again. Absent in stores written before it was kept (field 24): then the
  // largest stored orchestrator dbid + 1 stands for it.
  std::optional<int64_t> orchestratorDbid;
};

class AppSettingsDataAdapter : public RecordAdapter<AppSettingsData> {
 public:
  static constexpr int kFieldCount = 24;
  AppSettingsDataAdapter();

 protected:
  std::shared_ptr<AppSettingsData> fromFields(const RecordFields& fields) const override;
  std::vector<RecordField> toFields(const AppSettingsData& record) const override;
};

void registerAppSettingsDataAdapter(vessa::TypeRegistryImpl& registry);
