// The entry in this process over a real socket pair whose frame limit is lowered: a handler's
// reply larger than a frame reaches the UI as the command's failure answer instead of being
// lost; a reply that fits goes as it is.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "core/proc/bg/action_handler.h"
#include "core/proc/bg/proc_bg_entry.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/proc/cmd/iso_port.h"
#include "core/qt_test_app.h"
#include "tests/core/qlog_capture.h"
#include "tests/core/relay/relay_test_support.h"

namespace {

// Nothing to start: the tests drive one command family.
class NoServices : public ProcBgServices {
 public:
  QCoro::Task<void> create(std::string) override { co_return; }
  QCoro::Task<IsoInitResult> startupSnapshot() override {
    co_return IsoInitResult::fromMap(vessa::Map{});
  }
  IsoRelayState relayState() override { return IsoRelayState::fromMap(vessa::Map{}); }
  QCoro::Task<void> purgeAllExpiredMessages() override { co_return; }
  QCoro::Task<void> cleanupTempAttachments() override { co_return; }
};

// Answers a file load with that many bytes.
struct FileActions {
  size_t fileBytes = 0;
  QCoro::Task<void> load(const LoadAttachmentFileCmd& cmd,
                         std::function<void(const IsoCmd&)> reply) {
    reply(LoadAttachmentFileResult(cmd.id, true, vessa::Bytes(fileBytes, 7)));
    co_return;
  }
};

TEST(ProcBgEntryReply, AReplyLargerThanAFrameBecomesTheCommandsFailureAnswer) {
  vornel_test::qtApp();
  vornel_test::QlogCapture log;
  constexpr size_t kLimit = 64 * 1024;
  const auto [workerFd, uiFd] = IsoPort::socketPair();
  IsoPort workerEnd(workerFd);
  IsoPort uiEnd(uiFd);
  workerEnd.setMaxFrameBytes(kLimit);
  std::vector<vessa::Map> received;
  uiEnd.onMessage([&](vessa::Value message) {
    if (message.isMap()) received.push_back(message.asMap());
  });

  FileActions actions;
  ProcBgEntry entry(std::make_unique<NoServices>());
  registerActionHandler(entry, std::function<FileActions*()>([&] { return &actions; }),
                        &FileActions::load);
  CreateIsoParamsCmd params;
  params.sendPort = &workerEnd;
  params.isReCreate = true;
  entry.ipcMessageHandler(params);
  ASSERT_TRUE(vornel_test::spinUntil([&] { return entry.appActions() != nullptr; }));

  auto answerTo = [&](int64_t id) -> std::optional<LoadAttachmentFileResult> {
    std::optional<LoadAttachmentFileResult> found;
    vornel_test::spinUntil([&] {
      for (const auto& m : received) {
        const vessa::Value* cls = m.find(vessa::Value(IsoCmd::kClassKey));
        if (cls && cls->isText() && cls->asText() == "LoadAttachmentFileResult" &&
            m.find(vessa::Value("id"))->asInt() == id)
          found = LoadAttachmentFileResult::fromMap(m);
      }
      return found.has_value();
    });
    return found;
  };

  // Fits: the bytes come back.
  actions.fileBytes = 1000;
  uiEnd.send(LoadAttachmentFileCmd(5, 1, "small"));
  auto small = answerTo(5);
  ASSERT_TRUE(small);
  EXPECT_TRUE(small->success);
  EXPECT_EQ(small->bytes, vessa::Bytes(1000, 7));

  // Larger than a frame: the failure answer, and the port still serves what follows.
  actions.fileBytes = kLimit + 1;
  uiEnd.send(LoadAttachmentFileCmd(6, 1, "large"));
  auto large = answerTo(6);
  ASSERT_TRUE(large);
  EXPECT_FALSE(large->success);
  EXPECT_FALSE(large->bytes);
  EXPECT_TRUE(log.contains(ProcBgEntry::kFileTooLargeToLoad));
  EXPECT_TRUE(workerEnd.isOpen());

  actions.fileBytes = 10;
  uiEnd.send(LoadAttachmentFileCmd(7, 1, "after"));
  auto after = answerTo(7);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->success);
}

}  // namespace
