// The relay list page offscreen over a seeded connection model and the fake background port:
// the add menus, a chosen entry's sheet surviving the menu's closing run, taps inside and beside
// a sheet, the POOLS order after a refresh, quick provisioning (one at a time per orchestrator),
// two pages (a pushed route and one embedded in the multi-column page) each keeping its own
// notifiers, and every view closed while its request is in flight.
#include "app/pagez/relay_list_page.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include "app/bloc/app_init_prefs.h"
#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/orchestrator_add_sheet_w.h"
#include "app/dialogs/orchestrator_delete_sheet_w.h"
#include "app/dialogs/orchestrator_edit_sheet_w.h"
#include "app/dialogs/orchestrator_import_sheet_png_w.h"
#include "app/dialogs/png_import_sheet_w.h"
#include "app/dialogs/relay_add_w.h"
#include "app/dialogs/relay_delete_sheet_w.h"
#include "app/dialogs/relay_import_redeem_dialog_w.h"
#include "app/dialogs/relay_import_sheet_w.h"
#include "app/dialogs/relay_orch_provision_sheet_w.h"
#include "app/dialogs/relay_pool_delete_sheet_w.h"
#include "app/dialogs/relay_pool_edit_w.h"
#include "app/notify/named_row_values.h"
#include "app/pagez/app_routes.h"
#include "app/pagez/chat_responsive_page.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/dynamic_list_widget.h"
#include "app/widgetz/navigator.h"
#include "app/widgetz/orchestrator_card.h"
#include "app/widgetz/orchestrator_details_content.h"
#include "app/widgetz/relay_card2_w.h"
#include "app/widgetz/relay_pool_details_content.h"
#include "app/widgetz/styled_popup_menu.h"
#include "app/widgetz/styled_sheet_container.h"
#include "core/async/detached.h"
#include "core/proc/cmd/iso_cmds.h"
#include "relay/test_certificates.h"
#include "tests/app/bloc/app_state_fixture.h"
#include "tests/app/widgetz/relay_test_support.h"

using namespace std::chrono_literals;
using vornel_test::pumpEvents;
using vornel_test::rtsOrch;
using vornel_test::rtsPool;
using vornel_test::rtsRelay;

namespace {

// The view of class W inside a slot's content, or none.
template <class W>
W* viewIn(QWidget* content) {
  // The search takes in the whole subtree and stops at the first match, so the view may sit inside
  // any number of boxes. It gives null when there is no W, which the callers use as the test for
  // an empty slot.
  return content->findChild<W*>();
}

// One window hosts whatever a test opens, over a model seeded with two pools and one relay. Tests
// drive the page directly, move the virtual clock with advance(), and answer requests through the
// fake worker, so no animation waits for real time.
class RelayListPageTest : public vornel_test::AppStateFixture {
 public:
  RelayListPageTest() {
    // The virtual clock becomes the default before any widget exists, so animation controllers
    // created without a clock of their own also follow advance().
    AnimationController::setDefaultClock(&clock);
    runInit(vornel_test::astSnapshot(vornel_test::astSettingsMap(0, false)));
    // "beta" goes in before "Alpha" on purpose: insertion order and name order differ, so a list
    // that merely kept the insertion order would fail the order test.
    model().addRelayPool(rtsPool(10, "beta", {}));
    model().addRelayPool(rtsPool(11, "Alpha", {}));
    // Relay r1 belongs to pool 10 alone, and pool 11 stays empty. Ids 1, 10 and 11 are used by the
    // tests below to fetch their selections from the model.
    model().addRelayToPools(rtsRelay(1, "r1")->relayData->copyWith(), {10});
    window.resize(420, 800);
    window.show();
  }
  ~RelayListPageTest() override {
    // The navigator and the page are destroyed here, while the window, the model and the clock
    // still exist. In tests that push no routes nav is null and the delete does nothing. Deleting
    // them ahead of the window also means the window never deletes them as its children.
    delete nav;
    page.reset();
    // Work that the destroyed widgets left in the event queue runs now, while the virtual clock is
    // still the default; only after that is the default taken away.
    pumpEvents();
    AnimationController::setDefaultClock(nullptr);
  }
  ConnectionStateUI& model() { return state().connectionState; }
  // Plays the host for a page that no navigator shows: it calls initState() and then
  // didChangeDependencies() by hand, in that order, and pumps events so the first build is
  // complete on return. The reference stays valid until the next open() or the end of the test,
  // since the fixture owns the page.
  RelayListPage& open(bool embedded = false) {
    page = std::make_unique<RelayListPage>(
        embedded, [this] { ++closes; }, &clock, &window);
    page->resize(420, 800);
    page->show();
    page->initState();
    page->didChangeDependencies();
    pumpEvents();
    return *page;
  }
  // Moving the clock fires what is due, and pumping afterwards delivers what those timers queued,
  // such as rebuilds. Checks placed after this call therefore see the settled state at exactly
  // that virtual time.
  void advance(std::chrono::milliseconds span) {
    clock.advance(span);
    pumpEvents();
  }
  static QStringList labels(const std::vector<StyledMenuItem>& items) {
    QStringList out;
    for (const auto& item : items) out << item.label;
    return out;
  }
  // Sends a full left-button press and release straight to the widget, skipping Qt's hit testing.
  // The receiver is thus the widget named by the caller, whatever lies on top of it at that point.
  static void click(QWidget* w, QPoint at) {
    const QPointF local(at);
    QMouseEvent press(QEvent::MouseButtonPress, local, w->mapToGlobal(local), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    // On a release Qt reports the button that went up as the cause and leaves it out of the
    // buttons still held, hence LeftButton followed by NoButton.
    QMouseEvent release(QEvent::MouseButtonRelease, local, w->mapToGlobal(local), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
  }
  // Chooses the menu entry `label` as a tap on its row would.
  void choose(RelayListPage& p, const QString& label) {
    // Must run while the menu is open, because both the rows and the labels come from the overlay
    // now showing. A failed assertion here ends only this helper, not the test that called it.
    QWidget* content = p.overlaySlot()->content();
    ASSERT_TRUE(content);
    const auto items = labels(p.menuItems(p.overlayType()));
    // Buttons are matched to entries by position: the label's index among the menu items is taken
    // as the index of its row. For "Add Relay Pool" without orchestrators that is index 2. Any
    // extra button placed in the menu ahead of the rows would shift the match.
    const auto rows = content->findChildren<QAbstractButton*>();
    const int index = items.indexOf(label);
    ASSERT_GE(index, 0);
    ASSERT_LT(index, rows.size());
    rows[index]->click();
  }
  // Reduces the pools to their names in list order, so a failed comparison prints readable text
  // and checks order and content together.
  static std::vector<std::string> names(const RelayPoolUIList& pools) {
    std::vector<std::string> out;
    for (const auto& p : pools) out.push_back(p->relayPoolData->name);
    return out;
  }

  // Declared ahead of the page so that it is destroyed after it: members go in reverse order. The
  // page is built with this window, and the unique_ptr has to release it before the window could
  // delete it as a child.
  QWidget window;
  std::unique_ptr<RelayListPage> page;
  // A raw pointer, filled only by the test that pushes routes and deleted in the destructor.
  Navigator* nav = nullptr;
  int closes = 0;
};

TEST_F(RelayListPageTest, AddMenusByTabAndOrchestrators) {
  RelayListPage& p = open();
  p.addPressed();
  EXPECT_EQ(p.overlayType(), RelayOverlayType::actionsMenu);
  EXPECT_EQ(labels(p.menuItems(RelayOverlayType::actionsMenu)),
            (QStringList{"Add Relay", "Import Relay", "Add Relay Pool"}));
  // The menu is already open when the orchestrator arrives. menuItems() works from the model at
  // the time of the call, so "Add Relay (Orch)" appears in second place without reopening
  // anything.
  model().addOrchestrator(*rtsOrch(3, "Harbour", std::nullopt));
  EXPECT_EQ(labels(p.menuItems(RelayOverlayType::actionsMenu)),
            (QStringList{"Add Relay", "Add Relay (Orch)", "Import Relay", "Add Relay Pool"}));
  // The closing run takes 250 ms, and the full span is let through so that the menu opened next
  // starts from an empty slot.
  p.hideOverlay();
  advance(250ms);
  p.tapOrchestrators();
  EXPECT_EQ(p.addButton()->toolTip(), QStringLiteral("Add or import orchestrator"));
  EXPECT_EQ(p.tabColor(RelayTab::orchestrators), ThemeFactory::current().scheme.primary);
  EXPECT_EQ(p.tabColor(RelayTab::online), QColor(Qt::gray));
  // This time the menu opens through real mouse events on the button instead of addPressed(),
  // which also proves the button's wiring. The same button now leads to the orchestrator menu
  // because of the selected tab.
  click(p.addButton(), p.addButton()->rect().center());
  EXPECT_EQ(p.overlayType(), RelayOverlayType::orchestratorActions);
  EXPECT_EQ(labels(p.menuItems(RelayOverlayType::orchestratorActions)),
            (QStringList{"Add Orchestrator", "Import Orchestrator"}));
}

TEST_F(RelayListPageTest, AChosenEntrysSheetOutlivesTheMenusClosingRun) {
  RelayListPage& p = open();
  p.addPressed();
  advance(250ms);
  // Choosing an entry closes the menu and opens the sheet in the same slot, so the menu's closing
  // run and the sheet's opening run overlap.
  choose(p, QStringLiteral("Add Relay Pool"));
  advance(250ms);
  // By now 750 ms have passed since the choice, well beyond the menu's 250 ms run. If the end of
  // that run cleared the slot without checking what it holds, the sheet would be gone and the next
  // lines would fail.
  advance(500ms);
  EXPECT_EQ(p.overlayType(), RelayOverlayType::addRelayPool);
  // The page's own overlay type and the kind stored in the slot are two records of one fact; both
  // have to name the sheet and not the menu.
  EXPECT_EQ(p.overlaySlot()->kind(), static_cast<int>(RelayOverlayType::addRelayPool));
  auto* editor = p.overlaySlot()->content()->findChild<RelayPoolEditW*>();
  ASSERT_TRUE(editor);
  EXPECT_FALSE(editor->isEditMode());

  // A tap inside the sheet keeps it; one on the barrier closes it after the 250 ms run.
  click(editor, QPoint(5, 5));
  // 300 ms is longer than the closing run, so had the tap started one, the type would already be
  // none here.
  advance(300ms);
  EXPECT_EQ(p.overlayType(), RelayOverlayType::addRelayPool);
  // The sheet is anchored at the bottom, so a point near the top left corner of the slot falls on
  // the barrier.
  click(p.overlaySlot(), QPoint(10, 10));
  // The type has to last through the whole run and drop exactly at its end: still set after 249
  // ms, gone after 249 + 1 = 250 ms. Clearing it early would take the content away while it is
  // still sliding out.
  advance(249ms);
  EXPECT_EQ(p.overlayType(), RelayOverlayType::addRelayPool);
  advance(1ms);
  EXPECT_EQ(p.overlayType(), RelayOverlayType::none);
  EXPECT_FALSE(p.overlaySlot()->isOpen());
}

TEST_F(RelayListPageTest, RowCallbacksOpenTheirOverlaysAndMissingSelectionsShowNothing) {
  RelayListPage& p = open();
  NamedRowValues values;
  // The relay delete row callback opens this sheet for that relay.
  p.showOverlay(RelayOverlayType::deleteRelay, nullptr, model().getRelayById(1));
  advance(250ms);
  auto* sheet = p.overlaySlot()->content()->findChild<RelayDeleteSheetW*>();
  ASSERT_TRUE(sheet);
  sheet->handleCancel();  // its close action empties the slot like the barrier
  advance(250ms);
  EXPECT_EQ(p.overlayType(), RelayOverlayType::none);
  // Closing drops the selection along with the type. A relay left behind here would reappear in
  // the next delete sheet opened without one.
  EXPECT_FALSE(p.overlayRelay());
  // Without its relay the delete value shows an empty slot that closes the usual way.
  p.showOverlay(RelayOverlayType::deleteRelay);
  advance(250ms);
  // The condition accepts either no content at all or content without the delete sheet, and it
  // avoids searching through a null pointer.
  EXPECT_FALSE(p.overlaySlot()->content() &&
               p.overlaySlot()->content()->findChild<RelayDeleteSheetW*>());
  p.hideOverlay();
  advance(250ms);
  EXPECT_EQ(p.overlayType(), RelayOverlayType::none);
}

TEST_F(RelayListPageTest, PoolsStayInNameOrderAfterARefresh) {
  RelayListPage& p = open();
  EXPECT_EQ(names(p.relayPoolNotify()->llist), (std::vector<std::string>{"Alpha", "beta"}));
  model().addRelayPool(rtsPool(12, "Aardvark", {}));
  model().addRelayPool(rtsPool(13, "zulu", {}));
  // The notifier is read straight after the two additions with no events pumped in between, so the
  // model has to update the page's list synchronously. "Aardvark" moves to the front although it
  // was added third.
  EXPECT_EQ(names(p.relayPoolNotify()->llist),
            (std::vector<std::string>{"Aardvark", "Alpha", "beta", "zulu"}));
  p.tapPools();
  EXPECT_EQ(p.currentList()->objectName(), QStringLiteral("pools_list"));
}

TEST_F(RelayListPageTest, QuickProvisioningSuccessAndFailure) {
  // Set up before the first request so that the alerts raised below are collected in shown,
  // including their duration and action button.
  vornel_test::RtsAlerts alerts;
  RelayListPage& p = open();
  p.tapPools();
  auto orch = rtsOrch(3, "Harbour", std::nullopt);
  // The handler is a coroutine: it sends its command and then waits for the answer, so the test
  // can read the command and reply to it while run is still unfinished.
  auto run = vornel_test::startTask(p.handleNewRelayFromOrch(orch));
  auto cmd = OrchProvisionRelayCmd::fromMap(lastCommand("OrchProvisionRelayCmd"));
  EXPECT_EQ(cmd.orchestratorDbid, 3);
  EXPECT_EQ(cmd.relayClass, "standard");
  // The alias is the orchestrator's name, a separator and a 24-character suffix: "Harbour - " has
  // 10 characters, so 34 in all. The suffix is checked by length alone, and later checks take the
  // alias from the command.
  ASSERT_EQ(cmd.alias.size(), std::string("Harbour - ").size() + 24);
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // "starts with" test.
  EXPECT_EQ(cmd.alias.rfind("Harbour - ", 0), 0u);
  RelayData made(12, "made", "127.0.0.1", 19772, "token", 60, "user", cmd.alias);
  // The answer carries the id of the command it belongs to; the waiting task is found by that id,
  // so an answer with another id would leave it waiting.
  worker().reply(OrchProvisionRelayResult(cmd.id, 12, made.toMap(), std::nullopt));
  // The reply reaches the task through the event loop, so the test spins until the task has ended
  // before it looks at any outcome.
  ASSERT_TRUE(vornel_test::spinUntil([&] { return run->ended(); }));
  EXPECT_TRUE(log.contains("[RelayPage] Provisioning relay for orch Harbour: alias=" + cmd.alias));
  ASSERT_FALSE(alerts.shown.empty());
  const AlertData& done = alerts.shown.back();
  EXPECT_EQ(done.text,
            QStringLiteral("Relay \"%1\" created").arg(QString::fromStdString(cmd.alias)));
  EXPECT_EQ(done.duration, 4s);
  ASSERT_TRUE(done.hasActionButton());
  EXPECT_EQ(*done.actionButtonText, QStringLiteral("View/Edit"));
  // The page is still on the pools tab at this point, so reaching the list tab is the effect of
  // the alert's action and not of the provisioning itself.
  done.onActionButton();
  EXPECT_EQ(p.currentTab(), RelayTab::list);

  auto failed = vornel_test::startTask(p.handleNewRelayFromOrch(orch));
  // Reuses cmd for the second request. Its new id is needed, because the first one has already
  // been answered.
  cmd = OrchProvisionRelayCmd::fromMap(lastCommand("OrchProvisionRelayCmd"));
  // A refusal has no relay: the id is -1, the relay map is absent and only the error text is set.
  // That text ends up in the alert after the fixed prefix.
  worker().reply(OrchProvisionRelayResult(cmd.id, -1, std::nullopt, std::string("no capacity")));
  ASSERT_TRUE(vornel_test::spinUntil([&] { return failed->ended(); }));
  EXPECT_EQ(GlobalUIAlert::alertList.last(),
            QStringLiteral("[ERR ] Failed to provision relay: no capacity"));
  EXPECT_EQ(p.currentTab(), RelayTab::list);
}

// A provisioning that runs makes its orchestrator's "New Relay" busy: a second tap creates no
// second relay, while another orchestrator can still provision.
TEST_F(RelayListPageTest, AQuickProvisioningThatRunsMakesItsEntryBusy) {
  auto harbour = rtsOrch(3, "Harbour", std::nullopt);
  auto quay = rtsOrch(4, "Quay", std::nullopt);
  // Both are in the model before the page opens, because the busy state is read from their cards
  // and a card exists only for an orchestrator in the model.
  model().addOrchestrator(*harbour);
  model().addOrchestrator(*quay);
  RelayListPage& p = open();
  p.tapOrchestrators();
  pumpEvents();
  // "New Relay" of the card named `name`, as its menu would show it.
  const auto newRelayEnabled = [&](const QString& name) -> std::optional<bool> {
    for (auto* card : p.findChildren<OrchestratorCard*>()) {
      if (card->findChild<QLabel*>(QStringLiteral("OrchestratorName"))->text() != name) continue;
      for (const StyledMenuItem& item : card->menuItems())
        if (item.label == QStringLiteral("New Relay")) return item.enabled;
    }
    return std::nullopt;
  };
  EXPECT_EQ(newRelayEnabled(QStringLiteral("Harbour")), true);
  // Events are pumped before counting so that a command still on its way to the worker is
  // included. Without this a forbidden second command could slip past the check.
  const auto provisions = [&] {
    pumpEvents();
    return worker().countOf("OrchProvisionRelayCmd");
  };
  // Later checks compare with this baseline, so commands sent during setup would not upset them.
  const int before = provisions();
  auto first = vornel_test::startTask(p.handleNewRelayFromOrch(harbour));
  // Kept for the reply further down: once Quay's request is out, lastCommand() no longer returns
  // Harbour's.
  const auto cmd = OrchProvisionRelayCmd::fromMap(lastCommand("OrchProvisionRelayCmd"));
  EXPECT_EQ(newRelayEnabled(QStringLiteral("Harbour")), false);
  EXPECT_EQ(newRelayEnabled(QStringLiteral("Quay")), true);
  auto second = vornel_test::startTask(p.handleNewRelayFromOrch(harbour));
  // The refused call ends at once although no answer has been sent, and the count stays at one new
  // command. The guard thus sits in the handler itself and does not rely on the menu entry being
  // disabled.
  EXPECT_TRUE(second->ended());
  EXPECT_EQ(provisions(), before + 1);
  auto other = vornel_test::startTask(p.handleNewRelayFromOrch(quay));
  // The busy mark is kept per orchestrator: Quay's request goes out while Harbour's is still
  // waiting, giving two new commands.
  EXPECT_EQ(provisions(), before + 2);

  RelayData made(12, "made", "127.0.0.1", 19772, "token", 60, "user", cmd.alias);
  worker().reply(OrchProvisionRelayResult(cmd.id, 12, made.toMap(), std::nullopt));
  ASSERT_TRUE(vornel_test::spinUntil([&] { return first->ended(); }));
  // Only the orchestrator whose request was answered becomes free. A single flag for the whole
  // page would have released Quay here as well.
  EXPECT_EQ(newRelayEnabled(QStringLiteral("Harbour")), true);
  EXPECT_EQ(newRelayEnabled(QStringLiteral("Quay")), false);
  const auto quayCmd = OrchProvisionRelayCmd::fromMap(lastCommand("OrchProvisionRelayCmd"));
  // The second request fails on purpose, to show that an error frees the entry just as a success
  // does. Otherwise one refusal would block that orchestrator for as long as the page lives.
  worker().reply(OrchProvisionRelayResult(quayCmd.id, -1, std::nullopt, std::string("full")));
  ASSERT_TRUE(vornel_test::spinUntil([&] { return other->ended(); }));
  EXPECT_EQ(newRelayEnabled(QStringLiteral("Quay")), true);
  EXPECT_EQ(provisions(), before + 2);
}

TEST_F(RelayListPageTest, APushedAndAnEmbeddedPageEachKeepTheirOwnNotifiers) {
  AppInitPrefs::instance().init();
  nav = new Navigator(&window, &clock);
  nav->setOnGenerateRoute(&AppRoutes::onGenerateRoute);
  nav->resize(420, 800);
  // A route is placed underneath first, so the relay page pushed on top of it has something to
  // return to when it is popped at the end.
  auto under = vornel_test::startTask(nav->pushNamed(QStringLiteral("/settings")));
  pumpEvents();
  auto pushing = vornel_test::startTask(nav->pushNamed(RelayListPage::kRouteName));
  pumpEvents();
  auto* pushed = qobject_cast<RelayListPage*>(nav->current()->page());
  ASSERT_TRUE(pushed);
  // The route builds the page in its standalone form, while the column below builds the embedded
  // one. The two exist at the same time over one model.
  EXPECT_FALSE(pushed->isEmbedded());

  // The multi-column page's last column shows the embedded page and keeps it across rebuilds.
  // (Two columns without the page's own layout switch, which follows the window's width.)
  state().initChatColumns(2);
  // A local object, so it and its embedded page are gone before the fixture's destructor deletes
  // the navigator.
  ChatResponsivePage columns(&clock, &window);
  columns.resize(800, 700);
  columns.toggleLastColumnView(LastColumnView::relays);
  pumpEvents();
  auto* embedded = columns.findChild<RelayListPage*>();
  ASSERT_TRUE(embedded);
  EXPECT_TRUE(embedded->isEmbedded());
  // One set of notifiers for each living page. The count is the direct evidence of registration;
  // the list sizes below show that each set is really fed.
  EXPECT_EQ(model().notifySetCount(), 2u);

  model().addRelayToPools(rtsRelay(2, "r2")->relayData->copyWith(), {});  // a refresh
  pumpEvents();
  // Comparing addresses proves that the rebuild kept the same page object. A new one would have
  // lost its tab, its open overlay and its notifier set.
  EXPECT_EQ(columns.findChild<RelayListPage*>(), embedded) << "kept across the rebuild";
  // Relay r2 is in no pool but still counts in the alphabetical list: r1 and r2 make 2 on both
  // pages.
  EXPECT_EQ(pushed->relayABCNotify()->llist.size(), 2u);
  EXPECT_EQ(embedded->relayABCNotify()->llist.size(), 2u);

  // Closing the embedded page (its close button) leaves the pushed one fed.
  embedded->findChild<QAbstractButton*>(QStringLiteral("RelayListClose"))->click();
  pumpEvents();
  EXPECT_EQ(columns.lastColumnView(), LastColumnView::chat);
  // Closing removed the embedded page's set and left the other. If it cleared all sets the count
  // would be 0, and the pushed page would stay at two relays after the next addition.
  EXPECT_EQ(model().notifySetCount(), 1u);
  model().addRelayToPools(rtsRelay(3, "r3")->relayData->copyWith(), {});
  EXPECT_EQ(pushed->relayABCNotify()->llist.size(), 3u);

  // Popping the pushed page with a sheet open unregisters exactly its set.
  columns.toggleLastColumnView(LastColumnView::relays);
  pumpEvents();
  // The earlier embedded pointer is not used after its page was closed; the column has built
  // another page, and it has to be looked up again.
  auto* again = columns.findChild<RelayListPage*>();
  ASSERT_TRUE(again);
  pushed->showOverlay(RelayOverlayType::deleteRelay, nullptr, model().getRelayById(1));
  advance(250ms);
  EXPECT_EQ(model().notifySetCount(), 2u);
  ASSERT_TRUE(nav->maybePop());
  // Lets the route's leaving transition finish so that the page is destroyed. From here on pushed
  // must not be touched, and only again is used.
  advance(400ms);
  EXPECT_EQ(model().notifySetCount(), 1u);
  model().addRelayToPools(rtsRelay(4, "r4")->relayData->copyWith(), {});
  // r1 to r4 make 4. The remaining page is fed although the popped one went away with a sheet
  // still open.
  EXPECT_EQ(again->relayABCNotify()->llist.size(), 4u);
}

// The import kinds show their sheets with the file section; "Cancel" empties the slot.
TEST_F(RelayListPageTest, ImportKindsShowTheImportSheets) {
  RelayListPage& p = open();
  // Both kinds wrap the same inner sheet and differ in its title, so one loop covers them. Each
  // round has to leave the slot empty for the next.
  for (const auto type : {RelayOverlayType::importRelay, RelayOverlayType::importOrchestratorPng}) {
    p.showOverlay(type);
    advance(250ms);
    auto* sheet = p.overlaySlot()->content()->findChild<PngImportSheetW*>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("PngImportTitle"))->text(),
              type == RelayOverlayType::importRelay ? QStringLiteral("Import Relay PNG")
                                                    : QStringLiteral("Import Orchestrator PNG"));
    EXPECT_TRUE(sheet->findChild<QWidget*>(QStringLiteral("PngImportFileSection")));
    sheet->cancel();
    advance(250ms);
    EXPECT_EQ(p.overlayType(), RelayOverlayType::none);
  }
}

// Every kind of the slot: the view it builds from the page's selections (sheets in a sheet box,
// the two panels with their icon and name), an empty slot when its selection is missing, and a
// sheet's own close emptying the slot exactly as a tap on the barrier does.
TEST_F(RelayListPageTest, EveryKindBuildsItsContentOrAnEmptySlot) {
  RelayListPage& p = open();
  model().addOrchestrator(*rtsOrch(3, "Harbour", std::nullopt));
  // The selections are fetched once and held as shared pointers, so the views can later be checked
  // for holding this very pool object and not just an equal one.
  const auto pool = model().getRelayPool(10);
  const auto relay = model().getRelayById(1);
  const auto orch = model().orchestrators().front();
  // Tells the loop which single selection to pass for a kind, and whether the kind has a
  // "selection missing" case to try at all.
  enum class Needs { nothing, pool, relay, orch };
  using T = RelayOverlayType;
  // One row for each overlay kind. The loop below stays the same for all of them, so a new kind
  // needs a row here and no further test code.
  struct Case {
    T type;
    Needs needs;
    // Whether the slot's content holds the kind's view, made for the selection.
    std::function<bool(QWidget*)> holds;
    // The view's own close action; none for menus and panels.
    std::function<void(QWidget*)> close;
  };
  // A centre panel with its header's icon and name.
  const auto panel = [](RelayIcon icon, QString name) {
    // The icon and name are captured by value because the returned function is called after
    // panel() has returned, when its parameters no longer exist.
    return [icon, name](QWidget* in) {
      auto* title = in->findChild<QLabel*>(QStringLiteral("RelayPanelTitle"));
      auto* mark = in->findChild<QLabel*>(QStringLiteral("RelayPanelIcon"));
      // The icon is compared through the number stored as a property on the label, so the check
      // needs no pixels.
      return title && title->text() == name && mark &&
             mark->property("relayIcon").toInt() == static_cast<int>(icon);
    };
  };
  // The rows have to follow the declaration order of the enum, as the two assertions after the
  // table require.
  const std::vector<Case> cases{
      {T::actionsMenu,
       Needs::nothing,
       [&](QWidget* in) { return viewIn<StyledPopupMenuContent>(in) != nullptr; },
       {}},
      {T::addRelay, Needs::nothing, [&](QWidget* in) { return viewIn<RelayAddW>(in) != nullptr; },
       [&](QWidget* in) { viewIn<RelayAddW>(in)->closeSheet(); }},
      {T::importRelay, Needs::nothing,
       [&](QWidget* in) { return viewIn<RelayImportSheetW>(in) != nullptr; },
       [&](QWidget* in) { viewIn<RelayImportSheetW>(in)->sheet()->cancel(); }},
      {T::addRelayPool, Needs::nothing,
       [&](QWidget* in) {
         auto* w = viewIn<RelayPoolEditW>(in);
         // In add mode the editor must not carry a pool, even though other kinds in the same slot
         // do pass one.
         return w && !w->isEditMode() && !w->pool();
       },
       [&](QWidget* in) { viewIn<RelayPoolEditW>(in)->closeSheet(); }},
      {T::editRelayPool, Needs::pool,
       [&](QWidget* in) {
         auto* w = viewIn<RelayPoolEditW>(in);
         // Compares pointers: the editor has to work on the model's pool that was selected.
         return w && w->isEditMode() && w->pool() == pool;
       },
       [&](QWidget* in) { viewIn<RelayPoolEditW>(in)->closeSheet(); }},
      {T::poolDetails,
       Needs::pool,
       [&](QWidget* in) {
         // "beta" is the name of pool 10, the pool selected above.
         return viewIn<RelayPoolDetailsContent>(in) && panel(RelayIcon::hub, "beta")(in);
       },
       {}},
      {T::orchestratorActions,
       Needs::nothing,
       [&](QWidget* in) { return viewIn<StyledPopupMenuContent>(in) != nullptr; },
       {}},
      {T::addOrchestrator, Needs::nothing,
       [&](QWidget* in) { return viewIn<OrchestratorAddSheetW>(in) != nullptr; },
       [&](QWidget* in) { viewIn<OrchestratorAddSheetW>(in)->closeSheet(); }},
      {T::importOrchestratorPng, Needs::nothing,
       [&](QWidget* in) { return viewIn<OrchestratorImportSheetPngW>(in) != nullptr; },
       [&](QWidget* in) { viewIn<OrchestratorImportSheetPngW>(in)->sheet()->cancel(); }},
      {T::orchestratorDetails,
       Needs::orch,
       [&](QWidget* in) {
         auto* w = viewIn<OrchestratorDetailsContent>(in);
         return w && w->orchestrator().dbid == 3 && panel(RelayIcon::server, "Harbour")(in);
       },
       {}},
      {T::editOrchestrator, Needs::orch,
       [&](QWidget* in) {
         auto* w = viewIn<OrchestratorEditSheetW>(in);
         return w && w->editedRecord().dbid == 3;
       },
       [&](QWidget* in) { viewIn<OrchestratorEditSheetW>(in)->closeSheet(); }},
      {T::addOrchRelay, Needs::nothing,
       [&](QWidget* in) { return viewIn<RelayOrchProvisionSheetW>(in) != nullptr; },
       [&](QWidget* in) { viewIn<RelayOrchProvisionSheetW>(in)->closeSheet(); }},
      {T::deleteRelayPool, Needs::pool,
       [&](QWidget* in) {
         auto* w = viewIn<RelayPoolDeleteSheetW>(in);
         return w && w->pool() == pool;
       },
       [&](QWidget* in) { viewIn<RelayPoolDeleteSheetW>(in)->handleCancel(); }},
      {T::deleteRelay, Needs::relay,
       [&](QWidget* in) { return viewIn<RelayDeleteSheetW>(in) != nullptr; },
       [&](QWidget* in) { viewIn<RelayDeleteSheetW>(in)->handleCancel(); }},
      {T::deleteOrchestrator, Needs::orch,
       [&](QWidget* in) {
         auto* w = viewIn<OrchestratorDeleteSheetW>(in);
         return w && w->orchestrator().dbid == 3;
       },
       [&](QWidget* in) { viewIn<OrchestratorDeleteSheetW>(in)->handleCancel(); }},
  };
  // Every value but none, in declaration order.
  ASSERT_EQ(static_cast<size_t>(T::deleteOrchestrator), cases.size());
  // Value 0 is none, which has no row, so row i holds value i + 1: row 0 is actionsMenu with 1,
  // and the last of the 15 rows is deleteOrchestrator with 15. A value inserted before the last
  // one without a row breaks the count, and a misplaced row breaks this line.
  for (size_t i = 0; i < cases.size(); ++i) ASSERT_EQ(static_cast<size_t>(cases[i].type), i + 1);

  // Closed means every trace is gone: the type, the slot and all three selections. A selection
  // that survived would turn the missing-selection check further down into an ordinary opening.
  const auto closed = [&] {
    return p.overlayType() == T::none && !p.overlaySlot()->isOpen() && !p.overlayPool() &&
           !p.overlayRelay() && !p.overlayOrchestrator();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    // Opens the kind with just the selection it needs and null for the others, then waits for the
    // opening run. It serves both ways of closing, so each starts from the same state.
    const auto selected = [&] {
      p.showOverlay(c.type, c.needs == Needs::pool ? pool : nullptr,
                    c.needs == Needs::relay ? relay : nullptr,
                    c.needs == Needs::orch ? orch : nullptr);
      advance(250ms);
      return p.overlaySlot()->content();
    };
    QWidget* content = selected();
    ASSERT_TRUE(content);
    EXPECT_TRUE(c.holds(content));
    // The expectation comes from the same presentation function the kinds are defined by, and it
    // is checked both ways: bottom sheets must have the sheet box, menus and panels must not.
    const bool sheet = relayOverlayPresentation(c.type) == OverlaySlotW::Presentation::bottomSheet;
    EXPECT_EQ(content->findChild<StyledSheetContainer*>() != nullptr, sheet);
    // Through the view's own close action (else the barrier), the same end as the barrier.
    if (c.close)
      c.close(content);
    else
      p.overlaySlot()->barrierTapped();
    advance(250ms);
    EXPECT_TRUE(closed());
    // A second opening is needed because the first content went with its close. This round always
    // goes through the barrier, so a kind with its own close action is tested both ways.
    selected();
    p.overlaySlot()->barrierTapped();
    advance(250ms);
    EXPECT_TRUE(closed());

    if (c.needs == Needs::nothing) continue;
    // Without its selection: an empty slot that closes the usual way.
    p.showOverlay(c.type);
    advance(250ms);
    EXPECT_EQ(p.overlayType(), c.type);
    ASSERT_TRUE(p.overlaySlot()->content());
    // There is content, but neither the view nor a single label in it: the slot shows nothing, yet
    // it stays open under its type until the barrier is tapped.
    EXPECT_FALSE(c.holds(p.overlaySlot()->content()));
    EXPECT_TRUE(p.overlaySlot()->content()->findChildren<QLabel*>().isEmpty());
    p.overlaySlot()->barrierTapped();
    advance(250ms);
    EXPECT_TRUE(closed());
  }
}

// Views closed while their request is in flight: each sheet starts its request, is closed as a
// tap beside it closes it (and destroyed), and only then gets its answer; the export redeem
// dialog goes while its fetch runs. Nothing touches a view that is gone (the sanitizers watch),
// and the outcome still reaches the user as an alert and the model.
TEST_F(RelayListPageTest, AViewClosedMidRequestIsLeftAloneAndTheOutcomeStillShows) {
  // All cases share this one model and run in table order. Relay 2 is there for the pool editor to
  // add, because relay 1 is removed by a later case.
  model().addRelayOnly(rtsRelay(2, "r2")->relayData->copyWith());
  model().addOrchestrator(*rtsOrch(3, "Harbour", std::nullopt));
  // Two orchestrators, since one case deletes number 4 and a later one edits number 3.
  model().addOrchestrator(*rtsOrch(4, "Quay", std::nullopt));
  RelayListPage& p = open();
  // The add form takes a CA, a client certificate and its private key. They are generated as a
  // matching set, with the client certificate issued by this CA.
  const vornel_test::TestCert ca = vornel_test::makeCa("closed-orch-ca");
  const vornel_test::TestCert admin =
      vornel_test::makeClientCert("admin", ca, vornel_test::KeyType::rsa);
  // The slot's content for the overlay, once open.
  const auto overlay = [&](RelayOverlayType type, std::shared_ptr<RelayPoolUI> pool = nullptr,
                           std::shared_ptr<RelayStateUI> relay = nullptr,
                           std::shared_ptr<OrchestratorData> orch = nullptr) {
    p.showOverlay(type, std::move(pool), std::move(relay), std::move(orch));
    advance(250ms);
    QWidget* content = p.overlaySlot()->content();
    EXPECT_TRUE(content);
    return content;
  };
  // The request of that class, once it is out.
  const auto sent = [&](const std::string& className) {
    // Waits until at least one command of the class has been sent. This works because each request
    // in the table has a class of its own; a class already used by an earlier case would end the
    // wait at once with the old command.
    EXPECT_TRUE(vornel_test::spinUntil([&] { return worker().countOf(className) > 0; }))
        << className;
    return lastCommand(className);
  };
  // Looks the record up in the model on each call, so it shows the state after an answer. Null
  // means it is not there, which is what the delete case expects.
  const auto orchestrator = [&](int64_t dbid) -> std::shared_ptr<OrchestratorData> {
    for (const auto& o : model().orchestrators())
      if (o->dbid == dbid) return o;
    return nullptr;
  };
  // Runs the 250 ms close to its end, the moment at which the slot lets go of its content.
  const auto hide = [&] {
    p.hideOverlay();
    advance(250ms);
  };
  // Declared outside the table because two steps share it: the start step fills it and the close
  // step deletes it.
  RelayImportRedeemDialogW* redeem = nullptr;

  // The loop calls the steps in a fixed order: start, close, answer, then the alert comparison and
  // check. The answer comes only after the view is proved destroyed, which is the situation under
  // test.
  struct Case {
    const char* name;
    // Opens the view and starts its request; the view.
    std::function<QWidget*()> start;
    // Closes the view as its host does.
    std::function<void()> close;
    // The request's answer arrives.
    std::function<void()> answer;
    // The alert the user still gets (empty: nothing is shown).
    QString alert;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"add-relay sheet",
       [&]() -> QWidget* {
         auto* w = viewIn<RelayAddW>(overlay(RelayOverlayType::addRelay));
         w->form().setValue(RelayAddW::kName, QStringLiteral("Late Relay"));
         w->form().setValue(RelayAddW::kHost, QStringLiteral("127.0.0.1"));
         w->form().setValue(RelayAddW::kPort, QStringLiteral("19999"));
         w->form().setValue(RelayAddW::kToken, QStringLiteral("late-relay-token"));
         // The task is detached, so neither the test nor the sheet holds it. It goes on after the
         // sheet is gone and has to finish without reading any of the sheet's members.
         startDetached(w->buttonPressedAddRelay(), {});
         return w;
       },
       hide, [&] { worker().reply(AddRelayOnlyResult(commandId(sent("AddRelayOnlyCmd")), 40)); },
       QStringLiteral("[OK  ] Relay added successfully"),
       [&] { EXPECT_TRUE(model().getRelayById(40)); }},
      {"pool editor",
       [&]() -> QWidget* {
         auto* w = viewIn<RelayPoolEditW>(overlay(RelayOverlayType::addRelayPool));
         w->form().setValue(0, QStringLiteral("Late Pool"));
         // Relay 2 was added to the model at the start; the answer below returns the pool with the
         // same relay in it.
         w->addRelayToPool(2);
         startDetached(w->buttonPressedSave(), {});
         return w;
       },
       hide,
       [&] {
         // The answer brings the stored pool with its new id 30. The model must take it from
         // there, since the editor that held the typed values no longer exists.
         auto pool = std::make_shared<RelayPoolData>(30, "Late Pool", RelayMode::single);
         pool->relayDbIdList = {2};
         worker().reply(AddRelayPoolResult(commandId(sent("AddRelayPoolCmd")), true,
                                           RelayPoolUI(pool, false).toMap()));
       },
       QStringLiteral("[OK  ] Relay pool created successfully"),
       [&] { EXPECT_TRUE(model().getRelayPool(30)); }},
      {"relay delete sheet",
       [&]() -> QWidget* {
         auto* w = viewIn<RelayDeleteSheetW>(
             overlay(RelayOverlayType::deleteRelay, nullptr, model().getRelayById(1)));
         startDetached(w->handleDelete(), {});
         return w;
       },
       hide, [&] { worker().reply(RemoveRelayResult(commandId(sent("RemoveRelayCmd")), true)); },
       QStringLiteral("[OK  ] Relay deleted"), [&] { EXPECT_FALSE(model().getRelayById(1)); }},
      {"relay pool delete sheet, refused",
       [&]() -> QWidget* {
         auto* w = viewIn<RelayPoolDeleteSheetW>(
             overlay(RelayOverlayType::deleteRelayPool, model().getRelayPool(11)));
         // The worker will refuse this one, so pool 11 must still be in the model afterwards and
         // the user gets the error alert instead of a success.
         startDetached(w->handleDelete(), {});
         return w;
       },
       hide,
       [&] { worker().reply(RemoveRelayPoolResult(commandId(sent("RemoveRelayPoolCmd")), false)); },
       QStringLiteral("[ERR ] Failed to delete relay pool"),
       [&] { EXPECT_TRUE(model().getRelayPool(11)); }},
      {"orchestrator delete sheet",
       [&]() -> QWidget* {
         auto* w = viewIn<OrchestratorDeleteSheetW>(
             overlay(RelayOverlayType::deleteOrchestrator, nullptr, nullptr, orchestrator(4)));
         startDetached(w->handleDelete(), {});
         return w;
       },
       hide, [&] { worker().reply(OrchDeleteResult(commandId(sent("OrchDeleteCmd")), true)); },
       QStringLiteral("[OK  ] Orchestrator deleted"), [&] { EXPECT_FALSE(orchestrator(4)); }},
      {"orchestrator add sheet",
       [&]() -> QWidget* {
         auto* w = viewIn<OrchestratorAddSheetW>(overlay(RelayOverlayType::addOrchestrator));
         w->form().setValue(OrchestratorAddSheetW::kName, QStringLiteral("Pier"));
         w->form().setValue(OrchestratorAddSheetW::kHost, QStringLiteral("10.9.8.7"));
         w->form().setValue(OrchestratorAddSheetW::kPort, QStringLiteral("9443"));
         w->form().setValue(OrchestratorAddSheetW::kCa, QString::fromStdString(ca.pem));
         w->form().setValue(OrchestratorAddSheetW::kCert, QString::fromStdString(admin.pem));
         w->form().setValue(OrchestratorAddSheetW::kKey,
                            QString::fromStdString(admin.key.pkcs8Pem()));
         startDetached(w->save(), {});
         return w;
       },
       hide, [&] { worker().reply(OrchAddResult(commandId(sent("OrchAddCmd")), 9)); },
       QStringLiteral("[OK  ] Orchestrator \"Pier\" added"),
       [&] {
         // A failed assertion inside this step leaves only the step, which is enough to keep the
         // next line from reading a null record.
         ASSERT_TRUE(orchestrator(9));
         EXPECT_EQ(orchestrator(9)->name, "Pier");
         // The ping after the add outlives the sheet too.
         worker().reply(OrchPingResult(commandId(sent("OrchPingCmd")), false, std::nullopt));
       }},
      {"orchestrator edit sheet",
       [&]() -> QWidget* {
         auto* w = viewIn<OrchestratorEditSheetW>(
             overlay(RelayOverlayType::editOrchestrator, nullptr, nullptr, orchestrator(3)));
         // Field 0 is the name. The check compares the model's record with this text after the
         // update is confirmed, so the new name has to outlive the form it was typed into.
         w->form().setValue(0, QStringLiteral("Harbour East"));
         startDetached(w->save(), {});
         return w;
       },
       hide, [&] { worker().reply(OrchUpdateResult(commandId(sent("OrchUpdateCmd")), true)); },
       QStringLiteral("[OK  ] Orchestrator updated"),
       [&] { EXPECT_EQ(orchestrator(3)->name, "Harbour East"); }},
      {"export redeem dialog",
       [&]() -> QWidget* {
         // A fetch that ends one second later on the virtual clock.
         const RelayImportRedeemDialogW::Redeem fetch =
             [](std::string, std::string, std::string, int64_t, std::string,
                Clock& c) -> QCoro::Task<std::vector<uint8_t>> {
           // The function captures nothing and gets its clock as a parameter, so the suspended
           // coroutine depends on no closure. It stays suspended until the answer step advances
           // the clock by one second, after the dialog has been deleted.
           co_await c.sleep(1s);
           co_return std::vector<uint8_t>{1, 2, 3};
         };
         // This dialog does not live in the overlay slot, so it is deleted directly and not
         // through hideOverlay(). Its result has nobody left to show it to, hence the empty alert
         // text for this case.
         redeem = new RelayImportRedeemDialogW(QStringLiteral("127.0.0.1:9000"),
                                               QStringLiteral("tok"), QString(),
                                               QStringLiteral("insecure"), clock, fetch, &window);
         return redeem;
       },
       [&] { delete redeem; }, [&] { advance(1s); }, QString(), [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this an alert from the previous case could satisfy the check, or spoil the one that
    // expects none.
    GlobalUIAlert::alertList.clear();
    // A QPointer turns null by itself when the widget is destroyed, so the test can tell that the
    // view is gone without touching freed memory.
    QPointer<QWidget> view(c.start());
    ASSERT_TRUE(view);
    c.close();
    // What the event loop does with the closed slot's content.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(view.isNull());
    EXPECT_EQ(p.overlayType(), RelayOverlayType::none);
    c.answer();
    pumpEvents();
    // The alerts are joined only so that a failed check can print what was shown instead.
    const std::string shown = GlobalUIAlert::alertList.join('|').toStdString();
    if (c.alert.isEmpty())
      EXPECT_TRUE(GlobalUIAlert::alertList.isEmpty()) << shown;
    else
      EXPECT_TRUE(GlobalUIAlert::alertList.contains(c.alert)) << shown;
    // Comes after the alert comparison because a check may send an answer of its own, as the ping
    // in the add case does, and the alerts of that must not mix with the ones compared above.
    c.check();
  }
}

}  // namespace
