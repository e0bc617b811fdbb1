// The attachment progress sheet: the per-file statuses derived from the message's aggregate
// progress, the header, bar, status text and buttons by state, the automatic close 3 s after
// completion on virtual time, retry, and an expired file that leaves the message deletable.
#include <gtest/gtest.h>

#include "app/widgetz/attachment_progress_sheet_w.h"
#include "tests/app/widget_chatz/attachment_test_support.h"

using namespace std::chrono_literals;
using attach_test::meta;
using S = AttachmentStatus;
using St = AttachmentProgressSheetWState;

namespace {

// Checks how one transfer's total progress becomes a status for each file, and what the sheet then
// shows and does. The helpers build attachment records and progress values. The first test passes
// them straight to the static summarize, while the fixture tests store progress in the channel
// under key "k" and build a real sheet. Progress must be stored before the sheet is built or
// notified, because the checks read its texts right afterwards. Callbacks append their names to a
// shared list, and a virtual clock drives the close timer.
MsgDataAttachments apsRecord(std::vector<std::pair<int64_t, S>> files,
                             std::vector<int64_t> encrypted = {}) {
  std::vector<AttachmentMeta> items;
  for (size_t i = 0; i < files.size(); ++i) {
    auto m = meta("f" + std::to_string(i), "file" + std::to_string(i) + ".bin", "application/pdf",
                  files[i].first, files[i].second);
    // The encrypted list may be shorter than the file list; files past its end keep the default
    // encrypted size from meta.
    if (i < encrypted.size()) m.encryptedSizeBytes = encrypted[i];
    items.push_back(m);
  }
  return MsgDataAttachments(items);
}

// In the tables below, status 1 goes with a running transfer, 2 with a complete one and 3 with a
// failed one.
AttachmentTransferProgress apsP(int64_t done, int64_t total, int status, std::string label = "") {
  return AttachmentTransferProgress{done, total, status, std::move(label), false};
}

std::vector<VirtualFileStatus> apsDerive(const MsgDataAttachments& a,
                                         std::optional<AttachmentTransferProgress> p) {
  return St::summarize(a, p, true).files;
}

TEST(AttachmentProgressSheetWState, PerFileStatusFromTheAggregate) {
  // Only a transferring file carries a fraction; the finished, waiting and failed statuses expect
  // none.
  const VirtualFileStatus done{S::complete, std::nullopt}, wait{S::pending, std::nullopt},
      failed{S::error, std::nullopt};
  const auto going = [](double f) { return VirtualFileStatus{S::transferring, f}; };
  // Done bytes are used up file by file, in order. With 150 of 600 over sizes 100, 200 and 300,
  // the first file takes 100, the second gets 50 of 200 (0.25) and the third waits. With no sizes,
  // 60 of 100 over four files is 2.4 files: two done, the third at 0.4. While encrypting, 150
  // fills one raw 100 and half the next; afterwards it is half of the first encrypted 300.
  const struct {
    const char* name;
    MsgDataAttachments a;
    std::optional<AttachmentTransferProgress> p;
    std::vector<VirtualFileStatus> want;
  } cases[] = {
      {"by bytes",
       apsRecord({{100, S::pending}, {200, S::pending}, {300, S::pending}}),
       apsP(150, 600, 1, "Sending"),
       {done, going(0.25), wait}},
      {"even split when sizes are unknown",
       apsRecord({{0, S::pending}, {0, S::pending}, {0, S::pending}, {0, S::pending}}),
       apsP(60, 100, 1),
       {done, done, going(0.4), wait}},
      {"raw sizes while encrypting",
       apsRecord({{100, S::pending}, {100, S::pending}}, {300, 300}),
       apsP(150, 200, 1, "Encrypting 2 files"),
       {done, going(0.5)}},
      {"encrypted sizes afterwards",
       apsRecord({{100, S::pending}, {100, S::pending}}, {300, 300}),
       apsP(150, 600, 1, "Uploading"),
       {going(0.5), wait}},
      {"complete record wins",
       apsRecord({{100, S::pending}, {100, S::error}}),
       apsP(0, 200, 2),
       {done, done}},
      {"error keeps stored completes",
       apsRecord({{100, S::complete}, {100, S::transferring}}),
       apsP(150, 200, 3),
       {done, failed}},
      {"no record: stored statuses",
       apsRecord({{100, S::complete}, {100, S::expired}}),
       std::nullopt,
       {done, VirtualFileStatus{S::expired, std::nullopt}}},
      {"a file of size 0 is done at its start",
       apsRecord({{100, S::pending}, {0, S::pending}}),
       apsP(100, 100, 1),
       {done, done}},
  };
  for (const auto& c : cases) {
    const auto got = apsDerive(c.a, c.p);
    // A length mismatch has to stop the test here, since the loop below indexes both vectors by
    // the same i.
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].status, c.want[i].status) << c.name << " #" << i;
      // Presence is compared on its own, so the guard on the next line can skip a missing fraction
      // without hiding a mismatch.
      EXPECT_EQ(got[i].fraction.has_value(), c.want[i].fraction.has_value()) << c.name << " #" << i;
      if (got[i].fraction && c.want[i].fraction)
        EXPECT_NEAR(*got[i].fraction, *c.want[i].fraction, 1e-9) << c.name << " #" << i;
    }
  }
  EXPECT_EQ(St::percentText(0.456), "46%");
  // 0.125 is exact in binary, so 12.5 is a true tie and shows that halves round up.
  EXPECT_EQ(St::percentText(0.125), "13%");
}

class AttachmentProgressSheetTest : public attach_test::AttachmentFixture {
 public:
  // The callbacks are passed in the order cancel, retry, delete, close. They capture the fixture,
  // so a sheet must not outlive it; the tests hold each one in a local variable.
  std::unique_ptr<AttachmentProgressSheetW> sheet(MsgDataAttachments a,
                                                  std::optional<std::string> key, bool own = true) {
    return std::make_unique<AttachmentProgressSheetW>(
        channel, std::make_shared<MsgDataAttachments>(std::move(a)), key, own,
        [this] { calls.push_back("cancel"); }, [this] { calls.push_back("retry"); },
        [this] { calls.push_back("delete"); }, [this] { calls.push_back("close"); }, &clock);
  }
  std::vector<std::string> calls;
};

TEST_F(AttachmentProgressSheetTest, WhatTheSheetOffersByState) {
  // A transfer the person cancelled: its files are marked failed, the record says why.
  MsgDataAttachments cancelled = apsRecord({{100, S::error}});
  cancelled.cancelled = true;
  // The bar counts thousandths: 114 of 250 is 0.456, so the bar is 456 and the title says 46%. A
  // running transfer with no bytes done gives -1 and no percentage, whereas a cancelled one at 0
  // gives 0. Completion gives 1000 even though the record says 10 of 200. Without a progress
  // record there is no bar value.
  const struct {
    const char* name;
    MsgDataAttachments a;
    std::optional<AttachmentTransferProgress> p;
    bool own;
    QString title, status;
    QStringList buttons;
    std::optional<int> bar;
  } cases[] = {
      {"no files",
       apsRecord({}),
       std::nullopt,
       true,
       "Send Progress",
       "0 of 0 complete",
       {"Delete Message", "Close"},
       std::nullopt},
      {"running",
       apsRecord({{100, S::pending}, {100, S::pending}}),
       apsP(114, 250, 1, "Receiving"),
       false,
       "Receive Progress 46%",
       "Receiving",
       {"Cancel Transfer", "Close"},
       456},
      {"not started",
       apsRecord({{100, S::pending}}),
       apsP(0, 200, 1, "Preparing 1 file..."),
       true,
       "Send Progress",
       "Preparing 1 file...",
       {"Cancel Transfer", "Close"},
       -1},
      {"failed",
       apsRecord({{100, S::complete}, {100, S::pending}}),
       apsP(120, 200, 3, "Send failed"),
       true,
       "Send Failed 60%",
       "1 failed",
       {"Retry", "Delete Message", "Close"},
       600},
      {"cancelled",
       cancelled,
       apsP(0, 100, 3, "Cancelled"),
       true,
       "Send Cancelled",
       "Cancelled",
       {"Send again", "Delete Message", "Close"},
       0},
      {"complete",
       apsRecord({{100, S::pending}}),
       apsP(10, 200, 2, "Transfer complete"),
       true,
       "Send Complete",
       "All files transferred",
       {"\u2714 Done"},
       1000},
      // An expired file is neither waiting nor failed: the message can be deleted.
      {"expired",
       apsRecord({{100, S::complete}, {100, S::expired}}),
       std::nullopt,
       false,
       "Receive Progress",
       "1 of 2 complete",
       {"Delete Message", "Close"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share the key "k", so a case without progress must clear the record left by the
    // case before it.
    if (c.p)
      channel->updateAttachmentTransferProgress("k", c.p->transferred, c.p->total, c.p->status,
                                                c.p->label);
    else
      channel->clearAttachmentTransferProgress("k");
    auto w = sheet(c.a, std::string("k"), c.own);
    EXPECT_EQ(w->titleText(), c.title);
    EXPECT_EQ(w->statusText(), c.status);
    EXPECT_EQ(w->buttonTexts(), c.buttons);
    EXPECT_EQ(w->barValue(), c.bar);
  }
}

TEST_F(AttachmentProgressSheetTest, ClosesThreeSecondsAfterCompletionAndRetryRearms) {
  channel->updateAttachmentTransferProgress("k", 50, 200, 1, "Sending");
  auto w = sheet(apsRecord({{100, S::pending}, {100, S::error}}), std::string("k"));
  // A notification during a running transfer must not start the close timer, even after 10 s.
  state().appStateNotify.notify();
  clock.advance(10s);
  EXPECT_TRUE(calls.empty());

  channel->updateAttachmentTransferProgress("k", 200, 200, 2, "Transfer complete");
  state().appStateNotify.notify();
  EXPECT_TRUE(w->closeScheduled());
  // Stopping 1 ms short of 3 s and then adding that 1 ms pins the delay exactly; the list must
  // then hold a single close.
  clock.advance(2999ms);
  EXPECT_TRUE(calls.empty());
  clock.advance(1ms);
  EXPECT_EQ(calls, (std::vector<std::string>{"close"}));

  // Retry: failed files wait again, the progress record is forgotten, the close re-arms.
  calls.clear();
  channel->updateAttachmentTransferProgress("k", 100, 200, 3, "Send failed");
  // The test keeps its own pointer to the record, so it can see the sheet change the file statuses
  // in place.
  auto failed =
      std::make_shared<MsgDataAttachments>(apsRecord({{100, S::complete}, {100, S::error}}));
  AttachmentProgressSheetW retry(
      channel, failed, std::string("k"), true, {}, [this] { calls.push_back("retry"); }, {},
      [this] { calls.push_back("close"); }, &clock);
  ASSERT_TRUE(retry.buttonTexts().contains("Retry"));
  // Called directly rather than through the button. The failed file goes from error to pending,
  // and the retry callback runs once.
  retry.resetForRetry();
  EXPECT_EQ(failed->items[1].status, S::pending);
  EXPECT_FALSE(channel->getAttachmentTransferProgress("k"));
  EXPECT_EQ(calls, (std::vector<std::string>{"retry"}));
  EXPECT_FALSE(retry.closeScheduled());
}

TEST_F(AttachmentProgressSheetTest, StoredCompleteClosesOnlyAfterANotification) {
  auto w = sheet(apsRecord({{100, S::complete}}), std::nullopt);
  // 5 s is longer than the close delay, so an empty list shows that opening on a finished message
  // starts no timer. The 3 s count from the notification below.
  clock.advance(5s);
  EXPECT_TRUE(calls.empty());
  state().appStateNotify.notify();
  clock.advance(3s);
  EXPECT_EQ(calls, (std::vector<std::string>{"close"}));
}

}  // namespace
