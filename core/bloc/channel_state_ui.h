// One chat space as the UI worker keeps it: the snapshot of its record (name, members,
// flags, dates, tags, settings) and the messages loaded so far, which every chat column of
// the channel shows.
//
// Messages. `messageQueue` holds them with the newest arrival at the front; `messages` is
// the display order, newest first: own messages still waiting for their send first (later
// time stamp first), then the rest by `compareMessagesByOrder`, ties by queue position
// (front first). Every message is stamped with a local ingest order before it is stored,
// so the rest is ordered by ingest order, descending. The list is cached: with a clean cache
// and no deferral, `addMessage` inserts the new message by binary search; every other change
// marks the cache dirty and the next `messages` rebuilds it.
//
// Deferral. While a page of older messages loads (`deferDirty(true)` ... `deferDirty(false)`,
// nested), new and older arrivals wait in two buffers and `messages` keeps returning the
// list cached before; removals and re-stamps meanwhile do not touch the cache. Closing the
// last deferral merges the buffers, and the list is rebuilt when anything was buffered or
// changed during the deferral.
//
// Revisions. Every change of the list that `messages` returns raises `listRevision`; the
// channel keeps a short journal of its incremental insertions, so that a column's notifier
// can follow with row insertions instead of copying the list (DynamicMessagesNotify).
//
// Map form: see fromMap; it carries no messages, invites, style, progress or view state.
// The text form never shows the uuid.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <vector>

#include "core/bloc/msg_data_ui.h"
#include "core/bloc/relay_state_ui.h"
#include "core/bloc/somebody_state_ui.h"
#include "core/data/records/channel_share_invite_data.h"
#include "core/data/records/media_settings_data.h"
#include "core/data/records/zaq_data.h"
#include "vessa/value.h"

class ChannelData;

// The progress of one attachment transfer; fixed once made.
struct AttachmentTransferProgress {
  int64_t transferred = 0;
  int64_t total = 0;  // files while an upload is prepared, bytes while it travels
  int status = 0;     // index of an AttachmentStatus
  std::string label;  // shown to the user
  bool isDownload = false;
};

struct ChannelStyleData {
  bool flag = false;
  std::vector<std::string> texts{"bro!!!", "bro!",    "bro.",   "broooohu", "braa",    "bro",
                                 "brozzz", "broooho", "braah!", "brooh!!!", "b-ro...", "bbbrrroo"};
};

// A display style record; nothing reads or changes it yet.
struct ChannelStyleUI {
  ChannelStyleData data;
};

using MsgDataUIPtr = std::shared_ptr<MsgDataUI>;
using MsgDataUIList = std::deque<MsgDataUIPtr>;

class ChannelStateUI {
 public:
  // The channel map's texts for a missing name, kept as they stand so that the fault shows.
  static constexpr const char* kMissingName =
      "ERR: check channel_state_UI:20 ChannelStateUI.fromMap()";
  // 2025-12-05T00:00:00Z.
  static constexpr int64_t kDefaultCreationMillis = 1'764'892'800'000;
  // Insertions the journal keeps; a notifier further behind copies the list.
  static constexpr size_t kJournalLimit = 256;

  struct Options {
    std::optional<std::string> alias{};
    std::shared_ptr<ZAQData> zaq{};
    std::optional<vessa::DateTime> creationDate{};  // kDefaultCreationMillis (UTC) when absent
    bool isAdmin = false;
    bool isReadOnly = false;
    std::optional<vessa::DateTime> lastSeenDate{};
    std::shared_ptr<MediaSettingsData> media{};
    std::optional<int64_t> msgLifecycleDays{};
    int64_t newMsgCount = 0;
    std::optional<std::string> notifyAlias{};
    bool notifyAllowed = false;
    bool notifyEnabled = false;
    bool shareEnabled = false;
    std::optional<std::string> tags{};
    int64_t totalMsgCount = 0;
  };

  ChannelStateUI(int64_t dbid, std::string uuid, std::string channelName,
                 std::shared_ptr<SomebodyStateUI> me, SomebodyStateUIMap othersMap,
                 int64_t relayPoolID, Options options);
  ChannelStateUI(const ChannelStateUI&) = delete;
  ChannelStateUI& operator=(const ChannelStateUI&) = delete;

  static std::shared_ptr<ChannelStateUI> fromChannelData(const ChannelData& channel);
  // Missing "dbid", "newMsgCount", "totalMsgCount", "relayPoolID" -> 0, "uuid" -> "", "name"
  // -> kMissingName, "othersMap" -> none, "isReadOnly" -> false; "me", "creationDate" and the
  // four flags "notifyAllowed", "notifyEnabled", "shareEnabled", "isAdmin" are required;
  // "media" is read only when it is a text-keyed map. RecordTypeError for a missing required
  // key or a wrong kind, RecordFormatError for a date outside the date range.
  static std::shared_ptr<ChannelStateUI> fromMap(const vessa::Map& map);
  vessa::Map toMap() const;

  // --- messages ---
  // The display order, newest first; the cached list itself.
  const MsgDataUIList& messages();
  size_t messagesLength() const { return messageQueue.size(); }
  bool messagesIsEmpty() const { return messageQueue.empty(); }
  // One new message (to the front).
  void addMessage(MsgDataUIPtr message);
  // A page of older or initial messages (to the back, in order).
  void addAllMessages(const std::vector<MsgDataUIPtr>& messages);
  void clearMessages();
  void deferDirty(bool defer);
  bool isDeferDirty() const { return deferDepth >= 1; }
  // The one way to change an own message's send flags: the pending group moves.
  void setMessageSendState(const MsgDataUIPtr& message, bool isSent, bool sendFailed);

  // First match by time stamp (ms): the queue front to back, then the new, then the older
  // buffer.
  MsgDataUIPtr findMessageByAttachmentKey(int64_t key) const;
  bool updateMessageIngestOrderByAttachmentKey(int64_t key, int64_t localSerial);
  bool removeMessageByTimestamp(int64_t timestampMillis);

  // Raised by every change of the list that `messages` returns.
  uint64_t listRevision() const { return listRevision_; }
  struct Insertion {
    size_t index;  // into the list as it stood just before
    MsgDataUIPtr message;
  };
  // The insertions since `revision`, in order, or none when the journal does not reach back
  // that far (the list was rebuilt since, or too much was inserted). A view into the journal:
  // read it before the list changes again.
  using Insertions = std::ranges::subrange<std::deque<Insertion>::const_iterator>;
  std::optional<Insertions> insertionsSince(uint64_t revision) const;
  // Tells channel objects apart for the lifetime of the process (addresses get reused).
  uint64_t listIdentity() const { return listIdentity_; }

  // --- members ---
  std::shared_ptr<SomebodyStateUI> updateOrAddSomebody(const std::string& uuid,
                                                       std::optional<std::string> alias);
  void updateSomebody(const std::string& uuid, std::optional<std::string> alias);
  void setMe(std::shared_ptr<SomebodyStateUI> member);

  // --- attachment transfers ---
  void updateAttachmentTransferProgress(const std::string& transferId, int64_t transferred,
                                        int64_t total, int status, std::string label,
                                        std::optional<bool> isDownload = std::nullopt);
  std::optional<AttachmentTransferProgress> getAttachmentTransferProgress(
      const std::optional<std::string>& transferId) const;
  void clearAttachmentTransferProgress(const std::string& transferId);

  // The alias when it holds more than blanks, else the channel's own name.
  const std::string& name() const;
  bool isStarred() const;
  std::vector<std::shared_ptr<ChannelShareInviteData>> shareInvites() const;
  bool hasBeenViewed() const { return isViewed || !messageQueue.empty(); }

  std::string toString() const;

  // Takes the fields of the map form from `other` (a snapshot of the same chat space rebuilt
  // from the worker), except the message counts; messages, view state, transfers and the pool
  // link stay, the messages' senders relinked to the new member objects.
  void adoptMapFields(const ChannelStateUI& other);

  int64_t dbid;
  std::string uuid;
  std::string channelName;
  std::optional<std::string> alias;
  std::shared_ptr<SomebodyStateUI> me;
  int64_t totalMsgCount;
  int64_t newMsgCount;
  int64_t relayPoolID;
  bool notifyAllowed;
  bool notifyEnabled;
  std::optional<std::string> notifyAlias;
  bool shareEnabled;
  bool isAdmin;
  vessa::DateTime creationDate;
  std::optional<vessa::DateTime> lastSeenDate;
  std::optional<std::string> tags;
  bool isReadOnly;
  std::shared_ptr<ZAQData> zaq;
  std::optional<int64_t> msgLifecycleDays;
  std::shared_ptr<MediaSettingsData> media;
  std::shared_ptr<RelayPoolUI> relayPoolUI;
  std::optional<std::vector<std::shared_ptr<ChannelShareInviteData>>> shareInviteList;
  ChannelStyleUI style;
  SomebodyStateUIMap othersMap;
  // Read-only outside: change it through the operations above.
  MsgDataUIList messageQueue;
  std::map<std::string, AttachmentTransferProgress> transferProgress;
  bool isFirstJoin = false;
  bool hasMoreMessages = true;
  int deferDepth = 0;
  std::vector<MsgDataUIPtr> pendingNewMessages;
  std::vector<MsgDataUIPtr> pendingOlderMessages;
  int64_t localSequence = 0;
  bool isViewed = false;

 private:
  void assignLocalSequenceIfMissing(MsgDataUI& message);
  void markListDirty();
  void rebuildSorted();
  // Inserts into the clean cache at its place; false when it cannot (cache dirty).
  void insertSorted(const MsgDataUIPtr& message);
  void updateMessages(const std::shared_ptr<SomebodyStateUI>& member);

  MsgDataUIList sortedMessages_;
  size_t pendingInCache_ = 0;  // the leading pending group of sortedMessages_
  bool listDirty_ = true;
  bool dirtyWhileDeferred_ = false;
  uint64_t listRevision_ = 0;
  uint64_t journalBase_ = 0;  // the journal holds the insertions after this revision
  std::deque<Insertion> journal_;
  uint64_t listIdentity_;
};
