// Start-up, the top-level boxes, the settings records and the loaders of the store facade.
#include "core/data/my_vessa.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>
#include <utility>

#include "core/data/beta1_data_gen.h"
#include "core/data/records/attachment_meta.h"
#include "core/data/records/channel_share_invite_data.h"
#include "core/data/records/chat_profile_defaults.h"
#include "core/data/records/media_settings_data.h"
#include "core/data/records/msg_data_attachments.h"
#include "core/data/records/msg_data_reactions.h"
#include "core/data/records/myself_data.h"
#include "core/data/records/orch_ultra_mode_data.h"
#include "core/data/records/ratchet_state.h"
#include "core/data/records/record_types.h"
#include "core/data/records/relay_mode.h"
#include "core/data/records/relay_orch_data.h"
#include "core/data/records/relay_pool_mode_data.h"
#include "core/data/records/share_type.h"
#include "core/data/records/zaq_data.h"
#include "core/store_key/data_folder_store_key.h"
#include "core/utilz/qlog.h"
#include "vessa/sealed_frame_codec.h"

namespace fs = std::filesystem;

namespace {

using Register = void (*)(vessa::TypeRegistryImpl&);

// Pairs a record type with the function that adds its adapter, so that registerAdapters() can look
// the type up first and add only what is absent.
struct AdapterEntry {
  RecordType type;
  Register add;
};

// One entry per record type of `kRecordTypes`.
constexpr AdapterEntry kAdapters[] = {
    {RecordType::AppSettingsData, registerAppSettingsDataAdapter},
    {RecordType::MyselfData, registerMyselfDataAdapter},
    {RecordType::SomebodyData, registerSomebodyDataAdapter},
    {RecordType::ChannelData, registerChannelDataAdapter},
    {RecordType::RelayData, registerRelayDataAdapter},
    {RecordType::RelayPoolData, registerRelayPoolDataAdapter},
    {RecordType::RelayMode, registerRelayModeAdapter},
    {RecordType::ZAQData, registerZAQDataAdapter},
    {RecordType::MsgDataEnc, registerMsgDataEncAdapter},
    {RecordType::MsgBoxManagerData, registerMsgBoxManagerDataAdapter},
    {RecordType::MsgDataOutCache, registerMsgDataOutCacheAdapter},
    {RecordType::UserSettingsData, registerUserSettingsDataAdapter},
    {RecordType::PendingMsgData, registerPendingMsgDataAdapter},
    {RecordType::RelayPoolModeData, registerRelayPoolModeDataAdapter},
    {RecordType::MsgDataReactions, registerMsgDataReactionsAdapter},
    {RecordType::MsgDataAttachments, registerMsgDataAttachmentsAdapter},
    {RecordType::AttachmentMeta, registerAttachmentMetaAdapter},
    {RecordType::MediaSettingsData, registerMediaSettingsDataAdapter},
    {RecordType::RatchetState, registerRatchetStateAdapter},
    {RecordType::ChatProfileData, registerChatProfileDataAdapter},
    {RecordType::ChannelShareInviteData, registerChannelShareInviteDataAdapter},
    {RecordType::ShareType, registerShareTypeAdapter},
    {RecordType::OrchestratorData, registerOrchestratorDataAdapter},
    {RecordType::RelayOrchData, registerRelayOrchDataAdapter},
    {RecordType::OrchUltraModeData, registerOrchUltraModeDataAdapter},
};
// Stops the build when a record type joins kRecordTypes without a row here. It compares the
// counts, not the types themselves.
static_assert(std::size(kAdapters) == kRecordTypes.size());

// Lock and file-system errors say nothing about the box's content: deleting the box for them
// would throw away records that are still good; neither does a store key that does not open
// it. Everything else met while opening is the content failing to decode.
bool isDecodingError(const std::exception& e) {
  // The cast to std::system_error also catches std::filesystem::filesystem_error, which derives
  // from it. openOrCreateBox() moves a file aside only when this answers true, so an error type
  // excluded here leaves the file in place and makes the open fail.
  return dynamic_cast<const std::system_error*>(&e) == nullptr &&
         dynamic_cast<const std::bad_alloc*>(&e) == nullptr &&
         dynamic_cast<const vessa::StoreKeyError*>(&e) == nullptr;
}

// ".damaged-<UTC time stamp to the millisecond>", the suffix of a box file moved aside.
std::string damagedSuffix() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &utc);
  char millis[8];
  // The leading zeros keep the suffix at one width (7 ms becomes "007"), so the names of files set
  // aside for one box sort by time.
  std::snprintf(
      millis, sizeof millis, "%03d",
      static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000));
  return std::string(MyVessa::kDamagedMark) + stamp + millis + "Z";
}

// Whether a box file begins with a plain frame. A box is sealed as a whole or not at all: once
// sealed it is never opened without the cipher (a plain open fails on its sealed frames), so a
// file that begins sealed holds no plain frame. A file too short for one frame is a cut tail,
// which the open removes.
bool startsPlain(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::array<uint8_t, 5> head{};
  in.read(reinterpret_cast<char*>(head.data()), head.size());
  const auto got = static_cast<size_t>(in.gcount());
  // One to four bytes answer true, so that the box gets opened and its cut tail removed. Nothing
  // read, from an empty file or one that cannot be opened, answers false: there is no frame to
  // seal.
  if (got < head.size()) return got > 0;
  return !vessa::SealedFrameCodec::isSealed(head);
}

std::string keysText(const vessa::BoxBase& box) {
  std::string out;
  for (const vessa::Key& k : box.keys()) out += "[" + k.toString() + "]";
  return out;
}

}  // namespace

// Only keeps the folder and the engine root; init1() does the opening. The root is held by
// reference and has to outlive the facade.
MyVessa::MyVessa(std::string dataDir, vessa::VessaImpl& root)
    : dataDir_(std::move(dataDir)), root_(root) {}

MyVessa::~MyVessa() {
  // Before the members go: a task of the facade that resumes later finds the scope closed.
  scope_.close();
}

void MyVessa::registerAdapters(vessa::TypeRegistryImpl& registry) {
  // A root keeps its adapters: a facade made again on the same worker finds them there.
  for (const AdapterEntry& a : kAdapters)
    if (!registry.findAdapterForTypeId(storedTypeIdOf(a.type))) a.add(registry);
}

void MyVessa::logError(const std::string& head, const std::exception& error) {
  Qlog::log().error(head + "\n" + error.what());
}

// ---- start-up ----

QCoro::Task<std::unique_ptr<MyVessa>> MyVessa::init1(std::string dataDir, vessa::VessaImpl& root,
                                                     std::unique_ptr<vessa::BackendManager> files,
                                                     std::shared_ptr<StoreKeyProvider> keys) {
  // The folder name is copied, not moved, because it is needed again below. As a by-value
  // parameter it lives in the coroutine frame across each co_await, whereas the root is a
  // reference that the caller must keep alive until the task is done.
  std::unique_ptr<MyVessa> vessa(new MyVessa(dataDir, root));
  Qlog::log().debug("[MyVessa] init()  path: " + dataDir);
  // The key comes before any box is opened: the boxes that hold secrets are never opened
  // without it.
  if (keys) {
    vessa->useStoreKey(co_await StoreKeySource(*keys, *keys).obtain(), keys->describe());
  } else {
    // Without a provider the key comes from the data folder's own source. That source is a local
    // of the coroutine, so it stays alive while obtain() is awaited.
    DataFolderStoreKey own(dataDir);
    vessa->useStoreKey(co_await own.obtain(), own.describe());
  }
  // The adapters have to be registered before the first box opens, because the records are read
  // and written through them.
  registerAdapters(root);
  // The store runs on the background worker, whose name the engine's check does not know.
  vessa::VessaImpl::unsafeWorkerWarning = false;
  root.init(dataDir, std::move(files));
  vessa->withStoreKeyErrors([&] { vessa->init1Boxes(); });
  // The attachment file manager (and with it the crypto worker pool) starts once the boxes
  // are open.
  vessa->attachmentFileManager_ = std::make_unique<AttachmentFileManager>(
      vessa->dataDir_, std::make_unique<CryptoIsolateManager>());
  co_await vessa->attachmentFileManager_->initialize();
  co_return vessa;
}

// The order matters. The settings record comes first because it holds the file names of most other
// boxes, and the maps are loaded only from boxes already open. The message, reaction, attachment
// and ratchet stores all take the cipher that useStoreKey() set. Sealing comes last, so that it
// can leave out the boxes opened before it.
void MyVessa::init1Boxes() {
  loadSettingsVessaBox();
  openVessaBoxes();
  initLoadDataFromBoxes();
  msgBoxManager_ = std::make_unique<MyVessaMsgBoxManager>(*this, root_, nullptr, storeCipher_);
  reactionsStore_ = std::make_unique<MyVessaReactions>(root_, storeCipher_);
  attachmentsStore_ = std::make_unique<MyVessaAttachments>(root_, storeCipher_);
  ratchetStateManager_ = std::make_unique<RatchetStateManager>(
      appSettingsData_->ratchetStateFilename, root_, storeCipher_);
  openRatchetStates();
  sealPlainBoxFiles();
}

// Opened now rather than on first use: a store key that does not open it stops start-up, and
// ratchet keys written before the box was sealed are sealed at once.
void MyVessa::openRatchetStates() {
  if (ratchetStateManager_) ratchetStateManager_->open();
}

void MyVessa::sealPlainBoxFiles() {
  // The names are gathered first and the boxes opened afterwards, because opening a box may change
  // the very folder being listed. The set also merges a box's .vessa and .vessac files into one
  // name, so the box is opened once.
  std::set<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dataDir_, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& file = it->path();
    const std::string ext = file.extension().string();
    const std::string name = file.stem().string();
    // Passes over other file types, folders, names that the engine's lower-casing would change,
    // and boxes that are open already, since those were opened with the cipher earlier in
    // start-up.
    if ((ext != ".vessa" && ext != ".vessac") || it->is_directory() ||
        vessa::VessaImpl::lowerCaseName(name) != name || root_.isBoxOpen(name))
      continue;
    // A leftover compaction file may hold plain frames too; opening the box deals with it.
    if (ext == ".vessac" || startsPlain(file)) names.insert(name);
  }
  // A listing that breaks off is only logged; the names found up to then are still sealed below.
  if (ec) Qlog::log().error("[MyVessa] ERR: sealPlainBoxFiles() cannot list " + dataDir_);
  if (names.empty()) return;
  Qlog::log().info("[MyVessa] sealing " + std::to_string(names.size()) +
                   " box file(s) written in clear");
  for (const std::string& name : names) {
    // Each box has its own try, so one that fails does not keep the rest from being sealed. A
    // store key error is logged here as well and, unlike one from the boxes opened earlier, does
    // not stop start-up.
    try {
      // Keys only: the engine reseals each frame as it stands, without decoding its value.
      root_.openLazyBox<vessa::Value>(name, {}, storeCipher_)->close();
    } catch (const std::exception& e) {
      logError("[MyVessa] ERR: sealPlainBoxFiles() box " + name + " stays as it is", e);
    }
  }
}

// Has to run before the first box is opened, since every open in this class passes storeCipher_.
// The other three fields serve the error text of withStoreKeyErrors().
void MyVessa::useStoreKey(const ObtainedStoreKey& key, std::string lookedIn) {
  storeCipher_ = key.key.frameCipher();
  storeKeyCreated_ = key.created;
  storeKeyKeptIn_ = key.keptIn;
  storeKeyLookedIn_ = std::move(lookedIn);
}

// Runs `open` and turns a store key error into one that tells the user where the key was looked
// for and kept. Other exceptions pass through unchanged.
void MyVessa::withStoreKeyErrors(const std::function<void()>& open) {
  try {
    open();
  } catch (const vessa::StoreKeyError& e) {
    std::string what = "The store cannot be opened: " + std::string(e.what());
    // A key made at this start-up cannot match boxes sealed earlier, so the text then speaks of a
    // missing key. A key that was found but does not fit is reported with the place it was read
    // from.
    if (storeKeyCreated_)
      what += " No store key was found in " + storeKeyLookedIn_ +
              ": the key was missing, and the new one made at start-up (kept in " +
              storeKeyKeptIn_ + ") cannot open boxes sealed under the missing one.";
    else
      what += " The store key was read from " + storeKeyKeptIn_ + ".";
    what += " No box was deleted or recreated.";
    Qlog::log().error("[MyVessa] ERR: " + what);
    throw MyVessaStoreKeyError(e.kind(), storeKeyCreated_, what);
  }
}

// Leaves appSettingsData_ set in both cases, which openVessaBoxes() depends on. A missing record
// is taken as the first run: a blank one is stored, and firstRunPending_ tells
// initLoadDataFromBoxes() to import the seed package.
void MyVessa::loadSettingsVessaBox() {
  settingsBox_ = openOrCreateLazyBox<AppSettingsData>(kSettingsBoxName);
  std::shared_ptr<AppSettingsData> stored = settingsBox_->get(kSettingsKey);
  if (!stored) {
    Qlog::log().warning("[MyVessa] INFO: AppSettingsData is null, creating new one");
    auto blank = AppSettingsData::blank(MyselfData::blank());
    settingsBox_->put(kSettingsKey, blank);
    appSettingsData_ = blank;
    firstRunPending_ = true;
  } else {
    appSettingsData_ = stored;
    // Writing the record back on each later start brings its stored form up to what the current
    // adapter writes.
    settingsBox_->put(kSettingsKey, stored->copyWith());
  }
  Qlog::log().info("[MyVessa] _loadSettingsVessaBox()  AppSettingsData: " +
                   appSettingsData_->toString());
}

// The file names come from the settings record, so changing a name there points the store at a
// different box at the next start instead of renaming the old one. The box of pending orchestrator
// removals is the exception, with a fixed name.
void MyVessa::openVessaBoxes() {
  Qlog::log().info("[MyVessa] opening Vessa boxes");
  const AppSettingsData& s = *appSettingsData_;
  userSettingsBox_ = openOrCreateLazyBox<UserSettingsData>(s.userSettingsFilename);
  channelBox_ = openOrCreateLazyBox<ChannelData>(s.chanFilename);
  relayPoolBox_ = openOrCreateLazyBox<RelayPoolData>(s.relayPoolFilename);
  relayBox_ = openOrCreateLazyBox<RelayData>(s.relayFilename);
  somebodyBox_ = openOrCreateLazyBox<SomebodyData>(s.userFilename);
  msgBoxManagerBox_ = openOrCreateLazyBox<MsgBoxManagerData>(s.msgMetadataFilename);
  pendingMsgBox_ = openOrCreateLazyBox<PendingMsgData>(s.pendingMsgsFilename);
  // An outgoing cache that does not decode is moved aside and replaced by a fresh box, so that
  // start-up can go on. The lazy boxes here have no such way out: their errors are logged and
  // passed on.
  msgOutBox_ = openOrCreateBox<MsgDataOutCache>(s.msgOutFilename, /*setAsideOnError=*/true);
  chatProfileBox_ = openOrCreateBox<ChatProfileData>(s.chatProfilesFilename);
  orchestratorBox_ = openOrCreateLazyBox<OrchestratorData>(s.orchestratorsFilename);
  // Plain map values: the entries are read by their keys only, never as records.
  orchPendingDestroyBox_ = root_.openLazyBox<vessa::Value>(
      kOrchPendingDestroyBoxName, compactionFor(kOrchPendingDestroyBoxName), storeCipher_);
}

// The strategy captures just the name, and by value, so it depends neither on the caller's string
// nor on the facade still being there when the engine calls it.
vessa::CompactionStrategy MyVessa::compactionFor(const std::string& name) const {
  return
      [name](int64_t entries, int64_t deleted) { return compactionRule(name, entries, deleted); };
}

// Answers whether the engine should compact the box now. Waste is the deleted share of all frames:
// 60 live entries and 40 deleted ones make 100 frames and a waste of 0.4, logged as "40.0%". Both
// limits must be met: enough frames in total, and a waste strictly above the maximum, so a box
// exactly at the maximum is left alone.
bool MyVessa::compactionRule(const std::string& boxName, int64_t entries, int64_t deletedEntries) {
  int64_t total = entries + deletedEntries;
  if (total < kCompactionMinFrames) return false;
  double waste = static_cast<double>(deletedEntries) / static_cast<double>(total);
  if (waste <= kCompactionMaxWaste) return false;
  char percent[32];
  std::snprintf(percent, sizeof percent, "%.1f", waste * 100.0);
  Qlog::log().debug("[MyVessa] Compacting " + boxName + ": totalSize=" + std::to_string(total) +
                    ", usedSize=" + std::to_string(entries) + ", waste=" + percent + "%");
  return true;
}

// Works in two steps. The first tries a normal open. The second is reached only when the caller
// allows setting aside and the content failed to decode; it moves the file away and opens a new
// box under the same name. Any other failure is thrown on with the file untouched.
template <typename T>
std::shared_ptr<vessa::Box<T>> MyVessa::openOrCreateBox(const std::string& name,
                                                        bool setAsideOnError) {
  const std::string type = T::kTypeName;
  std::string failure;
  try {
    Qlog::log().info("[MyVessa] open box filename: " + name + "  for type: " + type);
    auto box = root_.openBox<T>(name, compactionFor(name), storeCipher_);
    if (box->isEmpty())
      Qlog::log().warning("[MyVessa] INFO: filename: " + name + " is empty for box " + type);
    return box;
  } catch (const std::exception& e) {
    logError("[MyVessa] ERR: openOrCreateBox()", e);
    if (!setAsideOnError || !isDecodingError(e)) throw;
    // The text is copied because the exception is gone once this handler ends, while the log line
    // below still needs it.
    failure = e.what();
  }
  // The file is kept beside the data, not deleted: its records may still be recovered by hand.
  try {
    // Must come before the second open, which would otherwise meet the same damaged file. No value
    // means that there was no data file to move.
    std::optional<std::string> keptAs = root_.moveBoxAside(name, damagedSuffix());
    Qlog::log().error("[MyVessa] ERR: Box could not be decoded and was moved aside: " + name +
                      " (" + type + ") to " + keptAs.value_or("(no data file)") + "\n" + failure);
    // The engine's default compaction until the next start.
    auto box = root_.openBox<T>(name, {}, storeCipher_);
    Qlog::log().info("[MyVessa] Successfully recreated box: " + name + " (" + type + ")");
    return box;
  } catch (const std::exception& e) {
    logError("[MyVessa] ERR: Failed to recreate box: " + name + " (" + type + ")", e);
    throw;
  }
}

// Unlike openOrCreateBox() it never moves a file aside: every failure is logged and thrown on,
// which ends start-up. The debug line shows keys only, without loading a record.
template <typename T>
std::shared_ptr<vessa::LazyBox<T>> MyVessa::openOrCreateLazyBox(const std::string& name) {
  const std::string type = T::kTypeName;
  try {
    Qlog::log().info("[MyVessa] open lazybox filename: " + name + "  for type: " + type);
    auto box = root_.openLazyBox<T>(name, compactionFor(name), storeCipher_);
    Qlog::log().debug("[MyVessa]  key-len: " + std::to_string(box->length()) +
                      "  keys: " + keysText(*box));
    if (box->isEmpty())
      Qlog::log().warning("[MyVessa] INFO: filename: " + name + " is empty for box " + type);
    return box;
  } catch (const std::exception& e) {
    logError("[MyVessa] ERR: openOrCreateVessaBox()", e);
    throw;
  }
}

// Loads the maps before the seed import, so that storePkgDataAll() works on a store already read.
// The chat profiles come last and are checked at every start, not just the first.
void MyVessa::initLoadDataFromBoxes() {
  loadUserSettings();
  channelDataMap_ = loadAllChannels();
  relayDataMap_ = loadAllRelays();
  relayPoolDataMap_ = loadAllRelayPools();
  orchestratorDataMap_ = loadAllOrchestrators();
  if (firstRunPending_) {
    try {
      // A failed import is logged and start-up goes on without the seed. The settings record
      // already exists by then, so the next start does not count as a first run.
      storePkgDataAll(Beta1DataGen::getSeedDB());
    } catch (const std::exception& e) {
      logError("[MyVessa] ERR: _initLoadDataFromBoxes() Beta1 Seed", e);
    }
    firstRunPending_ = false;
  }
  seedBuiltInChatProfiles();
}

// ---- loaders ----

template <typename T>
std::map<int64_t, std::shared_ptr<T>> MyVessa::loadAll(
    const std::shared_ptr<vessa::LazyBox<T>>& box, const char* loaderName) {
  // Collects the records under their integer keys. An error does not reach the caller: it is
  // logged, and the map returned holds whatever was read before it, which may be nothing.
  std::map<int64_t, std::shared_ptr<T>> out;
  try {
    auto& b = openBox(box, loaderName);
    // A copy of the keys, so the walk does not depend on the box's own key list while records are
    // being read.
    std::vector<vessa::Key> keys(b.keys().begin(), b.keys().end());
    for (const vessa::Key& key : keys) {
      // The maps are keyed by dbid, so entries under text keys are left out, as are keys whose
      // record reads as null.
      if (!key.isInt()) continue;
      if (auto record = b.get(key)) out.emplace(key.asInt(), std::move(record));
    }
  } catch (const std::exception& e) {
    logError(std::string("[MyVessa] ERR: ") + loaderName, e);
  }
  return out;
}

// Every channel: a store holds few enough of them, and one left out would be invisible to the
// rest of the system while still taking up its dbid.
MyVessa::ChannelMap MyVessa::loadAllChannels() {
  return loadAll(channelBox_, "_loadAllChannels()");
}
MyVessa::RelayMap MyVessa::loadAllRelays() { return loadAll(relayBox_, "_loadAllRelays()"); }
MyVessa::RelayPoolMap MyVessa::loadAllRelayPools() {
  return loadAll(relayPoolBox_, "_loadAllRelayPools()");
}
MyVessa::OrchestratorMap MyVessa::loadAllOrchestrators() {
  return loadAll(orchestratorBox_, "_loadAllOrchestrators()");
}
MyVessa::SomebodyMap MyVessa::loadAllSomebodyData() {
  return loadAll(somebodyBox_, "_loadAllSomebodyData()");
}
MyVessa::MsgBoxManagerDataMap MyVessa::loadMsgBoxManagerData() {
  auto out = loadAll(msgBoxManagerBox_, "loadMsgBoxManagerData()");
  for (const auto& [dbid, index] : out)
    Qlog::log().debug("[MyVessa] loadMsgBoxManagerData()  " + index->toString());
  return out;
}

MyVessa::MsgDataOutMap MyVessa::loadMsgOutData() {
  // Groups the cached messages by channel, in the order in which the box gives its values. A
  // channel with nothing waiting has no entry in the map, so readers must look it up instead of
  // expecting an empty list.
  MsgDataOutMap out;
  try {
    auto& box = openBox(msgOutBox_, "outgoing message box");
    for (const auto& entry : box.values())
      if (entry) out[entry->channelDbid].push_back(entry);
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[MyVessa] _loadMsgOutData()  error: ") + e.what());
  }
  return out;
}

void MyVessa::loadUserSettings() {
  try {
    auto& box = openBox(userSettingsBox_, "user settings box");
    // A missing record is replaced by a blank one in memory first and then in the box, so a
    // failing write still leaves usable settings for this run.
    userSettingsData_ = box.get(kUserSettingsKey);
    if (!userSettingsData_) {
      Qlog::log().warning("[MyVessa] INFO: loadUserSettings()  usd is null, creating new one");
      userSettingsData_ = UserSettingsData::blank();
      box.put(kUserSettingsKey, userSettingsData_);
    }
  } catch (const std::exception& e) {
    logError("[MyVessa] ERR: loadUserSettings()...loading blank() as backup", e);
  }
  // Reached with null when the box could not be used or read. The blank record made here is not
  // written, so a stored record that failed to load is not overwritten by this step.
  if (!userSettingsData_) userSettingsData_ = UserSettingsData::blank();
  Qlog::log().trace("[MyVessa] loadUserSettings()  userSettings: " + userSettingsData_->toString());
}

void MyVessa::seedBuiltInChatProfiles() {
  if (!chatProfileBox_ || !chatProfileBox_->isOpen()) return;
  try {
    for (const ChatProfileData& profile : ChatProfileDefaults::allBuiltIn()) {
      // Only absent ids are added, so a stored profile keeps its content even if the built-in one
      // of the same id has changed since.
      if (chatProfileBox_->containsKey(profile.id)) continue;
      chatProfileBox_->put(profile.id, std::make_shared<ChatProfileData>(profile));
      Qlog::log().debug("[MyVessa] seeded built-in chat profile: " + profile.id);
    }
  } catch (const std::exception& e) {
    logError("[MyVessa] ERR: _seedBuiltInChatProfiles()", e);
  }
}

// Second loading stage, to be run after init1(), which opens the boxes read here. It fills the
// three maps that initLoadDataFromBoxes() does not load.
void MyVessa::init2() {
  msgBoxManagerDataMap_ = loadMsgBoxManagerData();
  somebodyDataMap_ = loadAllSomebodyData();
  msgDataOutMap_ = loadMsgOutData();
}

// ---- settings ----

bool MyVessa::storeAppSettings(std::shared_ptr<AppSettingsData> settings) {
  try {
    // Null means writing the current record again, which suits callers that changed it in place.
    if (!settings) settings = appSettingsData_;
    if (!settings) throw vessa::VessaError("The settings record is not loaded.");
    auto copy = settings->copyWith();
    Qlog::log().info("[MyVessa] storeAppSettings()  settingsData: " + copy->toString());
    // The box is written before memory switches to the copy, so when the write fails the facade
    // keeps its former record and the caller gets false. On success the caller's object is not
    // kept.
    openBox(settingsBox_, "settings box").put(kSettingsKey, copy);
    appSettingsData_ = copy;
    return true;
  } catch (const std::exception& e) {
    logError("[MyVessa] ERR: storeAppSettings()", e);
    return false;
  }
}

bool MyVessa::storeUserSettings(std::shared_ptr<UserSettingsData> userSettings) {
  try {
    if (!userSettings) throw vessa::VessaError("No user settings given.");
    // Here the box gets the copy and memory keeps the caller's own object, the reverse of
    // storeAppSettings(). Later changes to that object show in memory at once but reach the box
    // only with the next store.
    openBox(userSettingsBox_, "user settings box").put(kUserSettingsKey, userSettings->copyWith());
    userSettingsData_ = std::move(userSettings);
    Qlog::log().trace("[MyVessa] storeUserSettings()  userSettings: " +
                      userSettingsData_->toString());
    return true;
  } catch (const std::exception& e) {
    logError("[MyVessa] ERR: storeUserSettings()", e);
    return false;
  }
}

// ---- maps ----

namespace {
// Lets the accessors below return a reference even before a map is loaded. The empty map is
// static, one per map type, so that reference stays valid; a reference to a loaded map is good
// only until that map is replaced. An empty answer can therefore mean "not loaded yet" as well as
// "no records".
template <typename M>
const M& orEmpty(const std::optional<M>& map) {
  static const M empty;
  return map ? *map : empty;
}
}  // namespace

const MyVessa::ChannelMap& MyVessa::channelDataMap() const { return orEmpty(channelDataMap_); }
const MyVessa::RelayMap& MyVessa::relayDataMap() const { return orEmpty(relayDataMap_); }
const MyVessa::RelayPoolMap& MyVessa::relayPoolDataMap() const {
  return orEmpty(relayPoolDataMap_);
}
const MyVessa::OrchestratorMap& MyVessa::orchestratorDataMap() const {
  return orEmpty(orchestratorDataMap_);
}
const MyVessa::MsgBoxManagerDataMap& MyVessa::msgBoxManagerDataMap() const {
  return orEmpty(msgBoxManagerDataMap_);
}
const MyVessa::SomebodyMap& MyVessa::somebodyDataMap() const { return orEmpty(somebodyDataMap_); }
const MyVessa::MsgDataOutMap& MyVessa::msgDataOutMap() const { return orEmpty(msgDataOutMap_); }
