// The channel list page's chat-space list, offscreen over a fake model: sections and their
// collapsed state, rebuilds on model notices (coalesced, rows reused, scroll kept), rows, taps
// and the menu opened on press.
#include <QtCore/QCoreApplication>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>
#include <map>
#include <set>

#include "app/dialogs/channel_menu_popup.h"
#include "app/dialogs/channel_tags_selector_w.h"
#include "app/pagez/channel_spaces_list_w.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/avatar_svg.h"
#include "app/widgetz/modal_host.h"
#include "app/widgetz/styled_popup_menu.h"
#include "core/qlog_capture.h"
#include "core/utilz/secret_fingerprint.h"
#include "tests/app/bloc/test_channels.h"
#include "tests/app/widgetz/kit_test_support.h"

using vornel_test::TestChannel;

namespace {

// The list reads the model and the sort option through callbacks into this fixture, and
// notifyAll() plays the model's change notice. A test changes the fields, notifies and then calls
// drain(), because a notice does not rebuild at once.
class ChannelSpacesListTest : public KitWindowTest {
 protected:
  void SetUp() override {
    KitWindowTest::SetUp();
    new QVBoxLayout(window.get());
    // Without margins the list fills the window, so a test controls the viewport through the
    // window's size.
    window->layout()->setContentsMargins(0, 0, 0, 0);
  }
  void TearDown() override {
    // The list belongs to the window through its layout, so the pointer is just cleared and not
    // deleted.
    list = nullptr;
    KitWindowTest::TearDown();
  }

  void setModel(const std::vector<TestChannel>& shapes) {
    // Dates are made relative to the fake clock, which keeps "hours ago" exact whatever the real
    // time is.
    model = vornel_test::makeTestChannels(shapes, clock.nowMs());
  }
  ChannelListSource source() {
    ChannelListSource s;
    // Hands out the address of the member, so changes to the vector show at the next rebuild
    // without a new source. The fixture has to outlive the list for this reason.
    s.channelStates = [this] { return &model; };
    s.sortOption = [this] { return order; };
    s.listen = [this](std::function<void()> listener) {
      // Ids count up and are not reused, so the returned function removes exactly the listener it
      // was made for, even after others have come and gone.
      const int id = ++lastListener;
      listeners[id] = std::move(listener);
      return std::function<void()>([this, id] { listeners.erase(id); });
    };
    return s;
  }
  // Opens the page: a new list in the window.
  void openPage() {
    // The old list goes before the new one is made, and its collapsed sections go with it. On the
    // first call the pointer is null and the delete does nothing.
    delete list;
    list = new ChannelSpacesListW(
        source(), [this](std::shared_ptr<ChannelStateUI> c) { tapped.push_back(c); }, clock);
    window->layout()->addWidget(list);
    drain();
  }
  void notifyAll() {
    // Iterates over a copy, since a listener may subscribe or unsubscribe while it runs and would
    // change the map under the loop.
    auto copy = listeners;
    for (auto& [id, l] : copy) l();
  }
  QStringList shown() const { return list->shownEntries(); }

  vornel_test::QlogCapture logs;
  std::vector<std::shared_ptr<ChannelStateUI>> model;
  SortOption order = SortOption::smart;
  std::map<int, std::function<void()>> listeners;
  int lastListener = 0;
  std::vector<std::shared_ptr<ChannelStateUI>> tapped;
  ChannelSpacesListW* list = nullptr;
};

TEST_F(ChannelSpacesListTest, EmptyModelShowsTheSmartHeaderAndTheSpacer) {
  openPage();
  EXPECT_EQ(shown(), (QStringList{"# Smart", "<spacer>"}));
  order = SortOption::alphabetical;
  // Called directly, rebuild() takes effect at once, so no drain is needed before reading the
  // entries. Alphabetical order has no sections, which leaves the spacer alone.
  list->rebuild();
  EXPECT_EQ(shown(), (QStringList{"<spacer>"}));
  EXPECT_EQ(list->findChild<QWidget*>(QStringLiteral("ChannelListSpacer"))->height(),
            ChannelSpacesListW::kBottomSpacer);
}

TEST_F(ChannelSpacesListTest, CollapsedSectionsFollowTheTitleAndLastWhileThePageStaysOpen) {
  // A shape gives name, tags, hours since last seen, connected and pool name. "plain" has no tag
  // but sits in a pool called "Starred", while "fav" has the tag and sits in "Home".
  setModel({{"plain", {}, {}, false, "Starred"}, {"fav", "Starred", {}, false, "Home"}});
  order = SortOption::starred;
  openPage();
  EXPECT_EQ(shown(), (QStringList{"# Starred", "fav", "# Others", "plain", "<spacer>"}));
  tap(list->headerOf(QStringLiteral("Starred")));
  EXPECT_FALSE(list->isExpanded(QStringLiteral("Starred")));
  EXPECT_EQ(shown(), (QStringList{"# Starred", "# Others", "plain", "<spacer>"}));

  // Relay-pool order: the pool named "Starred" shares the collapsed state.
  order = SortOption::relayPool;
  notifyAll();
  drain();
  // The section under "# Starred" is now a pool holding "plain". It comes up collapsed because the
  // state is kept by title alone, whatever the title stands for in the current order.
  EXPECT_EQ(shown(), (QStringList{"# Home", "fav", "# Starred", "<spacer>"}));
  order = SortOption::starred;
  notifyAll();
  drain();
  EXPECT_EQ(shown(), (QStringList{"# Starred", "# Others", "plain", "<spacer>"}));

  // Leaving and opening the page again: every section expanded.
  openPage();
  // No entry is stored, yet both sections below are open: a title without an entry counts as
  // expanded.
  EXPECT_TRUE(list->expandedSections().empty());
  EXPECT_EQ(shown(), (QStringList{"# Starred", "fav", "# Others", "plain", "<spacer>"}));
  // A second tap expands again.
  tap(list->headerOf(QStringLiteral("Others")));
  tap(list->headerOf(QStringLiteral("Others")));
  EXPECT_TRUE(list->isExpanded(QStringLiteral("Others")));
}

TEST_F(ChannelSpacesListTest, NoticesOfOneTurnRebuildOnceReusingRowsAndKeepingTheScroll) {
  std::vector<TestChannel> shapes;
  // Starting at 10 keeps the names at two digits, so they sort in model order. model[20] is "c30".
  for (int i = 0; i < 30; ++i) shapes.push_back({"c" + std::to_string(10 + i)});
  setModel(shapes);
  order = SortOption::unread;
  window->resize(400, 500);
  openPage();
  EXPECT_EQ(shown().first(), "# Unread");
  EXPECT_EQ(shown()[1], "# Read");
  EXPECT_EQ(shown().last(), "<spacer>");
  QWidget* row = list->rowOf(model[20]->dbid);
  ASSERT_NE(row, nullptr);
  list->verticalScrollBar()->setValue(600);
  // Makes sure that the list is long enough for this position. A value cut down to the maximum
  // would make the later scroll check meaningless.
  ASSERT_EQ(list->verticalScrollBar()->value(), 600);

  // An incoming message: the count changes and the model notices, a hundred times in one turn.
  const int before = list->rebuildCount();
  // Changing the model alone does nothing; the list learns of it through the notices on the next
  // line.
  model[20]->newMsgCount = 3;
  for (int i = 0; i < 100; ++i) notifyAll();
  EXPECT_EQ(list->rebuildCount(), before);  // nothing until the turn ends
  drain();
  EXPECT_EQ(list->rebuildCount(), before + 1);
  EXPECT_EQ(shown().mid(0, 3), (QStringList{"# Unread", "c30", "# Read"}));
  // The same pointer means that the widget was moved to the "Unread" section and not built again.
  EXPECT_EQ(list->rowOf(model[20]->dbid), row);  // the same row widget, moved
  EXPECT_EQ(shown().last(), "<spacer>");
  EXPECT_EQ(list->verticalScrollBar()->value(), 600);
  const auto badges = row->findChildren<QWidget*>();
  bool badgeShown = false;
  for (auto* w : badges)
    if (w->accessibleName() == "3") badgeShown = true;
  EXPECT_TRUE(badgeShown);
}

TEST_F(ChannelSpacesListTest, AvatarTakesTheOwnColourOnlyWhileThePoolIsConnected) {
  setModel({{"on", {}, {}, true}, {"off", {}, {}, false}, {"none", {}, {}, true, std::nullopt}});
  // The top byte is alpha, so the check below also proves that a half transparent colour comes
  // through unchanged.
  model[0]->me->avatarColorValue = 0x80123456;
  const QColor onPrimary = ThemeFactory::current().scheme.onPrimary;
  EXPECT_EQ(ChannelSpacesListW::avatarTint(*model[0]).rgba(), 0x80123456u);
  EXPECT_EQ(ChannelSpacesListW::avatarTint(*model[1]), onPrimary);
  // This chat space has no pool, so the connected flag in its shape has nothing to apply to and
  // the theme colour is used.
  EXPECT_EQ(ChannelSpacesListW::avatarTint(*model[2]), onPrimary);
}

TEST_F(ChannelSpacesListTest, TapOpensTheChatSpaceAndTheMenuOpensOnPressAtThePointer) {
  setModel({{"harbour", "work"}, {"lighthouse"}});
  order = SortOption::alphabetical;
  window->resize(420, 700);
  openPage();
  // The point is near the left end of the row, well away from the menu button on the right.
  tap(list->rowOf(model[0]->dbid), {60, 30});
  ASSERT_EQ(tapped.size(), 1u);
  EXPECT_EQ(tapped[0], model[0]);

  QAbstractButton* menuButton = nullptr;
  for (auto* b : list->rowOf(model[1]->dbid)->findChildren<QAbstractButton*>())
    if (b->accessibleName() == "Channel menu") menuButton = b;
  ASSERT_NE(menuButton, nullptr);
  const QPoint local = menuButton->rect().center();
  // The event is built by hand because a tap would add the release, and the test has to show that
  // the press alone opens the menu.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(local),
                    QPointF(menuButton->mapToGlobal(local)), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(menuButton, &press);  // no release
  drain();
  const auto open = ModalHost::open(window.get());
  ASSERT_EQ(open.size(), 1);
  QWidget* menu = open[0]->content();
  // The button's centre is converted to window coordinates, the same space as the window size
  // given to placement().
  const QPoint tapInWindow = menuButton->mapTo(window.get(), local);
  EXPECT_EQ(menu->geometry().topLeft(), StyledPopupMenu::placement(tapInWindow, window->size(), 8));
  QStringList labels;
  for (auto* r : menu->findChildren<QAbstractButton*>()) labels << r->text();
  EXPECT_EQ(labels, (QStringList{"Details", "Settings", "Share", "Tags", "Relay Pool", "Messages",
                                 "Star", "Delete"}));
  EXPECT_TRUE(tapped.size() == 1u);  // the press did not open the chat space

  // "Tags" with the list's chat spaces: the tags sheet over the page; its Cancel stores nothing.
  tap(menu->findChildren<QAbstractButton*>()[3]);
  drain();
  // The log line holds a fingerprint of the name and not the name itself, so the expected text is
  // built with the same function.
  EXPECT_TRUE(logs.contains(
      "[ChannelMenuPopupW] Edit tags for channel: " + secretFingerprint("lighthouse") + " (UI)"));
  EXPECT_FALSE(logs.contains("No channel list provided"));
  const auto sheets = ModalHost::open(window.get());
  // One overlay means that the menu closed before the sheet opened, and that the two are not
  // stacked.
  ASSERT_EQ(sheets.size(), 1);
  auto* tags = sheets[0]->findChild<ChannelTagsSelectorW*>();
  ASSERT_NE(tags, nullptr);
  tags->cancel();
  drain();
  EXPECT_TRUE(ModalHost::open(window.get()).isEmpty());
  EXPECT_FALSE(logs.contains("saveChannelTags"));
}

TEST_F(ChannelSpacesListTest, MenuEntriesFollowTheChatSpaceAndTheCaller) {
  // The tag is written in lower case with spaces around it, so the match has to ignore both.
  setModel({{"harbour", " starred "}});
  const auto labels = [](const std::vector<StyledMenuItem>& items) {
    QStringList out;
    for (const auto& i : items) out << i.label;
    return out;
  };
  // Starred in any case: "Unstar"; "Show All" only when asked for; "Delete" last, destructive.
  ChannelMenuOptions withAll;
  withAll.onShowAllDetails = [] {};
  auto items = ChannelMenuPopup::buildMenuItems(model[0], nullptr, withAll);
  EXPECT_EQ(labels(items), (QStringList{"Details", "Settings", "Share", "Tags", "Relay Pool",
                                        "Messages", "Unstar", "Show All", "Delete"}));
  EXPECT_TRUE(items.back().isDestructive);
  // Rotate Relay once the relay can be rotated; the caller's callback replaces the default.
  ChannelMenuPopup::canRotateOrchRelay = [](const ChannelStateUI&) { return true; };
  int settings = 0;
  ChannelMenuOptions withSettings;
  withSettings.onSettings = [&settings] { ++settings; };
  items = ChannelMenuPopup::buildMenuItems(model[0], nullptr, withSettings);
  // The hook is static, so it is cleared as soon as the items are built. Otherwise later menus, in
  // this test and in others, would gain the extra entry.
  ChannelMenuPopup::canRotateOrchRelay = nullptr;
  EXPECT_EQ(labels(items)[5], "Rotate Relay");
  // The usual eight entries plus "Rotate Relay", which comes in before "Messages" and moves it
  // from index 5 to 6.
  EXPECT_EQ(items.size(), 9u);
  items[1].onTap();
  EXPECT_EQ(settings, 1);
  EXPECT_FALSE(logs.contains("[ChannelMenuPopupW] Edit channel"));
  // Defaults: their log lines; Tags without the chat spaces warns.
  items = ChannelMenuPopup::buildMenuItems(model[0], nullptr);
  items[1].onTap();
  items[2].onTap();
  items[5].onTap();
  items[3].onTap();
  const std::string harbour = secretFingerprint("harbour") + " (UI)";
  EXPECT_TRUE(logs.contains("[ChannelMenuPopupW] Edit channel: " + harbour));
  EXPECT_TRUE(logs.contains("[ChannelMenuPopupW] Share channel: " + harbour));
  EXPECT_TRUE(logs.contains("[ChannelMenuPopupW] Messages: " + harbour));
  EXPECT_TRUE(logs.contains("[ChannelMenuPopupW] No channel list provided for tags dialog"));
}

}  // namespace

// The arrangement is kept between rebuilds; whatever it reads changing shows at the next one.
TEST_F(ChannelSpacesListTest, WhatTheArrangementReadsChangingShowsAtTheNextRebuild) {
  struct Case {
    const char* what;
    SortOption order;
    std::function<void()> change;
    QStringList before, after;
    // equal creation dates: the model's order
    std::vector<TestChannel> start = {{"a"}, {"b"}, {"c"}};
  };
  // Two rows traced: an alias of "0" replaces the name "c" for both sorting and display, and sorts
  // last in reverse order. In the smart connection case "a" and "b" both score 7 for being seen
  // today, and connecting "b" adds 3, so it moves ahead.
  const std::vector<Case> cases = {
      {"unread count",
       SortOption::unread,
       [this] { model[1]->newMsgCount = 2; },
       {"# Unread", "# Read", "a", "b", "c"},
       {"# Unread", "b", "# Read", "a", "c"}},
      {"rename",
       SortOption::alphabetical,
       [this] { model[0]->channelName = "d"; },
       {"a", "b", "c"},
       {"b", "c", "d"}},
      {"alias",
       SortOption::alphabeticalRev,
       [this] { model[2]->alias = "0"; },
       {"c", "b", "a"},
       {"b", "a", "0"}},
      {"sort option",
       SortOption::alphabetical,
       [this] { order = SortOption::alphabeticalRev; },
       {"a", "b", "c"},
       {"c", "b", "a"}},
      {"added",
       SortOption::alphabetical,
       [this] { model.push_back(vornel_test::makeTestChannel({"ab"}, 9, clock.nowMs())); },
       {"a", "b", "c"},
       {"a", "ab", "b", "c"}},
      {"removed",
       SortOption::alphabetical,
       [this] { model.erase(model.begin() + 1); },
       {"a", "b", "c"},
       {"a", "c"}},
      {"replaced object",
       SortOption::alphabetical,
       [this] { model[1] = vornel_test::makeTestChannel({"z"}, 2, clock.nowMs()); },
       {"a", "b", "c"},
       {"a", "c", "z"}},
      {"model order",
       SortOption::online,
       [this] { std::swap(model[0], model[2]); },
       {"# Online", "# Offline", "a", "b", "c"},
       {"# Online", "# Offline", "c", "b", "a"}},
      {"creation date",
       SortOption::dateAdded,
       [this] { model[0]->creationDate.micros += 1; },
       {"a", "b", "c"},
       {"b", "c", "a"}},
      {"tags",
       SortOption::starred,
       [this] { model[2]->tags = "Starred"; },
       {"# Starred", "# Others", "a", "b", "c"},
       {"# Starred", "c", "# Others", "a", "b"}},
      {"connection",
       SortOption::online,
       [this] { model[1]->relayPoolUI->isConnected = true; },
       {"# Online", "# Offline", "a", "b", "c"},
       {"# Online", "b", "# Offline", "a", "c"}},
      {"pool",
       SortOption::relayPool,
       [this] { model[0]->relayPoolUI.reset(); },
       {"# Pool", "a", "b", "c"},
       {"# Pool", "b", "c", "# Unknown Pool", "a"}},
      {"smart: last seen",
       SortOption::smart,
       [this] {
         // The date counts microseconds, so the clock's milliseconds are multiplied by 1000.
         model[2]->lastSeenDate = vessa::DateTime{clock.nowMs() * 1000, false};
       },
       {"# Smart", "# Remaining", "a", "b", "c"},
       {"# Smart", "c", "# Remaining", "a", "b"}},
      {"smart: last seen forgotten",
       SortOption::smart,
       [this] { model[0]->lastSeenDate.reset(); },
       {"# Smart", "a", "# Remaining", "b", "c"},
       {"# Smart", "# Remaining", "a", "b", "c"},
       {{"a", {}, 1}, {"b"}, {"c"}}},
      {"smart: starred",
       SortOption::smart,
       [this] { model[2]->tags = "Starred"; },
       {"# Smart", "a", "b", "# Remaining", "c"},
       {"# Smart", "c", "a", "b"},
       {{"a", {}, 1}, {"b", {}, 2}, {"c"}}},
      {"smart: connection",
       SortOption::smart,
       [this] { model[1]->relayPoolUI->isConnected = true; },
       {"# Smart", "a", "b", "# Remaining", "c"},
       {"# Smart", "b", "a", "# Remaining", "c"},
       {{"a", {}, 1}, {"b", {}, 1}, {"c"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Model and order are set again for every row, because the previous change altered them. The
    // changes look up the model when they run, so they act on this row's chat spaces.
    setModel(c.start);
    order = c.order;
    openPage();
    // In column use the list leaves out the bottom spacer, which is why the expected entries above
    // do not end with it.
    list->useAsColumn(QStringLiteral("test"), {});
    // This also makes sure that an arrangement exists before the change, so the second check fails
    // if the kept one is used again by mistake.
    EXPECT_EQ(shown(), c.before);
    c.change();
    notifyAll();
    drain();
    EXPECT_EQ(shown(), c.after);
  }
}

// Smart recency counts whole days before "now": time passing alone can reorder chat spaces.
TEST_F(ChannelSpacesListTest, SmartOrderFollowsTimeAtTheNextRebuild) {
  // "fresh": seen an hour ago (7); "old": seen five days ago, connected (2 + 3).
  setModel({{"old", {}, 121, true}, {"fresh", {}, 1, false}});
  openPage();
  EXPECT_EQ(shown(), (QStringList{"# Smart", "fresh", "old", "<spacer>"}));
  // Six days on: "fresh" scores 1, "old" 0 + 3.
  clock.advance(std::chrono::hours(24 * 6));
  notifyAll();
  drain();
  EXPECT_EQ(shown(), (QStringList{"# Smart", "old", "fresh", "<spacer>"}));
}

// A row in a line: 16 in, avatar, name, badge, menu button, 8 from the end, 12 apart, centred.
TEST_F(ChannelSpacesListTest, RowPlacesAvatarNameBadgeAndMenuInALine) {
  setModel({{"a"}});
  order = SortOption::alphabetical;
  window->resize(400, 300);
  openPage();
  QWidget* row = list->rowOf(model[0]->dbid);
  ASSERT_NE(row, nullptr);
  // Searches the row's direct children, as the geometry compared below is relative to the row.
  const auto child = [row](const QString& name) -> QWidget* {
    for (auto* w : row->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (w->accessibleName() == name) return w;
    return nullptr;
  };
  QWidget* name = child("a");
  QWidget* menu = child("Channel menu");
  AvatarSVG* avatar = nullptr;  // no meta-object of its own: findChild cannot tell it
  for (auto* w : row->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (auto* a = dynamic_cast<AvatarSVG*>(w)) avatar = a;
  ASSERT_TRUE(name && menu && avatar);
  const int w = row->width();
  EXPECT_EQ(w, list->viewport()->width());
  // The row is 72 high, so the 45 high avatar starts at (72 - 45) / 2 = 13, rounded down.
  EXPECT_EQ(avatar->geometry(), QRect(16, 13, 45, 45));
  // 48 is the button's width of 40 plus the 8 left at the end, and (72 - 40) / 2 gives 16.
  EXPECT_EQ(menu->geometry(), QRect(w - 48, 16, 40, 40));
  // The name starts at 16 + 45 + 12 = 73 and ends 12 before the menu button. It takes the full
  // height of the row.
  EXPECT_EQ(name->geometry(), QRect(73, 0, w - 48 - 12 - 73, 72));

  model[0]->newMsgCount = 3;
  notifyAll();
  drain();
  QWidget* badge = child("3");
  ASSERT_NE(badge, nullptr);
  EXPECT_TRUE(badge->isVisible());
  // QRect::right() is the last pixel inside, so 1 is added to get the edge before the gap of 12.
  EXPECT_EQ(badge->geometry().right() + 1 + 12, menu->x());
  EXPECT_EQ(badge->y(), (72 - badge->height()) / 2);
  EXPECT_EQ(name->geometry().right() + 1 + 12, badge->x());

  // Gone again: the name takes the room back.
  model[0]->newMsgCount = 0;
  notifyAll();
  drain();
  // A count of zero leaves no child announced as "0" or "3", and the name must return to exactly
  // the width it had before.
  EXPECT_EQ(child("3"), nullptr);
  EXPECT_EQ(name->geometry(), QRect(73, 0, w - 48 - 12 - 73, 72));
}

// A notice shows the rows near the viewport again; a row further down shows its chat space as it
// is now once scrolled to.
TEST_F(ChannelSpacesListTest, RowsFarFromTheViewportShowTheirChatSpaceWhenScrolledTo) {
  std::vector<TestChannel> shapes;
  for (int i = 0; i < 40; ++i) shapes.push_back({"c" + std::to_string(10 + i)});
  setModel(shapes);
  window->resize(400, 300);
  openPage();
  QWidget* far = list->rowOf(model[39]->dbid);
  ASSERT_NE(far, nullptr);
  // Guards the setup: the row has to be far enough below the viewport that the notice does not
  // refresh it along with the near ones.
  ASSERT_GT(far->y(), 3 * list->viewport()->height());
  model[39]->channelName = "renamed";
  model[39]->newMsgCount = 5;
  notifyAll();
  drain();
  // No drain follows, so the scroll itself has to bring the row up to date before the checks read
  // it.
  list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
  EXPECT_EQ(far->accessibleName(), "renamed");
  bool badgeShown = false;
  for (auto* w : far->findChildren<QWidget*>())
    if (w->accessibleName() == "5") badgeShown = true;
  EXPECT_TRUE(badgeShown);
  EXPECT_TRUE(shown().contains("renamed"));
}

// Counts paints and layout requests per row of a list, the row's children included.
class RowTouchCounter final : public QObject {
 public:
  explicit RowTouchCounter(std::map<QWidget*, int64_t> rows) : rows_(std::move(rows)) {
    // A filter on the application sees the events of all widgets in this thread, so children that
    // a row gains later are covered without a filter of their own.
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~RowTouchCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
  std::set<int64_t> touched;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    // Returning false in every path lets the events go on to their widgets, so counting does not
    // change what the list does.
    if (e->type() != QEvent::Paint && e->type() != QEvent::LayoutRequest) return false;
    // Climbs from the widget that got the event to the nearest row and notes that row's id. For an
    // object that is no widget the cast gives null and the loop does not run.
    for (auto* w = qobject_cast<QWidget*>(o); w; w = w->parentWidget()) {
      if (auto it = rows_.find(w); it != rows_.end()) {
        touched.insert(it->second);
        break;
      }
    }
    return false;
  }

 private:
  // The pointers serve as keys for the lookup and are not followed.
  std::map<QWidget*, int64_t> rows_;
};

TEST_F(ChannelSpacesListTest, ANoticeTouchesOnlyTheRowsOfTheChatSpacesThatChanged) {
  std::vector<TestChannel> shapes;
  for (int i = 0; i < 60; ++i) shapes.push_back({"c" + std::to_string(10 + i)});
  setModel(shapes);
  window->resize(400, 600);
  openPage();
  std::map<QWidget*, int64_t> rows;
  for (const auto& c : model)
    if (QWidget* row = list->rowOf(c->dbid)) rows[row] = c->dbid;
  // Each chat space must have its own row widget, including those below the viewport, or a touch
  // on a missing row would go unnoticed.
  ASSERT_EQ(rows.size(), model.size());
  // Flushes paints and layout requests left from opening the page, so that they are not counted
  // for the first case.
  drain();
  // Smart order does not read the count: the arrangement stays, one row shows its new badge.
  const struct {
    std::function<void()> change;
    std::set<int64_t> expected;
  } cases[] = {
      {[] {}, {}},
      {[this] { model[2]->newMsgCount = 4; }, {model[2]->dbid}},
      {[this] { model[5]->channelName = "renamed"; }, {model[5]->dbid}},
      {[this] {
         model[1]->newMsgCount = 7;
         model[3]->newMsgCount = 1;
       },
       {model[1]->dbid, model[3]->dbid}},
  };
  for (const auto& c : cases) {
    // A new counter for each case starts with an empty set and stops listening at the end of the
    // round.
    RowTouchCounter counter(rows);
    c.change();
    notifyAll();
    drain();
    EXPECT_EQ(counter.touched, c.expected);
  }
}
