// The store facade of the background worker: the one object through which every background
// service reads and writes the local store.
//
// It initialises the record store in the data directory, opens every top-level box, keeps the
// configuration records (channels, relays, relay pools, orchestrators, people) in in-memory
// maps whose records are shared with the other services, seeds a new store with the first-run
// package and the built-in chat profiles, keeps the outgoing and pending message queues and the
// message-box index and the chat profiles, and owns the per-channel stores (messages,
// reactions, attachment records and files, ratchet states).
//
// Every box of the store, top-level and per-channel, is sealed with the store key: no key,
// alias, name or message of a box is readable in the data directory. A store written before
// that is sealed at start-up, box by box, each box replaced atomically.
//
// Start-up: `init1` (boxes, settings, configuration records, seed, attachment files), then the
// services built on the facade, then `init2` (message-box index, people, outgoing queues).
// Suspend closes every box (`closeAllBoxes`) and `resume` reopens them; `deleteAll` erases the
// store when the application is reset.
//
// Everything runs on the background worker and is synchronous box work, except `init1`,
// `deleteChannel` and the page reads, which are tasks. Operations catch their own errors, log
// them with the "[MyVessa] " tag and answer a failure value (false, null, 0, an empty
// collection); only the box openers (so `init1` and `resume`), `getOrCreateMsgBoxManagerData`,
// `getChannelPrevMsgs`, the chat profile operations, `closeAllBoxes`, `close` and the
// gathering and closing steps of `deleteAll` throw. An operation whose box is not open fails
// the same way: it never reports success.
//
// Numbers: every dbid and serial is taken and its counter advanced in one step, and the
// settings record holding the advanced counter is written before the record that uses it, so
// no crash can leave a record whose number a later add hands out again. An add that still
// finds its number taken (a store written by an older version) moves past the largest number
// in use.
#pragma once

#include <QCoro/QCoroTask>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/async/task_scope.h"
#include "core/data/attachment_file_manager.h"
#include "core/data/msg_box_index_store.h"
#include "core/data/my_vessa_attachments.h"
#include "core/data/my_vessa_msg_box_manager.h"
#include "core/data/my_vessa_reactions.h"
#include "core/data/records/app_settings_data.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/chat_profile_data.h"
#include "core/data/records/msg_box_manager_data.h"
#include "core/data/records/msg_data_enc.h"
#include "core/data/records/msg_data_out_cache.h"
#include "core/data/records/orchestrator_data.h"
#include "core/data/records/pending_msg_data.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/data/records/share_pkg_data.h"
#include "core/data/records/somebody_data.h"
#include "core/data/records/user_settings_data.h"
#include "core/store_key/store_key_source.h"
#include "core/utilz/level_logger.h"
#include "core/zaq/ratchet_state_manager.h"
#include "vessa/backend_manager.h"
#include "vessa/box.h"
#include "vessa/frame_cipher.h"
#include "vessa/lazy_box.h"
#include "vessa/vessa_impl.h"

// Start-up or resume stopped because the store key does not open a sealed box (a wrong key,
// or a key made now because none was found). Nothing was deleted or recreated.
class MyVessaStoreKeyError : public vessa::VessaError {
 public:
  MyVessaStoreKeyError(vessa::StoreKeyError::Kind kind, bool keyCreated, const std::string& what)
      : vessa::VessaError(what), kind_(kind), keyCreated_(keyCreated) {}
  vessa::StoreKeyError::Kind kind() const { return kind_; }
  // No store key was found: the one tried was made during this start.
  bool keyCreated() const { return keyCreated_; }

 private:
  vessa::StoreKeyError::Kind kind_;
  bool keyCreated_;
};

// The box names that erasing the store gathers before it closes the store.
struct DeleteAllInfo {
  std::set<std::string> msgBoxNames;
  std::set<std::string> reactionBoxNames;
  std::set<std::string> attachmentBoxNames;
};

class MyVessa : public MsgBoxIndexStore {
 public:
  using ChannelMap = std::map<int64_t, std::shared_ptr<ChannelData>>;
  using RelayMap = std::map<int64_t, std::shared_ptr<RelayData>>;
  using RelayPoolMap = std::map<int64_t, std::shared_ptr<RelayPoolData>>;
  using OrchestratorMap = std::map<int64_t, std::shared_ptr<OrchestratorData>>;
  using SomebodyMap = std::map<int64_t, std::shared_ptr<SomebodyData>>;
  using MsgBoxManagerDataMap = std::map<int64_t, std::shared_ptr<MsgBoxManagerData>>;
  using MsgOutList = std::vector<std::shared_ptr<MsgDataOutCache>>;
  using MsgDataOutMap = std::map<int64_t, MsgOutList>;

  static constexpr const char* kSettingsBoxName = "qex_33";
  // What a box file moved aside after failing to decode is named with, after the box name
  // and before the time stamp; erasing everything removes such files too.
  static constexpr const char* kDamagedMark = ".damaged-";
  static constexpr const char* kSettingsKey = "settings_key";
  static constexpr const char* kOrchPendingDestroyBoxName = "qex_orch_pending_destroy";
  static constexpr const char* kUserSettingsKey = "user_settings_key";
  // The compaction rule: boxes of fewer frames are left alone; larger ones compact when more
  // than this share of their frames is dead.
  static constexpr int64_t kCompactionMinFrames = 8192;
  static constexpr double kCompactionMaxWaste = 0.25;

  // Creates the facade on `root` (the worker's own in the app): registers the record adapters,
  // initialises the engine in `dataDir` (over `files` when given: tests put a failing file
  // layer there), obtains the store key, opens and loads the top-level boxes (sealed), seals
  // the box files still written in clear and seeds a new store. Throws the error of a top-level box
  // that cannot be opened, MyVessaStoreKeyError when the store key does not open a sealed box, and
  // a store-key provider's error.
  //
  // The store key comes from the secure credential store, else from the key file in the
  // configuration directory; `keys`, when given, stands for both (tests keep it in memory).
  static QCoro::Task<std::unique_ptr<MyVessa>> init1(
      std::string dataDir, vessa::VessaImpl& root = vessa::Vessa(),
      std::unique_ptr<vessa::BackendManager> files = nullptr,
      std::shared_ptr<StoreKeyProvider> keys = nullptr);
  // Loads the message-box index, the people and the outgoing queues. The operations that use
  // them are not called before.
  void init2();

  ~MyVessa() override;
  MyVessa(const MyVessa&) = delete;
  MyVessa& operator=(const MyVessa&) = delete;

  // The adapter of every stored record type, each under its type id.
  static void registerAdapters(vessa::TypeRegistryImpl& registry);
  // Whether a box with `entries` live and `deletedEntries` dead frames should compact.
  static bool compactionRule(const std::string& boxName, int64_t entries, int64_t deletedEntries);

  // ---- settings ----
  std::shared_ptr<AppSettingsData> appSettingsData() const { return appSettingsData_; }
  std::shared_ptr<UserSettingsData> userSettingsData() const { return userSettingsData_; }
  // Writes a copy of `settings` (of the in-memory record when null), which then becomes the
  // in-memory record. False (logged) on failure, the in-memory record unchanged.
  bool storeAppSettings(std::shared_ptr<AppSettingsData> settings = nullptr);
  // Writes a copy; the given object becomes the in-memory record.
  bool storeUserSettings(std::shared_ptr<UserSettingsData> userSettings);

  // ---- in-memory records (an empty map while not loaded) ----
  const ChannelMap& channelDataMap() const;
  const RelayMap& relayDataMap() const;
  const RelayPoolMap& relayPoolDataMap() const;
  const OrchestratorMap& orchestratorDataMap() const;
  const MsgBoxManagerDataMap& msgBoxManagerDataMap() const;
  const SomebodyMap& somebodyDataMap() const;
  const MsgDataOutMap& msgDataOutMap() const;

  MyVessaMsgBoxManager& msgBoxManager() { return *msgBoxManager_; }
  MyVessaReactions& reactionsStore() { return *reactionsStore_; }
  MyVessaAttachments& attachmentsStore() { return *attachmentsStore_; }
  AttachmentFileManager& attachmentFileManager() { return *attachmentFileManager_; }
  RatchetStateManager& ratchetStateManager() { return *ratchetStateManager_; }
  const std::string& dataDir() const { return dataDir_; }

  // ---- channels, people, relays, pools, orchestrators ----
  // False when refused (its cipher settings differ from the stored channel's) or not written.
  bool storeChannel(const ChannelData& channel);
  std::shared_ptr<ChannelData> addChannel(const ChannelData& channel);
  // Removes the channel with everything stored for it: its record, reaction and
  // attachment-record boxes, message boxes (the index starts again), attachment files and
  // ratchet states. Its queues and its place in the pool stay (their owners remove them).
  // Waits behind a purge of the channel; when the message store is replaced meanwhile
  // (resume) the messages are deleted in the new one. Throws TaskScopeClosed when the facade
  // is destroyed first.
  QCoro::Task<void> deleteChannel(int64_t dbid);
  // The store operations answer whether the record reached its box; the map is updated first
  // either way.
  bool storeSomebody(const SomebodyData& person);
  std::shared_ptr<SomebodyData> addSomebody(const SomebodyData& person);
  // The given object becomes the map's entry; the box gets a copy.
  bool storeRelay(std::shared_ptr<RelayData> relay);
  std::shared_ptr<RelayData> addRelay(const RelayData& relay);
  // The deletes answer whether the box let the record go.
  bool deleteRelay(int64_t dbid);
  bool storeRelayPool(std::shared_ptr<RelayPoolData> pool);
  std::shared_ptr<RelayPoolData> addRelayPool(const RelayPoolData& pool);
  bool deleteRelayPool(int64_t dbid);
  bool storeOrchestrator(std::shared_ptr<OrchestratorData> orchestrator);
  std::shared_ptr<OrchestratorData> addOrchestrator(const OrchestratorData& orchestrator);
  void deleteOrchestrator(int64_t dbid);
  // The dbid the next orchestrator takes: the settings' orchestrator counter, or the largest
  // orchestrator dbid in memory + 1 when that is larger (or the counter is absent); 0 without
  // either.
  int64_t nextOrchestratorDbid() const;
  // A known orchestrator with the same uuid, else with the same host and port; else null.
  std::shared_ptr<OrchestratorData> findExistingOrchestrator(const OrchestratorData& o) const;
  // Orchestrator relays that the client gave up on and could not yet destroy at their
  // orchestrator, each a map under a text key, kept until a later attempt succeeds. Read
  // from the box (empty when it is not open); store and delete answer whether the box took it.
  std::map<std::string, vessa::Map> orchPendingDestroys() const;
  bool storeOrchPendingDestroy(const std::string& key, const vessa::Map& entry);
  bool deleteOrchPendingDestroy(const std::string& key);
  // Imports a share package under local numbers. Every imported channel gets box names of
  // its own. Answers the same package with its pool, relays and channels replaced by the
  // stored records, or null (logged; what was added before the failure stays).
  std::shared_ptr<SharePkgData> storePkgDataAll(std::shared_ptr<SharePkgData> pkg);

  // ---- chat profiles (these throw the store's errors) ----
  // Sets `updatedAt` of the caller's profile to now and stores a copy under its id, replacing
  // any stored profile, built-in ones included. Logged and not written while the box is closed.
  void saveChatProfile(ChatProfileData& profile);
  // Deletes a profile that is not built in; a built-in one is refused (logged) and kept.
  void deleteChatProfile(const std::string& id);
  // Every stored profile, by name in UTF-16 code-unit order (no locale).
  std::vector<std::shared_ptr<ChatProfileData>> getAllChatProfiles() const;
  // The profiles that are not built in, in the same order.
  std::vector<std::shared_ptr<ChatProfileData>> getUserChatProfiles() const;

  // ---- suspend, resume, close, erase ----
  // Closes every box of the store and forgets the top-level handles; memory stays. Throws.
  void closeAllBoxes();
  // Reopens the top-level boxes (sealed with the store key of start-up), starts new
  // message and reaction stores and reloads the outgoing queues; everything else stays as it
  // was in memory. The old message store is closed first: a purge waiting in it is cancelled
  // (TaskScopeClosed), and a channel delete waiting behind it moves to the new one. Throws an
  // open's error.
  void resume();
  // Closes the record store engine.
  void close();
  // Erases the store: every box file in the data directory, the attachment files and the log
  // files. The store key stays where it is kept, for the next store. The facade is not used
  // afterwards. Throws an error of gathering or closing.
  void deleteAll();
  DeleteAllInfo collectDeleteAllInfo();

  // ---- outgoing and pending message queues ----
  std::shared_ptr<MsgDataOutCache> storeMsgOut(int64_t channelDbid, int64_t msgOptions,
                                               vessa::Bytes data, int64_t timestamp,
                                               int64_t senderCounter, std::string senderUuid,
                                               bool storedLocally);
  void addMsgOutToQueue(const std::shared_ptr<MsgDataOutCache>& entry);
  // Takes the entries with these serials out of the channel's in-memory queue only: their
  // records stay in the box, so a crash before they are settled loses nothing.
  void removeMsgOutFromMemory(int64_t channelDbid, const std::set<int64_t>& serials);
  void updateMsgOut(const std::shared_ptr<MsgDataOutCache>& entry);
  void deleteMsgOut(const MsgDataOutCache& entry);
  int64_t deleteMsgOutForChannel(int64_t channelDbid);
  // Empties the channel's in-memory queue and answers what it held; the stored copies stay
  // until their sender settles them.
  MsgOutList takeMsgOutQueue(int64_t channelDbid);
  // False when the record could not be written (the error is logged).
  bool storePendingMsg(int64_t channelDbid, int64_t relayChanId, int64_t fromRelayUserId,
                       int64_t msgOptions, vessa::Bytes data, std::optional<int64_t> relayDbid,
                       std::optional<int64_t> relaySequence, int64_t senderCounter,
                       std::string senderUuid);
  void deletePendingMsg(int64_t serial);
  std::vector<std::shared_ptr<PendingMsgData>> getAllPendingMsgs(int64_t channelDbid);
  std::map<int64_t, int64_t> getPendingMsgCountsByChannel();
  int64_t deletePendingMsgsForChannel(int64_t channelDbid);

  // ---- message-box index and pages ----
  std::shared_ptr<MsgBoxManagerData> getOrCreateMsgBoxManagerData(int64_t channelDbid) override;
  void storeMsgBoxManagerData(const std::shared_ptr<MsgBoxManagerData>& index) override;
  QCoro::Task<MsgEncList> getChannelRecentMsgs(int64_t channelDbid, int64_t limit);
  QCoro::Task<MsgEncList> getChannelPrevMsgs(int64_t channelDbid, int64_t pageSize,
                                             std::optional<int64_t> oldestUISerial = {});

 private:
  MyVessa(std::string dataDir, vessa::VessaImpl& root);

  // The store key of this start, and what to say when it does not open a box.
  void useStoreKey(const ObtainedStoreKey& key, std::string lookedIn);
  // Runs `open`; a StoreKeyError it throws becomes MyVessaStoreKeyError saying what happened.
  void withStoreKeyErrors(const std::function<void()>& open);
  void openRatchetStates();

  // Start-up, in this order.
  void init1Boxes();
  // Seals every box file of the data directory that still holds plain frames and is not open
  // (per-channel boxes written before they were sealed). Runs once the top-level boxes have
  // shown that the store key fits. A box that cannot be sealed now is logged and left as it
  // is: it is sealed when it is next opened.
  void sealPlainBoxFiles();
  void loadSettingsVessaBox();
  void openVessaBoxes();
  void initLoadDataFromBoxes();
  void loadUserSettings();
  void seedBuiltInChatProfiles();
  ChannelMap loadAllChannels();
  RelayMap loadAllRelays();
  RelayPoolMap loadAllRelayPools();
  OrchestratorMap loadAllOrchestrators();
  SomebodyMap loadAllSomebodyData();
  MsgBoxManagerDataMap loadMsgBoxManagerData();
  MsgDataOutMap loadMsgOutData();

  // The only places that open top-level boxes, every one sealed with the store key. With
  // `setAsideOnError`, a box whose content
  // fails to decode is moved aside ("<name>.damaged-<time stamp>") and opened fresh.
  template <typename T>
  std::shared_ptr<vessa::Box<T>> openOrCreateBox(const std::string& name,
                                                 bool setAsideOnError = false);
  template <typename T>
  std::shared_ptr<vessa::LazyBox<T>> openOrCreateLazyBox(const std::string& name);
  vessa::CompactionStrategy compactionFor(const std::string& name) const;

  // The box when its handle is there and open; otherwise a VessaError naming `what`, which the
  // operation logs and answers with its failure value.
  template <typename B>
  static B& openBox(const std::shared_ptr<B>& box, const char* what) {
    if (!box || !box->isOpen())
      throw vessa::VessaError(std::string("The ") + what + " is not open.");
    return *box;
  }
  template <typename M>
  static M& loadedMap(std::optional<M>& map, const char* what) {
    if (!map) throw vessa::VessaError(std::string("The ") + what + " is not loaded.");
    return *map;
  }
  // "<head>" + line break + the error, at error level.
  static void logError(const std::string& head, const std::exception& error);

  // Every record of a lazy box with integer keys, in key order.
  template <typename T>
  std::map<int64_t, std::shared_ptr<T>> loadAll(const std::shared_ptr<vessa::LazyBox<T>>& box,
                                                const char* loaderName);

  // Takes the next dbid from `counter` (past the largest key in use when it is taken),
  // advances the counter and writes the settings; throws when they cannot be written.
  template <typename M>
  int64_t takeDbid(int64_t AppSettingsData::*counter, const M& map, const vessa::BoxBase& box,
                   const char* op, LogLevel takenLevel);
  // The same for a message serial, whose only records are the box's.
  int64_t takeSerial(int64_t AppSettingsData::*counter, const vessa::BoxBase& box, const char* op);
  // The add family: a copy of the record under the next dbid, written and put into the map.
  template <typename R, typename M, typename B, typename CopyWithDbid>
  std::shared_ptr<R> addRecord(const char* op, int64_t AppSettingsData::*counter,
                               LogLevel takenLevel, std::optional<M>& map,
                               const std::shared_ptr<B>& box, CopyWithDbid copyWithDbid);
  // The store family: `entry` becomes the map's entry, `boxValueOf(entry)` goes to the box.
  template <typename R, typename M, typename B, typename BoxValueOf>
  bool storeRecord(const char* op, const std::shared_ptr<R>& entry, BoxValueOf boxValueOf,
                   std::optional<M>& map, const std::shared_ptr<B>& box);
  template <typename M, typename B>
  bool deleteRecord(const char* op, int64_t dbid, std::optional<M>& map,
                    const std::shared_ptr<B>& box);
  QCoro::Task<void> deleteChannelStores(const TaskScope::Guard& guard, int64_t dbid,
                                        std::optional<std::string> reactionsBox,
                                        std::optional<std::string> attachmentsBox,
                                        std::optional<std::string> channelUuid);
  void storeSharedOrchestratorsAndRemapRelays(SharePkgData& pkg);

  // Erasing: the named boxes, then whatever box files are left, then the log files.
  void eraseBoxAndLogFiles(const DeleteAllInfo& info);
  // Deletes a box's files; a missing file is no error, any other is logged and passed over.
  void safeDelete(const std::string& name);
  void sweepBoxFiles();
  void deleteLogFiles();
  void nullVessaBoxes();

  std::string dataDir_;
  vessa::VessaImpl& root_;
  bool firstRunPending_ = false;

  // Seals every box of the store.
  vessa::FrameCipherPtr storeCipher_;
  bool storeKeyCreated_ = false;
  std::string storeKeyKeptIn_;
  std::string storeKeyLookedIn_;

  std::shared_ptr<AppSettingsData> appSettingsData_;
  std::shared_ptr<UserSettingsData> userSettingsData_;
  std::optional<ChannelMap> channelDataMap_;
  std::optional<RelayMap> relayDataMap_;
  std::optional<RelayPoolMap> relayPoolDataMap_;
  std::optional<OrchestratorMap> orchestratorDataMap_;
  std::optional<SomebodyMap> somebodyDataMap_;
  std::optional<MsgBoxManagerDataMap> msgBoxManagerDataMap_;
  std::optional<MsgDataOutMap> msgDataOutMap_;

  std::unique_ptr<MyVessaMsgBoxManager> msgBoxManager_;
  std::unique_ptr<MyVessaReactions> reactionsStore_;
  std::unique_ptr<MyVessaAttachments> attachmentsStore_;
  std::unique_ptr<AttachmentFileManager> attachmentFileManager_;
  std::unique_ptr<RatchetStateManager> ratchetStateManager_;

  std::shared_ptr<vessa::LazyBox<AppSettingsData>> settingsBox_;
  std::shared_ptr<vessa::LazyBox<UserSettingsData>> userSettingsBox_;
  std::shared_ptr<vessa::LazyBox<ChannelData>> channelBox_;
  std::shared_ptr<vessa::LazyBox<RelayPoolData>> relayPoolBox_;
  std::shared_ptr<vessa::LazyBox<RelayData>> relayBox_;
  std::shared_ptr<vessa::LazyBox<SomebodyData>> somebodyBox_;
  std::shared_ptr<vessa::LazyBox<MsgBoxManagerData>> msgBoxManagerBox_;
  std::shared_ptr<vessa::LazyBox<PendingMsgData>> pendingMsgBox_;
  std::shared_ptr<vessa::Box<MsgDataOutCache>> msgOutBox_;
  std::shared_ptr<vessa::Box<ChatProfileData>> chatProfileBox_;
  std::shared_ptr<vessa::LazyBox<OrchestratorData>> orchestratorBox_;
  std::shared_ptr<vessa::LazyBox<vessa::Value>> orchPendingDestroyBox_;

  // The facade's own waiting tasks (channel deletes); closed first when it is destroyed.
  TaskScope scope_{"The store"};
};
