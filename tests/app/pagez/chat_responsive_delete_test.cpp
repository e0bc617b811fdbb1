// Deleting a chat space from one column of the multi-column page over the fake background port:
// the page stays the current route and the other columns keep their chat spaces and views.
#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <set>

#include "app/bloc/app_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/pagez/chat_responsive_page.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/chat_widget.h"
#include "app/widgetz/delete_confirm_card.h"
#include "app/widgetz/kit_button.h"
#include "app/widgetz/navigator.h"
#include "app/widgetz/overlay_slot.h"
#include "core/bloc/channel_state_ui.h"
#include "core/bloc/somebody_state_ui.h"
#include "tests/app/bloc/app_state_fixture.h"

namespace {

using vornel_test::pumpEvents;

std::shared_ptr<ChannelStateUI> crdChannel(int64_t dbid, const std::string& name) {
  return std::make_shared<ChannelStateUI>(dbid, "uuid-" + name, name,
                                          std::make_shared<SomebodyStateUI>("me", "Me"),
                                          SomebodyStateUIMap{}, 10, ChannelStateUI::Options{});
}

class ChatResponsiveDeleteTest : public vornel_test::AppStateFixture {
 protected:
  ChatResponsiveDeleteTest() {
    AnimationController::setZeroLength(true);
    AnimationController::setDefaultClock(&clock);
    std::vector<vessa::Map> maps;
    for (const auto& c : {crdChannel(1, "alpha"), crdChannel(2, "beta"), crdChannel(3, "gamma")})
      maps.push_back(c->toMap());
    runInit(IsoInitResult(maps, MyselfData::blank()->toMap(), vornel_test::astSettingsMap(0, false),
                          true, true));
    window.resize(1200, 700);
    nav = new Navigator(&window, &clock);
    nav->resize(1200, 700);
    window.show();
    // A page below, so that a wrongful "go back" would leave the multi-column page.
    nav->push(Route::instant([] { return new QWidget; }, {QStringLiteral("/below"), {}}));
    nav->push(Route::instant([this] { return new ChatResponsivePage(&clock); },
                             {ChatResponsivePage::kRouteName, {}}));
    page = qobject_cast<ChatResponsivePage*>(nav->current()->page());
    // The page fills its columns one by one, each after its chat space's first messages came.
    answerMessageLoads();
  }
  ~ChatResponsiveDeleteTest() override {
    delete nav;
    pumpEvents();
    AnimationController::setDefaultClock(nullptr);
    AnimationController::setZeroLength(false);
  }
  // Answers every load of recent messages (none stored) until no more come.
  void answerMessageLoads() {
    for (int round = 0; round < 10; ++round) {
      pumpEvents();
      bool answeredAny = false;
      for (const vessa::Map& load : worker().commandsOf("GetRecentMessagesCmd")) {
        const int64_t id = commandId(load);
        if (!answered.insert(id).second) continue;
        worker().reply(GetRecentMessagesResult::fromObjects({}, id));
        answeredAny = true;
      }
      if (!answeredAny) return;
    }
  }
  int64_t shownDbid(int column) {
    const auto& c = AppState::instance().chatColumns[static_cast<size_t>(column)].channel;
    return c ? c->dbid : 0;
  }
  ChatWidget* view(int column) { return qobject_cast<ChatWidget*>(page->columnContent(column)); }
  DeleteConfirmContent* openDeleteCard(ChatWidget* column) {
    column->showOverlay(ChatOverlayType::deleteConfirm);
    pumpEvents();
    QWidget* content = column->overlaySlot()->content();
    return content ? content->findChild<DeleteConfirmContent*>() : nullptr;
  }

  std::set<int64_t> answered;
  QWidget window;
  Navigator* nav = nullptr;
  QPointer<ChatResponsivePage> page;
};

TEST_F(ChatResponsiveDeleteTest, ADeletionLeavesThePageAndItsOtherColumnsInPlace) {
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->columnCount(), 3);
  const int64_t before[] = {shownDbid(0), shownDbid(1), shownDbid(2)};
  QPointer<ChatWidget> views[] = {view(0), view(1), view(2)};
  for (int i = 0; i < 3; ++i) ASSERT_NE(views[i], nullptr) << i;
  ASSERT_NE(before[0], before[1]);
  ASSERT_NE(before[1], before[2]);

  DeleteConfirmContent* card = openDeleteCard(views[1]);
  ASSERT_NE(card, nullptr);
  card->deleteButton()->click();
  pumpEvents();
  const auto sent = RemoveChannelCmd::fromMap(lastCommand("RemoveChannelCmd"));
  EXPECT_EQ(sent.channelDbid, before[1]);
  worker().reply(RemoveChannelResult(sent.id, true));
  answerMessageLoads();

  // The page is still the one shown, with its three columns.
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(nav->current()->page(), page.data());
  EXPECT_EQ(page->columnCount(), 3);
  EXPECT_EQ(state().connectionState.getChannelByDbid(before[1]), nullptr);
  // The column of the deleted chat space shows it no more; nothing else takes its place.
  EXPECT_EQ(shownDbid(1), 0);
  auto* empty = qobject_cast<QLabel*>(page->columnContent(1));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->text(), "Select a channel");
  // The others keep their chat spaces in the same views, and stay usable.
  for (int i : {0, 2}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(shownDbid(i), before[i]);
    ASSERT_NE(views[i], nullptr);
    EXPECT_EQ(view(i), views[i].data());
    EXPECT_TRUE(views[i]->isVisible());
    EXPECT_EQ(views[i]->channel()->dbid, before[i]);
    DeleteConfirmContent* other = openDeleteCard(views[i]);
    ASSERT_NE(other, nullptr);
    auto* question = other->findChild<QLabel*>(QStringLiteral("delete-question"));
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->text(), QStringLiteral("Are you sure you want to delete \"%1\"?")
                                    .arg(QString::fromStdString(views[i]->channel()->name())));
    other->cancelButton()->click();
    pumpEvents();
    EXPECT_EQ(views[i]->overlayType(), ChatOverlayType::none);
  }
  // The deleted column's view went with it instead of lingering as a window of its own.
  for (QWidget* top : QApplication::topLevelWidgets())
    EXPECT_FALSE(qobject_cast<ChatWidget*>(top) && top->isVisible());
}

}  // namespace
