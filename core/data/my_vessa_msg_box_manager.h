// The encrypted messages of every channel, kept in a chain of lazy boxes per channel.
//
// Each channel has one active box that takes new messages and archived boxes named in the
// channel's `MsgBoxManagerData`. Messages are keyed by their channel-local serial. Archive k
// holds exactly the serials 1000k .. 1000k + 999 and the active box every serial from
// 1000 x (number of archives) on: the active box is archived when the next serial reaches the
// next thousand, and an archive emptied by the age purge keeps its position in `archives`
// (its name is replaced by an empty text), so a serial's box never moves.
//
// The most recently used archives stay open (`kArchivesPerChannel` per channel, at most
// `kArchivesOpen` in all, the least recently used closed first), so a window or page that
// reaches into an archive does not reopen it each time. They are closed with the active
// boxes (`closeAllBoxes`), when their channel is deleted, and before the age purge works on
// their channel.
//
// Every per-channel operation runs in the channel's turn, one after another in call order
// (see `ChannelChain`). Box work is synchronous, so an operation that never waits completes
// inside the call and its task is ready on return; only the age purge waits (on the
// timestamp reader), and operations of that channel issued meanwhile queue behind it.
//
// Closing the manager (`close`, or destroying it: the facade replaces it on resume) cancels
// what waits: a purge waiting for a date stops when the date comes, and every operation
// queued behind it completes, from the event loop, with TaskScopeClosed. Whatever a
// cancelled purge deleted is already counted in the channel's in-memory index.
//
// The index is read and written only through `myVessa` (the store facade). Failures are
// logged with the "[MBM] " tag and answered with the failure value of each operation
// (TaskScopeClosed excepted); `getPrevMsgsEnc` and `diagBoxReadback` pass errors on, as the
// callers of those two expect.
#pragma once

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/async/task_scope.h"
#include "core/async/turn_chain.h"
#include "core/data/msg_box_archives.h"
#include "core/data/msg_box_index_store.h"
#include "core/data/records/msg_box_manager_data.h"
#include "core/data/records/msg_data_enc.h"
#include "vessa/frame_cipher.h"
#include "vessa/value.h"
#include "vessa/vessa_impl.h"

class LevelLogger;

// The paging cursor of a channel: the serial of the oldest message handed out so far; the
// next older page starts just below it. Absent when the recent window was empty.
struct ChannelMsgsPagingState {
  std::optional<int64_t> cursorSerial;
};

// What one age purge did.
struct MsgPurgeResult {
  int64_t deleted = 0;
  int64_t failed = 0;  // messages whose timestamp could not be had (kept)
  // Fresh messages deleted because a later message claims to be older: none, since such a
  // claim is never taken as evidence against other messages. Kept for the result's readers.
  int64_t outliers = 0;
  friend bool operator==(const MsgPurgeResult&, const MsgPurgeResult&) = default;
};

struct BoxReadbackEntry {
  std::string boxName;
  int64_t length = 0;  // -1 when the box could not be read
  friend bool operator==(const BoxReadbackEntry&, const BoxReadbackEntry&) = default;
};

// The diagnostic read-back of a channel's boxes.
struct BoxReadback {
  int64_t boxReadbackTotal = 0;
  std::vector<int64_t> missingSampleFirst20;
  int64_t missingSerialsCount = 0;
  int64_t msgIndex = 0;
  std::vector<BoxReadbackEntry> perBox;
  int64_t totalMessages = 0;
};

using MsgEncList = std::vector<std::shared_ptr<MsgDataEnc>>;

// The date a stored message claims for itself (decrypting a copy of it), or nothing when it
// cannot be had. The message pipeline provides it; the purge never decrypts by itself.
using MsgTimestampOf = std::function<QCoro::Task<std::optional<vessa::DateTime>>(
    int64_t channelDbid, std::shared_ptr<MsgDataEnc> msg)>;

class MyVessaMsgBoxManager {
 public:
  static constexpr int64_t kMsgsPerBox = 1000;
  // The newest archive serves a window that crosses into it; a second one serves a page that
  // straddles two archives.
  static constexpr size_t kArchivesPerChannel = 2;
  static constexpr size_t kArchivesOpen = 16;

  // Boxes are opened in `root` (the facade's store), sealed with `cipher` when one is given.
  // `logger` defaults to the console-only development logger (`Qlog::logNormal`).
  explicit MyVessaMsgBoxManager(MsgBoxIndexStore& myVessa, vessa::VessaImpl& root = vessa::Vessa(),
                                std::shared_ptr<LevelLogger> logger = nullptr,
                                vessa::FrameCipherPtr cipher = nullptr,
                                MsgBoxArchiveLimits archiveLimits = {kArchivesPerChannel,
                                                                     kArchivesOpen});
  ~MyVessaMsgBoxManager();
  MyVessaMsgBoxManager(const MyVessaMsgBoxManager&) = delete;
  MyVessaMsgBoxManager& operator=(const MyVessaMsgBoxManager&) = delete;

  // Stores a new message under the channel's next serial; answers the serial, or nothing.
  QCoro::Task<std::optional<int64_t>> storeMessage(int64_t channelDbid, vessa::Bytes data,
                                                   std::optional<int64_t> counter,
                                                   std::optional<std::string> sender,
                                                   std::optional<int64_t> relayDbid = {},
                                                   std::optional<int64_t> relaySequence = {});
  // True when the message was there and is deleted.
  QCoro::Task<bool> deleteMessage(int64_t channelDbid, int64_t serial);
  // Deletes every box of the channel and starts it again at serial 0.
  QCoro::Task<bool> deleteOneChannelData(int64_t channelDbid);

  // The channel's newest `count` messages (at most its message total), newest first.
  QCoro::Task<MsgEncList> getMsgsRangeEnc(int64_t channelDbid, int64_t count);
  // The newest `limit` messages, newest first; starts the channel's paging cursor below them.
  QCoro::Task<MsgEncList> getRecentMsgsEnc(int64_t channelDbid, int64_t limit);
  // The next older page below the cursor, newest first; a channel without a cursor starts
  // from `oldestUISerial`, else from the recent window. Errors are passed on.
  QCoro::Task<MsgEncList> getPrevMsgsEnc(int64_t channelDbid, int64_t pageSize,
                                         std::optional<int64_t> oldestUISerial = {});
  // Forgets the channel's paging cursor (in the channel's turn, so a page read issued before
  // it cannot set a cursor after it).
  QCoro::Task<> resetPagination(int64_t channelDbid);

  // Deletes the channel's messages dated at or before `cutoff`. Throws only TaskScopeClosed.
  QCoro::Task<MsgPurgeResult> purgeMessagesOlderThan(int64_t channelDbid, vessa::DateTime cutoff,
                                                     MsgTimestampOf timestampOf);
  // Sizes of the channel's boxes and the serials missing from where the layout puts them.
  // Passes on an error of the facade while getting the index.
  QCoro::Task<BoxReadback> diagBoxReadback(int64_t channelDbid);

  // Closes the cached active boxes and archives (the store is closing).
  void closeAllBoxes();
  // Cancels the waiting operations (see above); later calls fail with TaskScopeClosed.
  void close();

  // The channel's paging state, when it has one.
  std::optional<ChannelMsgsPagingState> pagingState(int64_t channelDbid) const;

  // Position of the archive that holds `serial`, or -1 when it is in the active box.
  static int64_t archivePosition(const MsgBoxManagerData& index, int64_t serial);

 private:
  // The per-channel exclusive chain: one turn per channel. The queue exists only while an
  // operation waits, which only the purge does.
  using ChannelChain = TurnChain;

  ChannelChain& chainOf(int64_t channelDbid);

  std::shared_ptr<MsgEncBox> getActiveBox(int64_t channelDbid, const std::string& name);
  std::shared_ptr<MsgEncBox> archiveActiveBox(const std::shared_ptr<MsgBoxManagerData>& index);

  // Newest-first reads below or at `start`, at most `count` messages. With `skipFailingBoxes`
  // a box that fails is logged and passed over; otherwise its error is passed on.
  MsgEncList readNewestFirst(int64_t channelDbid, const MsgBoxManagerData& index, int64_t start,
                             int64_t count, bool skipFailingBoxes);
  MsgEncList getMsgsRangeInTurn(int64_t channelDbid, int64_t count);
  MsgEncList getRecentMsgsInTurn(int64_t channelDbid, int64_t limit);
  MsgEncList getPrevMsgsBySerialCursor(int64_t channelDbid, int64_t pageSize,
                                       const MsgBoxManagerData& index, int64_t start);

  struct PurgeRun;
  QCoro::Task<void> purgeBoxes(PurgeRun& run);
  // Returns whether the archive's slot was emptied.
  QCoro::Task<bool> purgeArchive(PurgeRun& run, MsgBoxManagerData& index, size_t position);
  // The message-by-message scan of one box; `archiveName` is empty for the active box.
  QCoro::Task<void> purgeScan(PurgeRun& run, MsgEncBox& box, std::string archiveName);
  // Whether the newest message's date (`newestTs`, expired) may stand for its whole archive.
  QCoro::Task<bool> confirmsArchiveAge(PurgeRun& run, MsgEncBox& box,
                                       const std::vector<int64_t>& keys, vessa::DateTime newestTs);

  MsgBoxIndexStore& myVessa;
  vessa::VessaImpl& root_;
  vessa::FrameCipherPtr cipher_;
  std::shared_ptr<LevelLogger> log_;
  std::unordered_map<int64_t, std::shared_ptr<MsgEncBox>> activeBoxes;
  std::unordered_map<int64_t, ChannelMsgsPagingState> pagingStates;
  std::map<int64_t, std::shared_ptr<ChannelChain>> channelChains;
  MsgBoxArchives archives_;
  TaskScope scope_{"The message store"};
};
