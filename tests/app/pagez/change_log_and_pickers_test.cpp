// The change-log dialog (the check, "Got it!" against a tap outside, its size), the sort menu
// and the chat-space selector's drop-down (width, outside taps, one pick, disposal while open,
// the sort header), offscreen.
#include <gtest/gtest.h>

#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>

#include "app/bloc/app_init_prefs.h"
#include "app/bloc/channel_arrangement.h"
#include "app/dialogs/change_log_dialog.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/channel_list_sort_menu_w.h"
#include "app/widgetz/channel_selector_dropdown_w.h"
#include "app/widgetz/modal_host.h"
#include "core/bloc/channel_state_ui.h"
#include "core/bloc/somebody_state_ui.h"
#include "tests/app/proc/fake_bg_port.h"
#include "tests/app/widgetz/nav_test_support.h"

namespace {

// Fixture for the change-log check. It points the preferences at a file in a temporary directory,
// so each test starts with nothing stored and leaves the user's own settings alone.
class ChangeLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    AppInitPrefs::setStorePath(path());
  }
  // Clears the path while the directory still exists, since the preferences outlive this fixture
  // and would otherwise keep pointing into a deleted directory.
  void TearDown() override { AppInitPrefs::setStorePath({}); }
  QString path() const { return dir.filePath("prefs.ini"); }
  void store(const QString& version) {
    // The temporary QSettings writes its values to the file when it is destroyed at the end of
    // this statement, so a read that follows finds them.
    QSettings(path(), QSettings::IniFormat).setValue("lastChangelogVersion", version);
  }
  // The check is a task that has to finish at once, without a turn of the event loop. If it has
  // not, the expectation fails and the answer counts as false.
  bool shouldShow() {
    auto answer = vornel_test::startTask(ChangeLogDialog::shouldShowChangeLog());
    EXPECT_TRUE(answer->ended());
    return answer->value.value_or(false);
  }
  std::optional<QString> stored() {
    AppInitPrefs::instance().init();
    return AppInitPrefs::instance().getLastShownChangeLogVersion();
  }

  QTemporaryDir dir;
  vornel_test::UiClockScope ui;
};

TEST_F(ChangeLogTest, OfferedUnlessTheStoredVersionIsExactlyTheCurrentOne) {
  EXPECT_TRUE(shouldShow()) << "nothing stored";
  // The test is for equality, not for age: the later 2026.01.01 is offered too, and so is the
  // current version with a trailing space.
  const std::pair<const char*, bool> cases[] = {
      {"2025.10.18", true},    {"2025.11.30", false}, {"2026.01.01", true},
      {"not a version", true}, {"2025.11.30 ", true},
  };
  for (const auto& [version, show] : cases) {
    SCOPED_TRACE(version);
    store(QString::fromUtf8(version));
    EXPECT_EQ(shouldShow(), show);
  }
}

TEST_F(ChangeLogTest, GotItStoresTheCurrentVersionAndATapOutsideStoresNothing) {
  // An older version is stored first, so that "nothing stored" below means this value is
  // unchanged, not just that the current one is absent.
  store("2025.10.18");
  QWidget window;
  window.resize(900, 800);
  window.show();
  // A tap outside: closed, nothing stored, offered again.
  auto first = vornel_test::startTask(ChangeLogDialog::show(&window));
  // Lets the dialog open; the task stays suspended until the dialog is closed.
  vornel_test::settleEvents();
  ASSERT_EQ(ModalHost::open(&window).size(), 1);
  // The click goes to the modal layer itself, at a corner of the window well away from the dialog.
  QTest::mouseClick(ModalHost::open(&window)[0], Qt::LeftButton, {}, QPoint(5, 5));
  vornel_test::settleEvents();
  EXPECT_TRUE(first->ended());
  EXPECT_EQ(stored(), QString("2025.10.18"));
  EXPECT_TRUE(shouldShow());

  // Opened a second time on the same window, which also shows that the first dialog left nothing
  // behind.
  auto second = vornel_test::startTask(ChangeLogDialog::show(&window));
  vornel_test::settleEvents();
  ASSERT_EQ(ModalHost::open(&window).size(), 1);
  auto* gotIt = window.findChild<QAbstractButton*>("ChangeLogGotIt");
  ASSERT_NE(gotIt, nullptr);
  EXPECT_EQ(gotIt->text(), "Got it!");
  gotIt->click();
  vornel_test::settleEvents();
  EXPECT_TRUE(second->ended());
  EXPECT_TRUE(ModalHost::open(&window).isEmpty());
  EXPECT_EQ(stored(), QString("2025.11.30"));
  EXPECT_FALSE(shouldShow());
}

TEST(ChangeLogDialogLook, TextsAndSize) {
  const auto& entries = ChangeLogDialog::entries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].version, AppInitPrefs::kChangelogVersion);
  EXPECT_EQ(entries[0].lines.size(), 9);
  EXPECT_EQ(entries[3].lines.size(), 4);
  // The wrench carries the emoji variation selector.
  EXPECT_EQ(entries[0].lines[8], QString::fromUtf8("\xF0\x9F\x9B\xA0\xEF\xB8\x8F Bug fixes and "
                                                   "stability improvements"));
  // Narrow: the dialog's width; wide: 400. Height: 60 % of the window.
  EXPECT_EQ(ChangeLogDialog::contentSize({300, 700}), QSize(220, 420));
  EXPECT_EQ(ChangeLogDialog::contentSize({1400, 1000}), QSize(400, 600));
}

TEST(ChannelListSortMenu, HeaderTenEntriesOneCheckAndOnePick) {
  std::vector<SortOption> picked;
  ChannelListSortMenuW button(SortOption::unread, [&](SortOption o) { picked.push_back(o); });
  // Built without a parent, so the unique_ptr owns the menu and its actions.
  std::unique_ptr<QMenu> menu(button.buildMenu(nullptr));
  const auto actions = menu->actions();
  // The header and the ten options; the count is checked first because the actions are indexed
  // below.
  ASSERT_EQ(actions.size(), 11);
  EXPECT_EQ(actions[0]->text(), "Sort By");
  // The header is an action like the others, so it is disabled to keep it from being picked.
  EXPECT_FALSE(actions[0]->isEnabled());
  EXPECT_TRUE(actions[0]->font().bold());
  const char* labels[] = {"Smart",      "Tags",  "Starred", "Online", "Unread",
                          "Relay Pool", "A - Z", "Z - A",   "Newest", "Oldest"};
  int checks = 0;
  // Option i is action i + 1, because action 0 is the header. The labels stand in the order of the
  // enum, which lets the checked index be compared with the enum value.
  for (int i = 0; i < kSortOptionCount; ++i) {
    EXPECT_EQ(actions[i + 1]->text(), labels[i]);
    if (actions[i + 1]->property("hasCheck").toBool()) {
      ++checks;
      EXPECT_EQ(i, static_cast<int>(SortOption::unread));
    }
  }
  EXPECT_EQ(checks, 1);
  // Action 10 is option 9, "Oldest", which is dateAddedRev.
  actions[10]->trigger();
  EXPECT_EQ(picked, std::vector<SortOption>{SortOption::dateAddedRev});
  // The pick is only reported through the callback; the button goes on showing the option it was
  // built with.
  EXPECT_EQ(button.currentOption(), SortOption::unread) << "the menu stores nothing";
}

// The uuid is derived from the name, so channels that are to be distinct need different names.
std::shared_ptr<ChannelStateUI> pickerChannel(int64_t dbid, const std::string& name) {
  return std::make_shared<ChannelStateUI>(dbid, "uuid-" + name, name,
                                          std::make_shared<SomebodyStateUI>("me"),
                                          SomebodyStateUIMap{}, 10, ChannelStateUI::Options{});
}

// Fixture for the selector. The picker reads channels and sort order through source, whose
// callbacks look at the members at the time of the call, so a test can change the model while the
// panel is open. Each pick is collected in picks.
class SelectorTest : public ::testing::Test {
 protected:
  SelectorTest() {
    window.resize(1000, 800);
    channels = {pickerChannel(1, "alpha"), pickerChannel(2, "beta"), pickerChannel(3, "gamma")};
    source.channelStates = [this] { return &channels; };
    source.sortOption = [this] { return order; };
    below = new QPushButton("below", &window);
    below->setGeometry(10, 300, 200, 40);
    makePicker();
  }
  void makePicker() {
    // The window is the parent and owns the picker.
    picker = new ChannelSelectorDropdownW(
        channels[0], [this](std::shared_ptr<ChannelStateUI> c) { picks.push_back(c); },
        "Select channel...", std::nullopt, {}, source, &window);
    picker->setGeometry(10, 10, 200, 40);
    window.show();
  }

  vornel_test::UiClockScope ui;
  QWidget window;
  std::vector<std::shared_ptr<ChannelStateUI>> channels;
  SortOption order = SortOption::alphabetical;
  ChannelListSource source;
  QPushButton* below;
  ChannelSelectorDropdownW* picker = nullptr;
  std::vector<std::shared_ptr<ChannelStateUI>> picks;
};

TEST_F(SelectorTest, ThePanelIs280To400WideAnd4BelowTheFace) {
  // The panel takes the face's width, limited to 280 to 400: 200 is raised to 280, 330 stays, and
  // 500 is cut to 400.
  for (const auto& [face, panel] : {std::pair{200, 280}, {330, 330}, {500, 400}}) {
    SCOPED_TRACE(face);
    picker->setGeometry(10, 10, face, 40);
    picker->showOverlay();
    ASSERT_NE(picker->panel(), nullptr);
    EXPECT_EQ(picker->panel()->width(), panel);
    // The face starts at 10 and is 40 high, so the panel begins at 50 plus the gap.
    EXPECT_EQ(picker->panel()->y(), 10 + 40 + ChannelSelectorDropdownW::kPanelGap);
    EXPECT_LE(picker->panel()->height(), ChannelSelectorDropdownW::kPanelMaxHeight);
    // The layer covers the whole window, so that it receives a tap anywhere outside the panel.
    EXPECT_EQ(picker->overlayEntry()->geometry(), window.rect());
    // Closed before the next width, so that each panel is laid out afresh for its face.
    picker->removeOverlay();
    EXPECT_FALSE(picker->isOpen());
  }
}

TEST_F(SelectorTest, AnOutsideTapClosesWithoutActingOnWhatLiesBelow) {
  int clicked = 0;
  QObject::connect(below, &QPushButton::clicked, [&] { ++clicked; });
  QTest::mouseClick(picker, Qt::LeftButton);
  ASSERT_TRUE(picker->isOpen());
  // A QPointer turns null when its widget is destroyed, which tells a deleted layer from one that
  // is merely hidden.
  QPointer<QWidget> layer = picker->overlayEntry();
  QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(900, 320));
  // Runs the pending events, so that a deferred deletion of the layer has happened before it is
  // checked.
  vornel_test::settleEvents();
  EXPECT_FALSE(picker->isOpen());
  EXPECT_TRUE(layer.isNull());
  EXPECT_EQ(clicked, 0);
  EXPECT_TRUE(picks.empty());
}

TEST_F(SelectorTest, APickCallsOnceAndCloses) {
  picker->showOverlay();
  EXPECT_EQ(picker->content()->shownEntries(), (QStringList{"alpha", "beta", "gamma"}));
  // The open panel keeps what it showed when the model changes.
  channels.push_back(pickerChannel(4, "delta"));
  EXPECT_EQ(picker->content()->shownEntries().size(), 3);
  // Rows are addressed by dbid: 2 is beta, whereas a zero-based position 2 would be gamma.
  QWidget* row = picker->content()->rowOf(2);
  ASSERT_NE(row, nullptr);
  QTest::mouseClick(row, Qt::LeftButton);
  vornel_test::settleEvents();
  // Exactly one call, and the list must not be empty before picks[0] is read.
  ASSERT_EQ(picks.size(), 1u);
  EXPECT_EQ(picks[0]->dbid, 2);
  EXPECT_FALSE(picker->isOpen());
  EXPECT_EQ(picker->overlayEntry(), nullptr);
}

TEST_F(SelectorTest, DisposalWhileOpenRemovesThePanel) {
  picker->showOverlay();
  QPointer<QWidget> layer = picker->overlayEntry();
  ASSERT_FALSE(layer.isNull());
  // Deleting a child takes it off the window's list, so the window does not delete it again. The
  // pointer is cleared because the fixture still holds it.
  delete picker;
  picker = nullptr;
  vornel_test::settleEvents();
  EXPECT_TRUE(layer.isNull());
  EXPECT_TRUE(picks.empty());
}

// At the width it asks for, the face shows its whole title in the medium 15 px text it paints
// beside its avatar, badge and arrow (a chat page's app bar gives it exactly that width).
TEST_F(SelectorTest, TheFaceAsksForRoomForItsWholeTitle) {
  for (const char* name : {"lobby", "feedback and support", "W"}) {
    // The badge depends on the unread count, so the room for the title is tried without unread
    // messages, with one digit and with a large number.
    for (int64_t unread : {0, 7, 1200}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(unread));
      auto channel = pickerChannel(9, name);
      channel->newMsgCount = unread;
      ChannelSelectorDropdownW face(channel, {}, "Select channel...");
      // Rebuilds the font the title is painted in; measuring with the widget's own font could give
      // a different width.
      QFont painted = face.font();
      painted.setPixelSize(15);
      painted.setWeight(QFont::Medium);
      const int textRoom = face.titleRect(face.sizeHint().width()).width();
      EXPECT_GE(textRoom, QFontMetrics(painted).horizontalAdvance(QString::fromStdString(name)));
    }
  }
}

TEST_F(SelectorTest, FaceTextAndTheSortHeader) {
  EXPECT_EQ(picker->title(), "alpha");
  // Without a channel the face shows the hint.
  ChannelSelectorDropdownW empty(nullptr, {}, "Select channel...");
  EXPECT_EQ(empty.title(), "Select channel...");
  // A given label takes precedence over the channel's name, here beta.
  ChannelSelectorDropdownW labelled(channels[1], {}, "Select channel...", "Chat Spaces List");
  EXPECT_EQ(labelled.title(), "Chat Spaces List");

  picker->showOverlay();
  DropdownContent* content = picker->content();
  const Theme& theme = ThemeFactory::current();
  auto textOf = [](QWidget* header) {
    return header->findChild<QLabel*>("SortHeaderText")->text();
  };
  auto iconOf = [](QWidget* header) {
    return header->findChild<QLabel*>("SortHeaderIcon")->property("channelIcon").toInt();
  };
  // These headers are built directly from the option passed in, independent of the order that
  // source reports. They have no parent, so the test owns them.
  std::unique_ptr<QWidget> rev(content->buildSortHeader(theme, SortOption::alphabeticalRev));
  std::unique_ptr<QWidget> az(content->buildSortHeader(theme, SortOption::alphabetical));
  std::unique_ptr<QWidget> smart(content->buildSortHeader(theme, SortOption::smart));
  EXPECT_EQ(textOf(rev.get()), "Sort: Z - A");
  // Both alphabetical directions share one icon and differ only in the text, while another kind of
  // order has its own.
  EXPECT_EQ(iconOf(rev.get()), iconOf(az.get()));
  EXPECT_NE(iconOf(rev.get()), iconOf(smart.get()));
  // The shown header follows the application's order; a tap flips the chips section.
  EXPECT_EQ(textOf(content->sortHeader()), "Sort: A - Z");
  EXPECT_FALSE(content->showSortChips());
  QTest::mouseClick(content->sortHeader(), Qt::LeftButton);
  EXPECT_TRUE(content->showSortChips());
  // The header lies inside the panel, so tapping it must not close the drop-down as an outside tap
  // does.
  EXPECT_TRUE(picker->isOpen());
}

}  // namespace
