// The chat column's overlay slot: barrier rules, the channel menu, the closing run and the race
// with a new opening, the export answer, the tags return, the delete.
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLineEdit>

#include "app/bloc/app_actions_ui.h"
#include "app/dialogs/channel_edit_w.h"
#include "app/dialogs/channel_menu_popup.h"
#include "app/dialogs/channel_tags_selector_w.h"
#include "app/root/root_seams.h"
#include "app/widgetz/modal_host.h"
#include "app/widgetz/overlay_slot.h"
#include "app/widgetz/styled_popup_menu.h"
#include "core/data/records/attachment_meta.h"
#include "core/qlog_capture.h"
#include "core/utilz/secret_fingerprint.h"
#include "tests/app/root/root_seams_reset.h"
#include "tests/app/widgetz/chat_test_support.h"
#include "tests/core/async/run_task.h"

namespace {

using namespace std::chrono_literals;

// A row asking for the export popup; its arguments live in its frame.
QCoro::Task<void> awaitExport(ChatWidget* column, std::optional<AttachmentExportResult>* got) {
  *got = co_await column->showAttachmentExportOverlay(
      AttachmentMeta("cuid", "a.png", "image/png", 10));
}

class ChatOverlayTest : public chat_test::ChatColumnTest {
 protected:
  QAbstractButton* button(const QString& text) {
    for (auto* b : column->overlaySlot()->findChildren<QAbstractButton*>()) {
      if (b->text() == text && b->isVisible()) return b;
    }
    return nullptr;
  }
  // The sheet the slot shows now (earlier ones may wait for their deletion).
  template <typename Sheet>
  Sheet* shownSheet() {
    QWidget* frame = column->overlaySlot()->content();
    return frame ? frame->findChild<Sheet*>() : nullptr;
  }
  // The menu asked for at `local` (column coordinates).
  void openMenu(QPoint local) {
    column->showOverlay(ChatOverlayType::channelMenu, column->mapToGlobal(local));
  }
};

// A tap beside the content and Escape close the slot alike, unless the content forbids it: the
// slot takes the focus when shown, so Escape reaches it whatever had the focus before.
TEST_F(ChatOverlayTest, TheBarrierAndEscapeCloseUnlessTheContentForbidsIt) {
  fill(3);
  open();
  struct Row {
    std::function<void()> openIt;
    bool closes;
    const char* what;
  };
  const std::vector<Row> rows = {
      {[&] { column->showAliasSetupOverlay(channel, false, false, channel->me); }, true,
       "alias from a sender name"},
      {[&] { column->showAliasSetupOverlay(channel, true); }, false, "alias from the check"},
      {[&] { column->showOverlay(ChatOverlayType::attachmentPicker); }, true,
       "picker, nothing picked"},
      {[&] {
         column->showOverlay(ChatOverlayType::attachmentPicker);
         flush();  // the picker has reported its empty selection
         column->setPickerHasSelection(true);
       },
       false, "picker with a file"},
      {[&] { column->showOverlay(ChatOverlayType::messages); }, true, "a sheet"},
      {[&] {
         column->findChild<QAbstractButton*>(QStringLiteral("header-details"))->click();
       },
       true, "details from the header"},
  };
  for (const Row& r : rows) {
    r.openIt();
    ASSERT_NE(column->overlayType(), ChatOverlayType::none) << r.what;
    // A tap on the content never closes it.
    tap(column->overlaySlot()->content(), {2, 2});
    EXPECT_NE(column->overlayType(), ChatOverlayType::none) << r.what;
    tap(column->overlaySlot(), {3, 3});  // beside it
    EXPECT_EQ(column->overlayType() == ChatOverlayType::none, r.closes) << r.what;
    column->hideOverlay();
    ASSERT_EQ(column->overlayType(), ChatOverlayType::none);

    // The composer had the focus; the key goes to whatever has it once the content shows.
    QApplication::setActiveWindow(window.get());
    column->expandComposer();
    r.openIt();
    flush();
    QApplication::setActiveWindow(window.get());  // a sheet's start may pass the activation on
    QWidget* focused = QApplication::focusWidget();
    ASSERT_TRUE(focused) << r.what;
    EXPECT_TRUE(column->overlaySlot()->isAncestorOf(focused)) << r.what;
    QTest::keyClick(focused, Qt::Key_Escape);
    EXPECT_EQ(column->overlayType() == ChatOverlayType::none, r.closes) << r.what;
    column->hideOverlay();
    ASSERT_EQ(column->overlayType(), ChatOverlayType::none);
  }
}

TEST_F(ChatOverlayTest, TheBarrierIsDarkerInALightTheme) {
  EXPECT_EQ(OverlaySlotW::kBarrierOpacityDark, 0.32);
  EXPECT_EQ(OverlaySlotW::kBarrierOpacityLight, 0.54);
  fill(3);
  open();
  column->showOverlay(ChatOverlayType::messages);
  const QImage shot = column->grab().toImage();
  // A white surface under black at 54 %: 255 * 0.46.
  const QColor seen = shot.pixelColor(2, 300);
  EXPECT_NEAR(seen.red(), 117, 12);
}

TEST_F(ChatOverlayTest, DetailsFromTheMenuReplacesTheMenu) {
  AnimationController::setZeroLength(false);
  fill(3);
  open();
  openMenu({200, 100});
  clock.advance(250ms);
  ASSERT_NE(button(QStringLiteral("Details")), nullptr);
  button(QStringLiteral("Details"))->click();
  EXPECT_EQ(column->overlayType(), ChatOverlayType::channelDetails);
  clock.advance(300ms);  // the menu's closing run was replaced: no reset
  EXPECT_EQ(column->overlayType(), ChatOverlayType::channelDetails);
  EXPECT_TRUE(column->overlaySlot()->isVisible());
  const auto& s = column->overlayState();
  EXPECT_FALSE(s.somebodyFirst);
  EXPECT_FALSE(s.somebodyExpanded);
  EXPECT_TRUE(s.detailsExpanded);
  // From the header's details button: members first and open.
  column->hideOverlay();
  clock.advance(250ms);
  column->findChild<QAbstractButton*>(QStringLiteral("header-details"))->click();
  EXPECT_TRUE(column->overlayState().somebodyFirst);
  EXPECT_TRUE(column->overlayState().somebodyExpanded);
  EXPECT_FALSE(column->overlayState().detailsExpanded);
}

TEST_F(ChatOverlayTest, TheMenuStaysInsideTheColumn) {
  fill(3);
  open({420, 700});
  const int W = 420, H = 700;
  openMenu({410, 100});
  EXPECT_EQ(column->menuGeometry().left(), W - 208);  // near the right edge
  EXPECT_EQ(column->menuItemCount(), 9);
  column->hideOverlay();

  openMenu({200, 650});  // near the bottom: above the tap
  const int h9 = 9 * 48 + 16;
  EXPECT_EQ(column->menuGeometry().top(), 650 - h9 - 8);
  EXPECT_LE(column->menuGeometry().bottom(), H - 8);
  column->hideOverlay();

  ChatColumnActions::current().canRotateOrchRelay = [](const ChannelStateUI&) { return true; };
  openMenu({200, 100});
  EXPECT_EQ(column->menuItemCount(), 10);
  EXPECT_EQ(column->menuGeometry().height(), 496);
  EXPECT_NE(button(QStringLiteral("Rotate Relay")), nullptr);
  EXPECT_NE(button(QStringLiteral("Show All")), nullptr);
  // "Show All" closes the menu and opens every details line.
  button(QStringLiteral("Show All"))->click();
  EXPECT_EQ(column->overlayType(), ChatOverlayType::none);
  EXPECT_TRUE(column->itemOptions().showDetails);
}

// With the application's own menu builder the column's menu has "Show All", and its entries
// open the column's contents rather than the menu's modal defaults; its star entry toggles
// through the same action as every other menu.
TEST_F(ChatOverlayTest, TheApplicationsMenuTakesTheColumnsCallbacks) {
  wireRootSeams();
  using Toggle = QCoro::Task<bool> (*)(std::shared_ptr<ChannelStateUI>);
  const Toggle* toggle = ChatColumnActions::current().toggleStarredTag.target<Toggle>();
  ASSERT_NE(toggle, nullptr);
  EXPECT_EQ(*toggle, &AppActionsUI::toggleStarredTag);
  fill(3);
  open();
  openMenu({200, 100});
  EXPECT_NE(button(QStringLiteral("Show All")), nullptr);
  EXPECT_NE(button(QStringLiteral("Delete")), nullptr);
  ASSERT_NE(button(QStringLiteral("Settings")), nullptr);
  button(QStringLiteral("Settings"))->click();
  EXPECT_EQ(column->overlayType(), ChatOverlayType::editChannel);
  EXPECT_TRUE(ModalHost::open(window.get()).isEmpty());
  vornel_test::resetRootSeams();
  ChannelMenuPopup::canRotateOrchRelay = nullptr;
}

TEST_F(ChatOverlayTest, AnExportPopupClosedBesideItAnswersCancelAfterTheClosingRun) {
  AnimationController::setZeroLength(false);
  fill(3);
  open();
  auto task = column->showAttachmentExportOverlay(AttachmentMeta("cuid", "a.png", "image/png", 10));
  clock.advance(250ms);
  ASSERT_EQ(column->overlayType(), ChatOverlayType::attachmentExport);
  column->overlaySlot()->barrierTapped();
  clock.advance(249ms);
  flush();
  EXPECT_EQ(column->overlayType(), ChatOverlayType::attachmentExport);
  ASSERT_NE(column->overlayState().exportCompleter, nullptr);
  clock.advance(1ms);
  EXPECT_EQ(column->overlayType(), ChatOverlayType::none);
  EXPECT_EQ(vornel_test::runTask(std::move(task)).action, AttachmentExportAction::cancel);
}

TEST_F(ChatOverlayTest, AColumnDisposedWhileTheExportWaitsAnswersCancel) {
  fill(3);
  open();
  std::optional<AttachmentExportResult> got;
  auto row = awaitExport(column, &got);
  delete column;
  column = nullptr;
  EXPECT_FALSE(got);  // answered from the event loop, not inside the destructor
  flush();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->action, AttachmentExportAction::cancel);
}

TEST_F(ChatOverlayTest, OpeningWithinTheClosingRunKeepsTheNewContent) {
  AnimationController::setZeroLength(false);
  fill(3);
  open();
  column->showOverlay(ChatOverlayType::shareChannel);
  clock.advance(250ms);
  column->hideOverlay();
  clock.advance(100ms);
  EXPECT_EQ(column->overlayType(), ChatOverlayType::shareChannel);  // still drawn while closing
  column->showOverlay(ChatOverlayType::messages);
  clock.advance(500ms);
  EXPECT_EQ(column->overlayType(), ChatOverlayType::messages);
  EXPECT_TRUE(column->overlaySlot()->isVisible());
  EXPECT_EQ(column->overlaySlot()->progress(), 1.0);
}

// The settings sheet's tags button swaps in the tags sheet and back, keeping what was typed;
// closing the tags sheet opened from the menu stores changed tags itself.
TEST_F(ChatOverlayTest, TheTagsReturnOnlyInTheMultiColumnLayout) {
  fill(3);
  open({800, 700});  // two columns
  column->switchOverlay(ChatOverlayType::editChannel);
  auto* sheet = shownSheet<ChannelEditW>();
  ASSERT_NE(sheet, nullptr);
  const int alias = sheet->form()->aliasIndex();
  sheet->form()->formManager().setValue(alias, QStringLiteral("typed before"));
  auto* tagsButton = sheet->findChild<QAbstractButton*>(QStringLiteral("edit-tags"));
  ASSERT_NE(tagsButton, nullptr);
  tagsButton->click();
  EXPECT_EQ(column->overlayType(), ChatOverlayType::tagsSelector);
  auto* tags = shownSheet<ChannelTagsSelectorW>();
  ASSERT_NE(tags, nullptr);
  tags->cancel();
  EXPECT_EQ(column->overlayType(), ChatOverlayType::editChannel);
  sheet = shownSheet<ChannelEditW>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->form()->formManager().getValue(alias), QStringLiteral("typed before"));
  flush();
  EXPECT_FALSE(column->overlayState().pendingEditValues.has_value());
  column->hideOverlay();

  window->resize(420, 700);  // one column: the button opens its own sheet, the slot stays
  column->switchOverlay(ChatOverlayType::editChannel);
  sheet = shownSheet<ChannelEditW>();
  ASSERT_NE(sheet, nullptr);
  sheet->findChild<QAbstractButton*>(QStringLiteral("edit-tags"))->click();
  flush();
  EXPECT_EQ(column->overlayType(), ChatOverlayType::editChannel);
  ASSERT_EQ(ModalHost::open(window.get()).size(), 1);
  ModalHost::dismiss(ModalHost::open(window.get()).front()->content());
  flush();
}

TEST_F(ChatOverlayTest, ADeleteClosesTheSlotThenRunsTheHostsLeaveAction) {
  fill(3);
  open();
  column->switchOverlay(ChatOverlayType::deleteConfirm);
  column->onChannelDeleted();  // no leave action: the column stays as it is
  EXPECT_EQ(column->overlayType(), ChatOverlayType::none);

  int left = 0;
  ChatOverlayType typeWhenLeaving = ChatOverlayType::deleteConfirm;
  column->setLeaveAction([&] {
    ++left;
    typeWhenLeaving = column->overlayType();
  });
  column->switchOverlay(ChatOverlayType::deleteConfirm);
  column->onChannelDeleted();
  EXPECT_EQ(left, 1);
  EXPECT_EQ(typeWhenLeaving, ChatOverlayType::none);
}

}  // namespace

namespace {

TEST_F(ChatOverlayTest, StarFromTheMenuClosesItAndTogglesOnce) {
  fill(3);
  open();
  int toggles = 0;
  ChatColumnActions::current().toggleStarredTag = [&](auto) -> QCoro::Task<bool> {
    ++toggles;
    co_return true;
  };
  openMenu({200, 100});
  ASSERT_NE(button(QStringLiteral("Star")), nullptr);
  button(QStringLiteral("Star"))->click();
  flush();
  EXPECT_EQ(toggles, 1);
  EXPECT_EQ(column->overlayType(), ChatOverlayType::none);
  // A starred chat space offers "Unstar".
  channel->tags = "Starred";
  openMenu({200, 100});
  EXPECT_NE(button(QStringLiteral("Unstar")), nullptr);
}

}  // namespace

namespace {

TEST_F(ChatOverlayTest, ASheetSitsAtTheBottomCentreAtMost400Wide) {
  fill(3);
  open({420, 700});
  column->switchOverlay(ChatOverlayType::editChannel);
  QWidget* sheet = column->overlaySlot()->content();
  ASSERT_NE(sheet, nullptr);
  const QRect r = sheet->geometry();
  EXPECT_GT(r.height(), 40) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
  EXPECT_EQ(r.bottom() + 1, 700);
  EXPECT_EQ(r.left(), 16);
  EXPECT_EQ(r.width(), 420 - 32);
  EXPECT_GE(r.top(), OverlaySlotW::kSheetTopGap);
  EXPECT_TRUE(sheet->isVisible());
  column->hideOverlay();
  open({900, 700});
  column->switchOverlay(ChatOverlayType::messages);
  EXPECT_EQ(column->overlaySlot()->content()->width(), 400);
}

}  // namespace

namespace {

// From the menu the tags sheet stores changed tags itself when it closes, and nothing when
// they did not change.
TEST_F(ChatOverlayTest, TheTagsSheetFromTheMenuStoresOnlyChangedTags) {
  vornel_test::QlogCapture log;
  fill(3);
  open({420, 700});
  channel->tags = "Work";
  column->switchOverlay(ChatOverlayType::tagsSelector);
  shownSheet<ChannelTagsSelectorW>()->save();  // unchanged
  flush();
  EXPECT_EQ(column->overlayType(), ChatOverlayType::none);
  EXPECT_FALSE(log.contains("[AAUI] saveChannelTags()"));

  column->switchOverlay(ChatOverlayType::tagsSelector);
  auto* sheet = shownSheet<ChannelTagsSelectorW>();
  sheet->toggleTag("Family");
  sheet->save();
  flush();
  EXPECT_EQ(channel->tags, std::optional<std::string>("Work,Family"));
  EXPECT_TRUE(log.contains("[AAUI] saveChannelTags()  channelDbid: " +
                           std::to_string(channel->dbid) +
                           ", tags: " + secretFingerprint("Work,Family")));
}

}  // namespace
