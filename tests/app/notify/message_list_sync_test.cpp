// The incremental message list against the plain rules, under random operations: after every
// step the channel's cached order equals a model that rebuilds by the rules, and a notifier
// that follows with syncFrom equals one that copies the list (dividers included). The seed
// is printed with every failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "app/notify/dynamic_messages_notify.h"
#include "app/notify/notify_test_support.h"
#include "core/qlog_capture.h"

namespace {

using notify_test::berlin;
using notify_test::TimeZoneGuard;

// The channel's list as the rules state it: sort the whole queue whenever it is dirty.
class RebuildModel {
 public:
  const std::vector<MsgDataUIPtr>& messages(const MsgDataUIList& queue) {
    if (!dirty_) return cache_;
    std::vector<std::pair<size_t, MsgDataUIPtr>> pairs;
    for (size_t i = 0; i < queue.size(); ++i) pairs.emplace_back(i, queue[i]);
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
      const int c = compareMessagesByOrder(a.second->msgData, b.second->msgData);
      return c != 0 ? c < 0 : a.first < b.first;
    });
    const auto pending = [](const MsgDataUI& m) { return m.me && !m.isSent && !m.sendFailed; };
    std::vector<MsgDataUIPtr> first, rest;
    std::vector<std::pair<size_t, MsgDataUIPtr>> pendingPairs;
    for (auto& p : pairs) {
      if (pending(*p.second)) {
        pendingPairs.push_back(p);
      } else {
        rest.push_back(p.second);
      }
    }
    std::stable_sort(pendingPairs.begin(), pendingPairs.end(), [](const auto& a, const auto& b) {
      const auto ta = a.second->msgData.timestamp().micros;
      const auto tb = b.second->msgData.timestamp().micros;
      return ta != tb ? ta > tb : a.first < b.first;
    });
    cache_.clear();
    for (auto& p : pendingPairs) cache_.push_back(p.second);
    cache_.insert(cache_.end(), rest.begin(), rest.end());
    dirty_ = false;
    return cache_;
  }
  // A change of the queue: takes effect now, or when the last deferral closes.
  void changed(bool deferred) {
    if (deferred) {
      changedWhileDeferred_ = true;
    } else {
      dirty_ = true;
    }
  }
  void deferralClosed(bool buffered) {
    if (buffered || changedWhileDeferred_) dirty_ = true;
    changedWhileDeferred_ = false;
  }

 private:
  std::vector<MsgDataUIPtr> cache_;
  bool dirty_ = true;
  bool changedWhileDeferred_ = false;
};

class MessageListSync {
 public:
  explicit MessageListSync(uint32_t seed)
      : rng_(seed), clock_(berlin(2025, 6, 15, 12).toUTC()), synced_(clock_), copied_(clock_) {
    synced_.addListener([this](const ListChange& c) {
      switch (c.kind) {
        case ListChange::Kind::inserted:
          ++rowInsertions;
          shadow_.insert(shadow_.begin() + static_cast<std::ptrdiff_t>(c.index),
                         synced_.llist[c.index]);
          break;
        case ListChange::Kind::removed:
          shadow_.erase(shadow_.begin() + static_cast<std::ptrdiff_t>(c.index));
          break;
        case ListChange::Kind::reset:
          ++copies;
          shadow_ = synced_.llist;
          break;
        case ListChange::Kind::contentsChanged:
        case ListChange::Kind::rowChanged:
          break;
      }
      ++events_;
    });
  }

  void run(int steps) {
    for (int step = 0; step < steps && !::testing::Test::HasFailure(); ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      const bool unchanged = act();
      check(unchanged);
    }
  }

  // How the synced notifier followed: by row insertions, or by copies.
  int rowInsertions = 0;
  int copies = 0;

 private:
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  MsgDataUIPtr newMessage(bool incoming) {
    // Times spread over a few days around "now", so that dividers come and go.
    const int64_t now = clock_.nowMs();
    int64_t t = incoming ? now - pick(0, 3600) * 1000LL : now - pick(0, 5 * 86400) * 1000LL;
    while (!usedKeys_.insert(t).second) ++t;  // keys address messages: keep them apart
    const bool own = pick(0, 3) == 0;
    std::optional<int64_t> ingest;
    const int stamp = pick(0, 5);
    if (stamp == 0) ingest = pick(0, 40);  // given by the background worker
    if (stamp == 1) ingest = -1;
    static const MsgType kinds[] = {MsgType::text,  MsgType::text,          MsgType::attachment,
                                    MsgType::alias, MsgType::decrypt_error, MsgType::leave};
    auto m = std::make_shared<MsgDataUI>(
        MsgData("x", kinds[pick(0, 5)], own ? "me-uuid" : "u" + std::to_string(pick(1, 3)),
                MsgDataOptions{
                    .timestamp = vessa::DateTime{t * 1000, false},
                    .logicalClock = pick(0, 3) ? std::optional<int64_t>(pick(0, 9)) : std::nullopt,
                    .ingestOrderLocal = ingest}),
        own);
    if (own) m->isSent = pick(0, 1) == 0;
    return m;
  }

  MsgDataUIPtr anyStored() {
    if (channel_.messageQueue.empty()) return nullptr;
    return channel_.messageQueue[static_cast<size_t>(
        pick(0, static_cast<int>(channel_.messageQueue.size()) - 1))];
  }

  // One random operation; true when the channel's messages did not change (only the
  // notifiers' transient rows, or the time), so nobody syncs.
  bool act() {
    const bool deferred = channel_.isDeferDirty();
    switch (pick(0, 21)) {
      case 0:
      case 1:
      case 2:
      case 3:
      case 4:
      case 5:
        channel_.addMessage(newMessage(true));
        model_.changed(deferred);
        return false;
      case 6: {
        std::vector<MsgDataUIPtr> page;
        for (int i = pick(1, 6); i > 0; --i) page.push_back(newMessage(false));
        channel_.addAllMessages(page);
        model_.changed(deferred);
        return false;
      }
      case 7:
        channel_.deferDirty(true);
        return false;
      case 8:
      case 9:
      case 10: {
        // Closing more often than opening keeps deferrals short, as page loads are.
        const bool buffered =
            !channel_.pendingNewMessages.empty() || !channel_.pendingOlderMessages.empty();
        const bool closesLast = channel_.deferDepth == 1;
        channel_.deferDirty(false);
        if (closesLast) model_.deferralClosed(buffered);
        return false;
      }
      case 11:
        if (auto m = anyStored()) {
          channel_.removeMessageByTimestamp(m->msgData.timestampMillis());
          model_.changed(deferred);
        }
        return false;
      case 12:
        if (auto m = anyStored()) {
          const int64_t serial = pick(0, 60);
          if (m->msgData.ingestOrderLocal() != serial) model_.changed(deferred);
          channel_.updateMessageIngestOrderByAttachmentKey(m->msgData.timestampMillis(), serial);
        }
        return false;
      case 13:
      case 14:
        if (auto m = anyStored(); m && m->me) {
          const bool sent = pick(0, 1), failed = !sent && pick(0, 1);
          if (m->isSent != sent || m->sendFailed != failed) model_.changed(deferred);
          channel_.setMessageSendState(m, sent, failed);
        }
        return false;
      case 15:
        if (pick(0, 4) == 0) {
          channel_.clearMessages();
          model_.changed(deferred);
        }
        return false;
      case 16:
      case 17: {
        // A transient row in both notifiers, as the receive path adds it to every column.
        auto row = newMessage(true);
        row->msgData = MsgData("👍", MsgType::reaction, row->msgData.userUuid(),
                               MsgDataOptions{.timestamp = row->msgData.timestamp()});
        synced_.addItem(row);
        copied_.addItem(row);
        transients_.push_back(row);
        return true;
      }
      case 18:
        if (!transients_.empty()) {
          auto row =
              transients_[static_cast<size_t>(pick(0, static_cast<int>(transients_.size()) - 1))];
          row->isRemoved = true;
          synced_.removeItem(row);
          copied_.removeItem(row);
        }
        return true;
      default:
        // Time passes without a change: nobody syncs.
        clock_.advance(std::chrono::minutes(pick(1, 600)));
        return true;
    }
  }

  void check(bool unchanged) {
    const MsgDataUIList& cached = channel_.messages();
    const auto& rebuilt = model_.messages(channel_.messageQueue);
    ASSERT_EQ(std::vector<MsgDataUIPtr>(cached.begin(), cached.end()), rebuilt);
    if (!unchanged) {
      transients_.clear();
      synced_.syncFrom(channel_);
      copied_.setList(channel_.messages());
      // Again: nothing left to take, nobody told.
      const int before = events_;
      EXPECT_FALSE(synced_.syncFrom(channel_));
      EXPECT_EQ(events_, before);
    }
    ASSERT_EQ(synced_.llist, copied_.llist);
    ASSERT_EQ(synced_.dividers(), copied_.dividers());
    ASSERT_EQ(shadow_, synced_.llist);
  }

  std::mt19937 rng_;
  VirtualClock clock_;
  ChannelStateUI channel_{1,
                          "c",
                          "C",
                          std::make_shared<SomebodyStateUI>("me-uuid"),
                          SomebodyStateUIMap{},
                          1,
                          ChannelStateUI::Options{}};
  RebuildModel model_;
  DynamicMessagesNotify synced_;
  DynamicMessagesNotify copied_;
  MsgDataUIList shadow_;
  std::vector<MsgDataUIPtr> transients_;
  int events_ = 0;
  std::set<int64_t> usedKeys_;
};

TEST(MessageListSyncTest, IncrementalListEqualsRebuildAndCopyUnderRandomChanges) {
  vornel_test::QlogCapture log;  // removeItem logs every call
  TimeZoneGuard zone("Europe/Berlin");
  uint32_t first = std::random_device{}();
  if (const char* s = std::getenv("VORNEL_SEED")) first = static_cast<uint32_t>(std::stoul(s));
  for (uint32_t seed = first; seed < first + 16; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " (VORNEL_SEED=" + std::to_string(seed) +
                 " repeats it)");
    MessageListSync run(seed);
    run.run(500);
    if (HasFailure()) break;
    // Both ways were taken.
    EXPECT_GT(run.rowInsertions, 50);
    EXPECT_GT(run.copies, 10);
  }
}

}  // namespace
