// The attachment commands carried by the real background worker program: each gets its own
// answer (not the failure answer of a command without a handler), and the clean-up command
// removes the export folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "core/proc/cmd/iso_cmds.h"
#include "core/proc/harness/bg_worker_harness.h"

namespace {

namespace fs = std::filesystem;
using vornel_test::BgWorkerHarness;

TEST(AttachmentWorkerCommands, AnsweredByTheWorkerAndTheCleanUpRemovesTheExportFolder) {
  char tmpl[] = "/tmp/bgworker-att-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  fs::create_directories(root / "data" / "tmp");
  fs::create_directories(root / "keys");
  {
    std::ofstream(root / "data" / "tmp" / "1_old.txt") << "stale copy";
    BgWorkerHarness w((root / "data").string(), (root / "keys").string());
    w.start();
    ASSERT_TRUE(w.awaitLogLine("[PBGi] Background isolate initialized."));

    w.send(CleanupTempAttachmentsCmd(0));
    ASSERT_TRUE(w.awaitLogLine("[AABG] cleanupTempAttachments() deleted temp dir"));
    EXPECT_FALSE(fs::exists(root / "data" / "tmp"));

    // A channel the store does not hold.
    w.send(LoadAttachmentsMetaCmd(5, 999, 1));
    w.send(RetryAttachmentTransferCmd(6, 999, 1, std::string("c_1")));
    w.send(DeleteAttachmentMessageCmd(7, 999, 1, std::nullopt, std::nullopt));
    const auto meta = w.awaitMessage("LoadAttachmentsMetaResult", 5);
    const auto retry = w.awaitMessage("RetryAttachmentTransferResult", 6);
    const auto del = w.awaitMessage("DeleteAttachmentMessageResult", 7);
    ASSERT_TRUE(meta && retry && del);
    EXPECT_FALSE(LoadAttachmentsMetaResult::fromMap(*meta).success);
    EXPECT_EQ(RetryAttachmentTransferResult::fromMap(*retry).error, "Channel not found");
    EXPECT_EQ(DeleteAttachmentMessageResult::fromMap(*del).error, "Channel not found");
    EXPECT_TRUE(w.receivedOf("MiscError").empty());
  }
  fs::remove_all(root);
}

}  // namespace
