// The chat-space selector's face and panel: what the face shows by chat space and title, the
// tint by connection, the frame line, the panel's rows (current mark and tint, badges), and a
// sort chip that sets the application's order once for every list without storing it.
#include <QtTest/QTest>
#include <QtWidgets/QLabel>

#include "app/bloc/app_state.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/channel_selector_dropdown_w.h"
#include "app/widgetz/circle_badge.h"
#include "core/data/records/user_settings_data.h"
#include "tests/app/bloc/test_channels.h"
#include "tests/app/widgetz/kit_test_support.h"

using vornel_test::TestChannel;

namespace {

// These tests build real ChannelSelectorDropdownW widgets over a three-entry model and read them
// back through their accessors and dynamic properties. The fixture's source gives a selector a
// pointer to the model and reads the sort option from the AppState singleton, so an order chosen
// in the panel comes back through the source at the next sort. Picked entries arrive in `picks` as
// the same shared pointers the model holds, so tests compare them by identity.
class SelectorPanelTest : public KitWindowTest {
 protected:
  void SetUp() override {
    KitWindowTest::SetUp();
    window->resize(1000, 800);
    // AppState outlives a single test, so it is reset here and again in TearDown; otherwise an
    // order set by one test would decide the row order in the next.
    AppState::resetForTests();
    // Three states with one difference each: "alpha" is connected with nothing unread, "beta" has
    // a pool but is not connected and has 5 unread, "gamma" has no pool and 1000 unread, which is
    // past what the badge spells out and gives "999+".
    model = vornel_test::makeTestChannels({{"alpha", {}, {}, true, "Pool", 0},
                                           {"beta", {}, {}, false, "Pool", 5},
                                           {"gamma", {}, {}, false, std::nullopt, 1000}},
                                          clock.nowMs());
    // The application's own order and notice, as the pages hand them over.
    source.channelStates = [this] { return &model; };
    // The option is read on each call, not captured as a value, so a chip that changes it is seen
    // without building a new source.
    source.sortOption = [] { return AppState::instance().defaultSortOption; };
  }
  void TearDown() override {
    KitWindowTest::TearDown();
    AppState::resetForTests();
  }

  // Builds a shown selector as a child of the window, so one that a test does not delete goes with
  // the window. The pick callback writes to the fixture's `picks`.
  ChannelSelectorDropdownW* make(std::shared_ptr<ChannelStateUI> channel,
                                 std::optional<QString> title = std::nullopt, int width = 300) {
    auto* s = new ChannelSelectorDropdownW(
        std::move(channel), [this](std::shared_ptr<ChannelStateUI> c) { picks.push_back(c); },
        QStringLiteral("Select channel..."), std::move(title), {}, source, window.get());
    s->setGeometry(10, 10, width, 40);
    s->show();
    return s;
  }
  // A widget without the "tint" property yields an invalid QColor, which fails the comparison with
  // an expected tint.
  static QColor tintOf(QWidget* avatar) { return avatar->property("tint").value<QColor>(); }
  // The tint expected for a chat space that is not connected. It is derived from the current
  // theme, so a change of scheme does not break the tests.
  static QColor muted() {
    QColor c = ThemeFactory::current().scheme.onSurfaceVariant;
    c.setAlpha(150);
    return c;
  }

  std::vector<std::shared_ptr<ChannelStateUI>> model;
  ChannelListSource source;
  std::vector<std::shared_ptr<ChannelStateUI>> picks;
};

TEST_F(SelectorPanelTest, TheFaceByChatSpaceAndTitle) {
  const QColor own = QColor::fromRgba(0xFF2E7D32);
  // The last case shows that a given title replaces the name but nothing else: "gamma" still
  // supplies the muted avatar and the "999+" badge.
  const struct {
    const char* what;
    int channel;  // -1: none
    std::optional<QString> title;
    const char* shows;
    bool bubble;
    QColor tint;
    const char* badge;  // none: no badge
  } cases[] = {
      {"nothing", -1, std::nullopt, "Select channel...", true, {}, nullptr},
      {"a title only", -1, "Chat Spaces List", "Chat Spaces List", true, {}, nullptr},
      {"connected, all read", 0, std::nullopt, "alpha", false, own, nullptr},
      {"not connected, unread", 1, std::nullopt, "beta", false, muted(), "5"},
      {"no pool, many unread", 2, "Chat Spaces List", "Chat Spaces List", false, muted(), "999+"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // -1 has to be caught before the cast, since as a size_t it would become a huge index.
    auto* face = make(c.channel < 0 ? nullptr : model[static_cast<size_t>(c.channel)], c.title);
    EXPECT_EQ(face->title(), c.shows);
    ASSERT_NE(face->leading(), nullptr);
    EXPECT_EQ(face->leading()->objectName(), c.bubble ? "SelectorBubble" : "SelectorAvatar");
    if (!c.bubble) {
      EXPECT_EQ(face->leading()->width(), 24);
      EXPECT_EQ(tintOf(face->leading()), c.tint);
    }
    if (c.badge) {
      ASSERT_NE(face->badge(), nullptr);
      EXPECT_EQ(face->badge()->text(), c.badge);
      // A 20-point circle; "999+" widens it just enough to be read.
      EXPECT_EQ(face->badge()->height(), 20);
      // Comparing two bools checks both directions: "5" must not exceed 20 and "999+" must. The
      // std::string makes this a comparison of text and not of pointers.
      EXPECT_EQ(face->badge()->width() > 20, std::string(c.badge) == "999+");
    } else {
      EXPECT_EQ(face->badge(), nullptr);
    }
    // The title never runs under the badge or the arrow.
    if (face->badge()) EXPECT_LT(face->titleRect(face->width()).right(), face->badge()->x());
    // Every face gets the same geometry, so the old one is removed before the next is placed
    // there.
    delete face;
  }
  // The frame line: 1 in the outline at alpha 100 while closed, 2 in the primary while open.
  auto* face = make(model[0]);
  QColor outline = ThemeFactory::current().scheme.outline;
  outline.setAlpha(100);
  EXPECT_EQ(face->frameWidth(), 1);
  EXPECT_EQ(face->frameColor(), outline);
  QTest::mouseClick(face, Qt::LeftButton);
  EXPECT_TRUE(face->isOpen());
  EXPECT_EQ(face->frameWidth(), 2);
  EXPECT_EQ(face->frameColor(), ThemeFactory::current().scheme.primary);
}

TEST_F(SelectorPanelTest, PanelRowsMarkTheCurrentChatSpace) {
  // Set before the panel opens, so that row r shows model[r] and the table below can use one index
  // for both.
  AppState::instance().defaultSortOption = SortOption::alphabetical;
  auto* face = make(model[1]);
  face->showOverlay();
  DropdownContent* content = face->content();
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->shownEntries(), (QStringList{"alpha", "beta", "gamma"}));
  // Expected on the current row alone; the others are compared with an invalid QColor, meaning no
  // background of their own.
  QColor currentTint = ThemeFactory::current().scheme.primaryContainer;
  currentTint.setAlpha(80);
  // Badges are wider in a row than on the face: "5" takes 24 here against 20 there. The width of 0
  // is never compared, because that row has no badge.
  const struct {
    int row;
    bool current;
    QColor tint;
    const char* badge;
    int badgeWidth;
  } rows[] = {
      {0, false, QColor::fromRgba(0xFF2E7D32), nullptr, 0},
      {1, true, muted(), "5", 24},
      {2, false, muted(), "999+", 32},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.row);
    QWidget* row = content->rowOf(model[static_cast<size_t>(r.row)]->dbid);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->property("current").toBool(), r.current);
    EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("CurrentMark")) != nullptr, r.current);
    EXPECT_EQ(
        row->findChild<QWidget*>(QStringLiteral("DropdownRowName"))->property("semiBold").toBool(),
        r.current);
    QWidget* avatar = row->findChild<QWidget*>(QStringLiteral("SelectorAvatar"));
    ASSERT_NE(avatar, nullptr);
    EXPECT_EQ(avatar->width(), 32);
    EXPECT_EQ(tintOf(avatar), r.tint);
    auto* badge = row->findChild<CircleBadge*>(QStringLiteral("UnreadBadge"));
    EXPECT_EQ(badge != nullptr, r.badge != nullptr);
    if (badge) {
      EXPECT_EQ(badge->text(), r.badge);
      EXPECT_EQ(badge->width(), r.badgeWidth);
    }
    // The current row's background: primary container at alpha 80.
    EXPECT_EQ(row->property("background").value<QColor>(), r.current ? currentTint : QColor());
  }
  // The panel is as tall as its rows need, with the chips open too (within 450).
  const auto listBottom = [&] {
    // Maps the last row's lower edge into the panel's coordinates so it can be held against the
    // panel's height. The row is looked up afresh on each call, so the result follows the chips
    // opening.
    QWidget* last = content->rowOf(model[2]->dbid);
    return last->mapTo(face->panel(), QPoint(0, last->height())).y();
  };
  EXPECT_LE(listBottom(), face->panel()->height());
  // Open chips push the rows down, so the panel has to grow with them while staying under its
  // maximum.
  content->toggleSortChips();
  EXPECT_LE(listBottom(), face->panel()->height());
  EXPECT_LE(face->panel()->height(), ChannelSelectorDropdownW::kPanelMaxHeight);
  content->toggleSortChips();
  // A pick of the open chat space hands it over once and closes the panel.
  tap(content->rowOf(model[1]->dbid));
  drain();
  ASSERT_EQ(picks.size(), 1u);
  EXPECT_EQ(picks[0], model[1]);
  EXPECT_FALSE(face->isOpen());
}

TEST_F(SelectorPanelTest, AChipSetsTheOrderOnceFoldsTheChipsAndStoresNothing) {
  AppState& app = AppState::instance();
  app.defaultSortOption = SortOption::alphabetical;
  // Taken before the tap, to show at the end that the stored setting kept its value while the
  // application's order changed.
  const int64_t setting = app.settingsState.userSettings->defaultSortOrder;
  int notices = 0;
  // Connected after the order is set above, so the count covers just what the tap causes.
  QObject::connect(&app.appStateNotify, &AppStateNotify::changed, window.get(),
                   [&notices] { ++notices; });
  auto* face = make(model[0]);
  face->showOverlay();
  DropdownContent* content = face->content();
  // Folded chips still exist as a widget, with a height of 0, so the fold is measured by height
  // and not by a null pointer.
  EXPECT_EQ(content->sortChips()->height(), 0);
  tap(content->sortHeader());
  ASSERT_TRUE(content->showSortChips());
  EXPECT_GT(content->sortChips()->height(), 0);
  QWidget* unread = content->chipOf(SortOption::unread);
  ASSERT_NE(unread, nullptr);
  EXPECT_FALSE(unread->property("selected").toBool());
  EXPECT_TRUE(content->chipOf(SortOption::alphabetical)->property("selected").toBool());
  tap(unread);
  drain();
  EXPECT_EQ(app.defaultSortOption, SortOption::unread);
  EXPECT_EQ(notices, 1);
  EXPECT_FALSE(content->showSortChips());
  EXPECT_EQ(content->sortChips()->height(), 0);
  // Re-sorted in the new order: "Unread" first, then "Read".
  EXPECT_EQ(content->shownEntries(), (QStringList{"# Unread", "gamma", "beta", "# Read", "alpha"}));
  // Unlike picking a row, choosing an order leaves the panel open.
  EXPECT_TRUE(face->isOpen());
  EXPECT_EQ(app.settingsState.userSettings->defaultSortOrder, setting);
}

}  // namespace
