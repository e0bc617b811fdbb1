// The chat-space list column of the multi-column page, offscreen on virtual time: the row's
// menu button, where the menu goes, entries that replace the menu without closing the slot, the
// contents and their closes, the barrier, the tags save on a change only, coalesced rebuilds,
// and other columns staying usable.
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QHBoxLayout>

#include "app/dialogs/channel_edit_w.h"
#include "app/dialogs/channel_menu_openers.h"
#include "app/dialogs/channel_menu_popup.h"
#include "app/dialogs/channel_tags_selector_w.h"
#include "app/widgetz/channel_spaces_column_w.h"
#include "app/widgetz/circle_badge.h"
#include "app/widgetz/styled_popup_menu.h"
#include "app/widgetz/styled_sheet_container.h"
#include "core/bloc/relay_state_ui.h"
#include "core/qlog_capture.h"
#include "core/utilz/secret_fingerprint.h"
#include "tests/app/bloc/test_channels.h"
#include "tests/app/widgetz/kit_test_support.h"

using vornel_test::TestChannel;

namespace {

using namespace std::chrono_literals;
using Kind = ColumnOverlayType;

// These tests drive ChannelSpacesColumnW through its overlay slot: an overlay is opened by kind,
// and the active kind, the channel and the visible frame are then read back. SetUp swaps the
// content builders in the shared ChannelMenuOpeners for recorders that return plain marker widgets
// and keep the close callbacks, so a test can close an overlay as its content would. The column's
// list reads the fixture's model and registers its listeners in a map, which lets a test send
// notices by hand. Time moves through the test clock, so a closing run can be stopped halfway.
class ChannelSpacesColumnTest : public KitWindowTest {
 protected:
  void SetUp() override {
    KitWindowTest::SetUp();
    window->resize(420, 700);
    // With no margins or spacing, a lone column fills the window's whole 420 width, which the menu
    // positions below rely on.
    new QHBoxLayout(window.get());
    window->layout()->setContentsMargins(0, 0, 0, 0);
    window->layout()->setSpacing(0);
    // "harbour" carries two tags in a fixed order for the tags test; "lighthouse" has no pool, for
    // the popup that must open without one.
    model = vornel_test::makeTestChannels(
        {{"harbour", "work,home"}, {"lighthouse", {}, {}, false, std::nullopt}}, clock.nowMs());
    ChannelMenuOpeners& o = ChannelMenuOpeners::current();
    o.detailsContent = [this](ChannelMenuOpeners::Channel c, ChannelDetailsFlags flags,
                              ChannelMenuOpeners::Close close) {
      built.push_back({"details", c, close});
      details = flags;
      return marker("details");
    };
    // The inner lambda copies the `name` pointer because it outlives this call; the string
    // literals passed in last for the whole program.
    const auto record = [this](const char* name) {
      return [this, name](ChannelMenuOpeners::Channel c, ChannelMenuOpeners::Close close) {
        built.push_back({name, c, close});
        return marker(name);
      };
    };
    o.shareContent = record("share");
    o.messagesContent = record("messages");
    o.rotateRelayContent = record("rotate");
    // This builder gets two callbacks. The cancel one is recorded like any other close, and the
    // one for a finished deletion is kept apart so a test can run it by itself.
    o.deleteConfirmContent = [this](ChannelMenuOpeners::Channel c, ChannelMenuOpeners::Close cancel,
                                    ChannelMenuOpeners::Close deleted) {
      built.push_back({"delete", c, cancel});
      afterDeletion = deleted;
      return marker("delete");
    };
    // The pool builder is given a pool and no channel, so the record's channel is null and the
    // pool goes to `poolGiven`.
    o.relayPoolContent = [this](std::shared_ptr<RelayPoolUI> pool,
                                ChannelMenuOpeners::Close close) {
      built.push_back({"pool", nullptr, close});
      poolGiven = pool;
      return marker("pool");
    };
    // Has to follow the layout set up above, since addColumn puts the new column into it.
    column = addColumn(tapsA);
  }
  void TearDown() override {
    // The installed builders capture this fixture, so they must be gone before it is destroyed.
    ChannelMenuOpeners::resetForTests();
    KitWindowTest::TearDown();
  }

  // The column keeps a reference to `taps`, so the vector must outlive it; the callers pass
  // fixture members. Adding the column to the layout makes it a child of the window, and the drain
  // lets pending work finish before a test reads its rows.
  ChannelSpacesColumnW* addColumn(std::vector<std::string>& taps) {
    ChannelListSource s;
    s.channelStates = [this] { return &model; };
    s.sortOption = [] { return SortOption::alphabetical; };
    s.listen = [this](std::function<void()> listener) {
      // Ids only count up and are not reused, so the returned unsubscribe function can remove no
      // entry but its own.
      const int id = ++lastListener;
      listeners[id] = std::move(listener);
      return std::function<void()>([this, id] { listeners.erase(id); });
    };
    auto* c = new ChannelSpacesColumnW(
        s, [&taps](std::shared_ptr<ChannelStateUI> ch) { taps.push_back(ch->name()); }, clock);
    window->layout()->addWidget(c);
    drain();
    return c;
  }
  // The minimum size gives the slot something to lay out, as a bare QWidget has no size of its own
  // to offer.
  static QWidget* marker(const char* name) {
    auto* w = new QWidget;
    w->setObjectName(QString::fromLatin1(name));
    w->setMinimumSize(200, 120);
    return w;
  }
  // Null both when the slot has no content and when its frame is hidden, so one null check covers
  // the two.
  QWidget* shown() const {
    QWidget* frame = column->overlaySlot()->content();
    return frame && frame->isVisible() ? frame : nullptr;
  }
  // Looks at the accessible name as well, because a button may carry an icon and no text. Returns
  // null when no overlay is visible.
  QAbstractButton* menuEntry(const QString& label) const {
    if (!shown()) return nullptr;
    for (auto* b : shown()->findChildren<QAbstractButton*>())
      if (b->text() == label || b->accessibleName() == label) return b;
    return nullptr;
  }
  // showOverlay takes a global position, so the point in the column is mapped first. This skips
  // the row's button, which has a test of its own.
  void openMenu(QPoint local, int row = 0) {
    column->showOverlay(Kind::channelMenu, model[static_cast<size_t>(row)],
                        column->mapToGlobal(local));
  }

  // One record per builder call. Running `close` stands for the content closing itself.
  struct Built {
    std::string what;
    ChannelMenuOpeners::Channel channel;
    ChannelMenuOpeners::Close close;
  };
  vornel_test::QlogCapture logs;
  std::vector<std::shared_ptr<ChannelStateUI>> model;
  std::map<int, std::function<void()>> listeners;
  int lastListener = 0;
  std::vector<std::string> tapsA, tapsB;
  std::vector<Built> built;
  ChannelDetailsFlags details;
  ChannelMenuOpeners::Close afterDeletion;
  std::shared_ptr<RelayPoolUI> poolGiven;
  ChannelSpacesColumnW* column = nullptr;
};

TEST_F(ChannelSpacesColumnTest, TheMenuButtonOpensTheMenuAtThePressInsideTheColumn) {
  EXPECT_EQ(column->list()->objectName(), "DesktopChannelSpacesListColumn");
  EXPECT_EQ(column->list()->shownEntries(), (QStringList{"harbour", "lighthouse"}));  // no space
  // Press-down on the row's menu button, before any release.
  QWidget* row = column->list()->rowOf(model[1]->dbid);
  ASSERT_NE(row, nullptr);
  QAbstractButton* dots = nullptr;
  for (auto* b : row->findChildren<QAbstractButton*>())
    if (b->accessibleName() == "Channel menu") dots = b;
  ASSERT_NE(dots, nullptr);
  // A press without a release, so the checks that follow prove the menu opens on the press. The
  // release comes later, to leave the button in its normal state.
  QTest::mousePress(dots, Qt::LeftButton, {}, QPoint(5, 6));
  EXPECT_EQ(column->activeOverlay(), Kind::channelMenu);
  EXPECT_EQ(column->overlayChannel(), model[1]);
  EXPECT_EQ(column->menuTapPosition(), dots->mapToGlobal(QPoint(5, 6)));
  EXPECT_EQ(menuEntry("Show All"), nullptr);
  QTest::mouseRelease(dots, Qt::LeftButton, {}, QPoint(5, 6));
  column->hideOverlay();

  const int W = column->width(), H = column->height();
  ASSERT_EQ(W, 420);
  // An admin who can rotate the relay: nine entries (no "Show All" here).
  ChannelMenuPopup::canRotateOrchRelay = [](const ChannelStateUI&) { return true; };
  // Nine entries of 48 plus 16 around them make 448, the height used in the positions below.
  const int high = 9 * 48 + 16;
  // The 200-wide menu is centred on the press and kept 8 from the column's sides. A press at x 410
  // would start it at 310, so it moves back to 420 - 208 = 212; at x 3 it would start at -97, so
  // it moves to 8. At y 650 it does not fit below, so its top is 650 - 448 - 8 = 194.
  const struct {
    QPoint press;
    QRect menu;
  } cases[] = {
      {{410, 100}, {W - 208, 100, 200, high}},         // near the right edge
      {{200, 650}, {100, 650 - high - 8, 200, high}},  // near the bottom: above the press
      {{3, 40}, {8, 40, 200, high}},
  };
  for (const auto& c : cases) {
    openMenu(c.press);
    ASSERT_NE(shown(), nullptr);
    const QRect at = shown()->geometry();
    EXPECT_EQ(at.topLeft(), c.menu.topLeft()) << c.press.x() << "," << c.press.y();
    EXPECT_EQ(at.height(), c.menu.height());
    // QRect::bottom() is top + height - 1, so the second case gives 194 + 448 - 1 = 641, well
    // within 700 - 8 = 692.
    EXPECT_LE(at.bottom(), H - 8);
    column->hideOverlay();
  }
  // The hook is static and would carry over into later tests, changing their number of entries.
  ChannelMenuPopup::canRotateOrchRelay = nullptr;
  EXPECT_EQ(high, 448);
}

TEST_F(ChannelSpacesColumnTest, EntriesReplaceTheMenuWithoutTheSlotClosing) {
  // Gives the runs their real length on the virtual clock; with zero length there would be no
  // closing run for the next overlay to replace.
  AnimationController::setZeroLength(false);
  openMenu({100, 100});
  clock.advance(250ms);
  ASSERT_NE(menuEntry("Settings"), nullptr);
  menuEntry("Settings")->click();
  EXPECT_EQ(column->activeOverlay(), Kind::editChannel);
  clock.advance(300ms);  // the menu's closing run was replaced: nothing is cleared
  EXPECT_EQ(column->activeOverlay(), Kind::editChannel);
  EXPECT_EQ(column->overlayChannel(), model[0]);
  ASSERT_NE(shown(), nullptr);
  auto* sheet = shown()->findChild<StyledSheetContainer*>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_NE(sheet->findChild<ChannelEditW*>(), nullptr);

  // Opened over the edit sheet without hiding it first, so the replacement is tried in this
  // direction too.
  openMenu({100, 100});
  clock.advance(250ms);
  menuEntry("Details")->click();
  clock.advance(300ms);
  EXPECT_EQ(column->activeOverlay(), Kind::channelDetails);
  ASSERT_FALSE(built.empty());
  EXPECT_EQ(built.back().what, "details");
  EXPECT_EQ(built.back().channel, model[0]);
  // Members open and last, the details closed.
  EXPECT_FALSE(details.somebodyFirst);
  EXPECT_TRUE(details.somebodyExpanded);
  EXPECT_FALSE(details.detailsExpanded);
  // Its close closes the slot.
  built.back().close();
  // The close is animated, so the kind and the channel are read after the run has had time to end.
  clock.advance(250ms);
  EXPECT_EQ(column->activeOverlay(), Kind::none);
  EXPECT_EQ(column->overlayChannel(), nullptr);
}

TEST_F(ChannelSpacesColumnTest, TheBarrierClosesAfterTheRunButATapOnTheSheetDoesNot) {
  AnimationController::setZeroLength(false);
  column->showOverlay(Kind::messages, model[0]);
  clock.advance(250ms);
  ASSERT_NE(shown(), nullptr);
  // Lands on the sheet itself, near its corner, and must not count as a tap on the barrier.
  tap(shown(), {4, 4});
  clock.advance(300ms);
  EXPECT_EQ(column->activeOverlay(), Kind::messages);
  // The slot's own corner lies outside the bottom sheet, so this tap reaches the barrier.
  tap(column->overlaySlot(), {3, 3});
  // Stops partway through the closing run. The further 140 ms below bring the total to 260, past
  // its end, when the kind is cleared and the slot hidden.
  clock.advance(120ms);
  // Still drawn while it runs back.
  EXPECT_EQ(column->activeOverlay(), Kind::messages);
  EXPECT_NE(shown(), nullptr);
  EXPECT_TRUE(column->overlaySlot()->isClosing());
  clock.advance(140ms);
  EXPECT_EQ(column->activeOverlay(), Kind::none);
  EXPECT_FALSE(column->overlaySlot()->isVisible());
}

TEST_F(ChannelSpacesColumnTest, EachKindItsContentPresentationAndClose) {
  using P = OverlaySlotW::Presentation;
  // Presentation and container are separate matters: rotateRelay is a bottom sheet, yet has no
  // StyledSheetContainer around its content. The two kinds without a builder name are made without
  // the recorders, so they leave no recorded close and are closed through hideOverlay.
  const struct {
    Kind kind;
    const char* built;  // the opener that made it; none: a view of its own
    P presentation;
    bool inSheetContainer;
  } cases[] = {
      {Kind::channelDetails, "details", P::centredPopup, false},
      {Kind::editChannel, nullptr, P::bottomSheet, true},
      {Kind::shareChannel, "share", P::bottomSheet, true},
      {Kind::tagsSelector, nullptr, P::bottomSheet, true},
      {Kind::messages, "messages", P::bottomSheet, true},
      {Kind::deleteConfirm, "delete", P::centredPopup, false},
      {Kind::relayPoolDetails, "pool", P::centredPopup, false},
      {Kind::rotateRelay, "rotate", P::bottomSheet, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    EXPECT_EQ(ChannelSpacesColumnW::presentation(c.kind), c.presentation);
    // Emptied for each kind, so a size of 1 means this one opening called exactly one builder.
    built.clear();
    column->showOverlay(c.kind, model[0]);
    ASSERT_NE(shown(), nullptr);
    EXPECT_EQ(shown()->findChild<StyledSheetContainer*>() != nullptr, c.inSheetContainer);
    if (c.built) {
      ASSERT_EQ(built.size(), 1u);
      EXPECT_EQ(built[0].what, c.built);
      built[0].close();  // the slot's close
      EXPECT_EQ(column->activeOverlay(), Kind::none);
    } else {
      column->hideOverlay();
    }
    // Without a chat space only the pool popup has a content, given no pool.
    built.clear();
    // A pool that is not null is put here first, so finding null afterwards proves the builder ran
    // and was handed none, and is not a leftover.
    poolGiven = std::make_shared<RelayPoolUI>(nullptr, false);
    column->showOverlay(c.kind);
    EXPECT_EQ(built.size(), c.kind == Kind::relayPoolDetails ? 1u : 0u);
    if (c.kind == Kind::relayPoolDetails) EXPECT_EQ(poolGiven, nullptr);
    // Asks the slot directly, since shown() may be null here. No button may appear, in the pool
    // marker or in an overlay that has no chat space to act on.
    EXPECT_EQ(column->overlaySlot()->content()->findChild<QAbstractButton*>(), nullptr);
    column->hideOverlay();
  }
  // The delete confirmation closes the slot after a deletion as after "Cancel".
  column->showOverlay(Kind::deleteConfirm, model[0]);
  // Runs the second callback, which the loop above did not touch: there the delete case closed
  // through cancel.
  afterDeletion();
  EXPECT_EQ(column->activeOverlay(), Kind::none);
  // A chat space without a pool: the popup opens, given none.
  column->showOverlay(Kind::relayPoolDetails, model[1]);
  EXPECT_EQ(poolGiven, nullptr);
  EXPECT_EQ(column->activeOverlay(), Kind::relayPoolDetails);
  // The same kind is shown again for another chat space without a close between, so the content
  // must be built anew with that one's pool.
  column->showOverlay(Kind::relayPoolDetails, model[0]);
  EXPECT_EQ(poolGiven, model[0]->relayPoolUI);
}

TEST_F(ChannelSpacesColumnTest, TheTagsSheetStoresOnlyAChange) {
  // Toggling a tag off and on again moves it to the end: "work,home" becomes "home" and then
  // "home,work". The set of tags is the same but the order is not, and that counts as a change to
  // store.
  const struct {
    const char* what;
    std::function<void(ChannelTagsSelectorW&)> act;
    std::optional<std::string> stored;  // none: nothing stored
  } cases[] = {
      {"cancel", [](ChannelTagsSelectorW& s) { s.cancel(); }, std::nullopt},
      {"saved unchanged", [](ChannelTagsSelectorW& s) { s.save(); }, std::nullopt},
      {"a new order",
       [](ChannelTagsSelectorW& s) {
         s.toggleTag(QStringLiteral("work"));
         s.toggleTag(QStringLiteral("work"));
         s.save();
       },
       "home,work"},
      {"a tag less",
       [](ChannelTagsSelectorW& s) {
         s.toggleTag(QStringLiteral("home"));
         s.save();
       },
       "work"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Put back for each case, so that none starts from tags an earlier one has changed.
    model[0]->tags = "work,home";
    // Without this, the save line of an earlier case could satisfy the check or break the one for
    // nothing stored.
    Qlog::clearLogList();
    column->showOverlay(Kind::tagsSelector, model[0]);
    auto* sheet = shown()->findChild<ChannelTagsSelectorW*>();
    ASSERT_NE(sheet, nullptr);
    c.act(*sheet);
    drain();
    EXPECT_EQ(column->activeOverlay(), Kind::none);
    if (c.stored) {
      // The log line carries a fingerprint and not the tags, so the expected text is made with the
      // same function from the whole string in its stored order. The dbid 1 belongs to model[0].
      EXPECT_TRUE(logs.contains("[AAUI] saveChannelTags()  channelDbid: 1, tags: " +
                                secretFingerprint(*c.stored)));
    } else {
      EXPECT_FALSE(logs.contains("[AAUI] saveChannelTags()"));
    }
  }
}

TEST_F(ChannelSpacesColumnTest, NoticesOfOneTurnRebuildEachListOnceAndOtherColumnsStayUsable) {
  window->resize(840, 700);
  ChannelSpacesColumnW* other = addColumn(tapsB);
  // The row pointers are kept to show later that the rebuild updated the same widgets and did not
  // replace them.
  QWidget* rowA = column->list()->rowOf(model[0]->dbid);
  QWidget* rowB = other->list()->rowOf(model[0]->dbid);
  // Counts are compared as differences, because building the columns may already have rebuilt
  // their lists.
  const int countA = column->list()->rebuildCount();
  const int countB = other->list()->rebuildCount();
  model[1]->newMsgCount = 4;  // the order stays: the rows show the count in place
  // Fifty rounds of notices with no event processing between them; each list may answer with a
  // single rebuild once the drain runs.
  for (int i = 0; i < 50; ++i) {
    // Works on a copy, because a listener that unsubscribed during the loop would erase from the
    // map being walked.
    auto copy = listeners;
    for (auto& [id, l] : copy) l();
  }
  drain();
  EXPECT_EQ(column->list()->rebuildCount(), countA + 1);
  EXPECT_EQ(other->list()->rebuildCount(), countB + 1);
  EXPECT_EQ(column->list()->rowOf(model[0]->dbid), rowA);
  EXPECT_EQ(other->list()->rowOf(model[0]->dbid), rowB);
  for (ChannelSpacesColumnW* c : {column, other}) {
    QString badge;
    // Looks at the row's direct children. With no badge there the string stays empty and the
    // comparison with "4" fails.
    for (QObject* child : c->list()->rowOf(model[1]->dbid)->children())
      if (auto* b = dynamic_cast<CircleBadge*>(child)) badge = b->text();
    EXPECT_EQ(badge, "4");
  }

  // An overlay in one column leaves the other's list and menu working.
  column->showOverlay(Kind::messages, model[0]);
  // Tapped while the first column has an overlay up: its barrier must not cover the neighbour, and
  // the tap must be reported to the neighbour's own callback.
  tap(other->list()->rowOf(model[1]->dbid));
  EXPECT_EQ(tapsB, (std::vector<std::string>{"lighthouse"}));
  other->showOverlay(Kind::channelMenu, model[1], other->mapToGlobal(QPoint(100, 100)));
  EXPECT_EQ(column->activeOverlay(), Kind::messages);
  EXPECT_EQ(other->activeOverlay(), Kind::channelMenu);
  EXPECT_TRUE(tapsA.empty());
}

}  // namespace

// The application's own contents (not the test's markers) take room in the column's slot: the
// centred popups are drawn inside the column, not at a size of nothing.
TEST_F(ChannelSpacesColumnTest, TheRealCentredContentsShowInsideTheColumn) {
  // Drops the recorders that SetUp installed. The column already exists by now, so it has to look
  // up the builders when an overlay opens for the real contents to appear.
  ChannelMenuOpeners::resetForTests();
  for (const Kind kind : {Kind::channelDetails, Kind::deleteConfirm, Kind::relayPoolDetails}) {
    SCOPED_TRACE(static_cast<int>(kind));
    column->showOverlay(kind, model[0]);
    drain();
    ASSERT_NE(shown(), nullptr);
    const QRect at = shown()->geometry();
    // A frame that collapsed around content without a size would fail these two limits.
    EXPECT_GE(at.height(), 100);
    EXPECT_GE(at.width(), 200);
    EXPECT_TRUE(column->overlaySlot()->rect().contains(at))
        << at.x() << "," << at.y() << " " << at.width() << "x" << at.height();
    // And it is drawn: a card's own shadow under the slot's fade drew nothing at all.
    const QImage drawn = column->overlaySlot()->grab(at).toImage();
    // Every fourth pixel in both directions is enough: a frame of 200 by 100 still gives 50 x 25 =
    // 1250 samples. A blank or evenly filled area yields a single colour, while a drawn card with
    // text and edges must yield at least four.
    std::set<QRgb> colours;
    for (int y = 0; y < drawn.height(); y += 4)
      for (int x = 0; x < drawn.width(); x += 4) colours.insert(drawn.pixel(x, y));
    EXPECT_GT(colours.size(), 3u);
    column->hideOverlay();
    drain();
  }
}
