// The chat column's attachment picker: its barrier rule fed by the sheet, the package given up
// once when another overlay replaces the sheet, and the send of the picked files, whose answer
// may come after the column has gone.
#include <gtest/gtest.h>

#include <QtWidgets/QPlainTextEdit>

#include "app/bloc/chat_column_state.h"
#include "app/notify/dynamic_messages_notify.h"
#include "app/widgetz/chat_widget.h"
#include "app/widgetz/image_export_options_card_w.h"
#include "app/widgetz/overlay_slot.h"
#include "tests/app/dialogs/attachment_picker_support.h"

namespace {

// The column runs on the picker fixture's channel, clock and window, so the inherited helpers can
// add files, answer the worker and read its commands for the sheet the column opens. A test first
// points the inherited `sheet` at the one in the slot and sets it back to null once that sheet is
// about to go, because the pointer does not own it.
class ChatPickerTest : public picker_test::PickerFixture {
 protected:
  ChatPickerTest() {
    column = new ChatWidget(
        channel, std::make_shared<DynamicMessagesNotify>(clock), controller, [] {}, window.get(),
        &clock);
    column->setGeometry(0, 0, 420, 880);
    column->show();
    vornel_test::pumpEvents();
  }
  // Runs before the inherited window and clock go away, both of which the column holds as plain
  // pointers. A test that deletes the column itself must set the member to null, which makes this
  // delete do nothing.
  ~ChatPickerTest() override { delete column; }
  // Queued work and the deletions the slot left for later.
  static void flush() {
    // One round may post new events or deletions, so a few are run. Deferred deletions are sent
    // explicitly because plain event processing can leave them waiting when no outer event loop
    // runs.
    for (int i = 0; i < 3; ++i) {
      vornel_test::pumpEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }

  // Searches the current content only, since a replaced sheet can stay under the slot until its
  // deferred deletion runs. Null when the slot holds nothing.
  AttachmentPickerSheetW* shownPicker() {
    QWidget* frame = column->overlaySlot()->content();
    return frame ? frame->findChild<AttachmentPickerSheetW*>() : nullptr;
  }
  std::shared_ptr<ChatWidgetController> controller = std::make_shared<ChatWidgetController>();
  ChatWidget* column = nullptr;
};

TEST_F(ChatPickerTest, TheSheetFeedsTheBarrierRuleAndIsGivenUpOnceWhenReplaced) {
  column->showOverlay(ChatOverlayType::attachmentPicker);
  vornel_test::pumpEvents();
  sheet = shownPicker();
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(column->canDismissActiveOverlayByBarrier());
  add({{"a.jpg", 1}}, AttachmentPickerMode::images);
  answerPrepareAll();
  EXPECT_TRUE(column->overlayState().pickerHasSelection);
  EXPECT_FALSE(column->canDismissActiveOverlayByBarrier());
  // The id is there only once the prepare has been answered, and it is copied because the sheet is
  // gone by the time it is compared.
  const std::string package = *sheet->preparedPackageId();
  sheet = nullptr;  // the slot owns it

  column->showOverlay(ChatOverlayType::messages);
  flush();
  EXPECT_FALSE(column->overlayState().pickerHasSelection);  // the sheet's last report
  column->hideOverlay();
  flush();
  // Replacing the sheet and then hiding the slot are two occasions to give the package up; exactly
  // one command, with the id copied above, may come of them.
  const auto disposed = worker().commandsOf("DisposePreparedPackageCmd");
  ASSERT_EQ(disposed.size(), 1u);
  EXPECT_EQ(DisposePreparedPackageCmd::fromMap(disposed[0]).package, package);
}

TEST_F(ChatPickerTest, AColumnClosedWithTheSheetOpenGivesThePackageUp) {
  column->showOverlay(ChatOverlayType::attachmentPicker);
  vornel_test::pumpEvents();
  sheet = shownPicker();
  add({{"a.jpg", 1}}, AttachmentPickerMode::images);
  answerPrepareAll();
  sheet = nullptr;
  // The sheet goes down with the column, without hideOverlay() first, and must still give its
  // package up.
  delete column;
  column = nullptr;
  vornel_test::pumpEvents();
  EXPECT_EQ(worker().countOf("DisposePreparedPackageCmd"), 1);
}

TEST_F(ChatPickerTest, SendClosesTheSheetAndSendsTheFiveValuesInOrder) {
  column->showOverlay(ChatOverlayType::attachmentPicker);
  vornel_test::pumpEvents();
  sheet = shownPicker();
  // b.png is picked before a.jpg, so a list sorted on the way would fail the checks of files and
  // names below.
  add({{"b.png", 1}, {"a.jpg", 2}}, AttachmentPickerMode::images);
  answerPrepareAll();
  sheet->optionsCard()->options().onStripMetadataChanged(false);
  sheet->optionsCard()->options().onImageResizeOptionChanged(MediaImageResizeOption::fit1024);
  sheet->messageField()->setPlainText(" caption ");
  const std::string package = *sheet->preparedPackageId();
  controller->isAtBottom = false;
  sheet->handleSend();
  sheet = nullptr;
  vornel_test::pumpEvents();
  EXPECT_EQ(column->overlayType(), ChatOverlayType::none);
  const auto cmd = SendAttachmentsCmd::fromMap(lastCommand("SendAttachmentsCmd"));
  EXPECT_EQ(cmd.files, (std::vector<std::string>{"/picked/b.png", "/picked/a.jpg"}));
  EXPECT_EQ(cmd.names, (std::vector<std::string>{"b.png", "a.jpg"}));
  EXPECT_EQ(cmd.text, "caption");
  EXPECT_EQ(cmd.package, std::optional<std::string>(package));
  EXPECT_FALSE(cmd.strip);
  EXPECT_EQ(cmd.resize, 3);
  // Checked before the send is answered: closing the sheet must leave the package to the send,
  // which carries its id.
  EXPECT_EQ(worker().countOf("DisposePreparedPackageCmd"), 0);  // sent, never given up
  worker().reply(SendAttachmentsResult(cmd.id, true, 77, std::nullopt));
  worker().reply(LoadAttachmentsMetaResult(commandId(lastCommand("LoadAttachmentsMetaCmd")), true,
                                           std::nullopt));
  vornel_test::pumpEvents();
  EXPECT_TRUE(log.contains("[ChatWidget] attachments sent, key=77"));
}

TEST_F(ChatPickerTest, AFailedSendAlertsWithTheTextOrTheDefaultEvenAfterTheColumnWent) {
  const struct {
    std::optional<std::string> error;
    bool columnGone;
    const char* alert;
  } cases[] = {
      {std::string("disk full"), false, "[ERR ] disk full"},
      {std::nullopt, false, "[ERR ] Failed to send attachments"},
      {std::string("relay down"), true, "[ERR ] relay down"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alert);
    clock.advance(std::chrono::seconds(1));
    if (!column) {
      column = new ChatWidget(
          channel, std::make_shared<DynamicMessagesNotify>(clock), controller, [] {}, window.get(),
          &clock);
    }
    column->handleSendAttachments({"/p/a.txt"}, {"a.txt"}, std::nullopt, {}, std::nullopt);
    const auto cmd = SendAttachmentsCmd::fromMap(lastCommand("SendAttachmentsCmd"));
    // The column goes between the command and its answer, so the alert below must come without it.
    if (c.columnGone) {
      delete column;
      column = nullptr;
      vornel_test::pumpEvents();
    }
    worker().reply(SendAttachmentsResult(cmd.id, false, std::nullopt, c.error));
    ASSERT_TRUE(vornel_test::spinUntil([&] { return alerted(QString::fromUtf8(c.alert)); }));
    EXPECT_TRUE(log.contains("[ChatWidget] sending attachments failed: "));
  }
}

}  // namespace
