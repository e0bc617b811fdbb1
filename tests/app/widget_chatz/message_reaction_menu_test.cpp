// The reaction popup's process-wide parts: placement, recent emojis, the catalog loader and the
// catalog the build generates, and that emojis draw in colour.
#include "app/widget_chatz/message_reaction_menu.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QPainter>

namespace {

// Checks the popup's top-left corner as pure arithmetic, with no widget built: x and y are first
// derived from the press point, then clamped so that the popup keeps a 12 px margin inside the
// column. The expected points assume a popup 320 wide, and 120 high when collapsed or
// expandedMaxHeight() when expanded.
TEST(ReactionPlacementTest, Table) {
  struct Case {
    QSize column;
    QPoint press;
    bool own, expanded;
    QPoint expected;
  };
  // The two 300 px wide cases fix the order of the clamps. The left limit (12) lies beyond the
  // right limit (300 - 320 - 12 = -32) there, and the right one wins, so the popup runs off the
  // left edge. Swapping the clamps would give 12 and fail both rows.
  const Case cases[] = {
      {{800, 600}, {100, 300}, true, false, {12, 240}},    // own: x - 320, raised to 12
      {{800, 600}, {700, 300}, false, false, {468, 240}},  // other: 800 - 320 - 12
      {{300, 600}, {10, 300}, false, false, {-32, 240}},   // too narrow: 300 - 332
      {{300, 600}, {290, 300}, true, false, {-32, 240}},
      {{800, 600}, {400, 30}, false, false, {400, 12}},    // y - 60 below 12
      {{800, 600}, {400, 590}, false, false, {400, 468}},  // bottom clamp, collapsed 120
      {{800, 600}, {400, 590}, false, true, {400, 268}},   // expanded: 600 - 320 - 12
      {{800, 300}, {400, 290}, false, true, {400, 12}},    // expanded height 276: 300-276-12
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MessageReactionMenu::placement(c.column, c.press, c.own, c.expanded), c.expected)
        << c.column.width() << "x" << c.column.height() << " at " << c.press.x() << ","
        << c.press.y();
  }
  // The height is the column's less 24, held between 120 and 320: 130 gives 106, raised to 120;
  // 1000 gives 976, cut to 320; 300 gives 276 unchanged.
  EXPECT_EQ(MessageReactionMenu::expandedMaxHeight(130), 120);
  EXPECT_EQ(MessageReactionMenu::expandedMaxHeight(1000), 320);
  EXPECT_EQ(MessageReactionMenu::expandedMaxHeight(300), 276);
}

// The recents are static state shared by the whole process, so the test empties them before and
// after; otherwise entries from another test would shift the counts and positions checked here.
TEST(RecentEmojisTest, KeepsTwentyFourNewestFirstWithoutDuplicates) {
  MessageReactionMenu::clearRecentsForTests();
  // One more than the limit of 24, so exactly one entry, the oldest, has to fall out.
  for (int i = 0; i < 25; ++i) MessageReactionMenu::recordRecentEmoji(QString::number(i));
  QStringList recents = MessageReactionMenu::recentEmojis();
  ASSERT_EQ(recents.size(), 24);
  EXPECT_EQ(recents.front(), QStringLiteral("24"));
  EXPECT_EQ(recents.back(), QStringLiteral("1"));  // "0" dropped
  // "10" is already in the full list. Recording it again must move it to the front: the size stays
  // 24, nothing else is pushed out, and it occurs once.
  MessageReactionMenu::recordRecentEmoji(QStringLiteral("10"));
  recents = MessageReactionMenu::recentEmojis();
  EXPECT_EQ(recents.size(), 24);
  EXPECT_EQ(recents.front(), QStringLiteral("10"));
  EXPECT_EQ(recents.count(QStringLiteral("10")), 1);
  MessageReactionMenu::clearRecentsForTests();
}

// A well-formed catalog keeps the order of its categories, and an empty category is allowed.
// Anything malformed throws as a whole instead of giving a partial catalog.
TEST(EmojiCatalogTest, ParserAcceptsTheFormatAndRejectsEveryDeviation) {
  // Two adjacent raw strings form one JSON document with three entries, of which two are named
  // "A". The repeated name replaces the list ["1","2"] with ["3"] but keeps the first position, so
  // two categories remain.
  const EmojiCatalog ok = MessageReactionMenu::parseEmojiCatalog(
      R"({"categories":[{"name":"A","emojis":["1","2"]},{"name":"B","emojis":[]},)"
      R"({"name":"A","emojis":["3"]}]})");
  ASSERT_EQ(ok.size(), 2u);
  EXPECT_EQ(ok[0].first, QStringLiteral("A"));  // first place, later list
  EXPECT_EQ(ok[0].second, QStringList{QStringLiteral("3")});
  EXPECT_EQ(ok[1].first, QStringLiteral("B"));

  // One fault per input: broken JSON, a root that is no object, the key missing, categories not an
  // array, an entry not an object, a name not a string, emojis not an array, and a single
  // non-string among valid emojis.
  for (const char* bad : {"{", "[]", R"({"cats":[]})", R"({"categories":{}})",
                          R"({"categories":[1]})", R"({"categories":[{"name":1,"emojis":[]}]})",
                          R"({"categories":[{"name":"A","emojis":"x"}]})",
                          R"({"categories":[{"name":"A","emojis":["x",2]}]})"}) {
    EXPECT_THROW(MessageReactionMenu::parseEmojiCatalog(bad), std::runtime_error) << bad;
  }
}

// The load result is cached for the process whether it succeeded or not, and only
// resetCatalogForTests() starts over. The read counter tells a cached answer from a second read
// that happened to give the same result.
TEST(EmojiCatalogTest, OneLoadPerProcessAndAFailureStaysCached) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("catalog.json"));
  MessageReactionMenu::resetCatalogForTests(path);  // missing
  MessageReactionMenu::preloadEmojiCatalog();
  EXPECT_FALSE(MessageReactionMenu::catalogCache().catalog.has_value());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(R"({"categories":[{"name":"A","emojis":["x"]}]})");
  // Closing flushes the file, so from here on a retry would find a valid catalog. That is what
  // makes the next check meaningful: the cache is empty because the failure is remembered.
  f.close();
  EXPECT_FALSE(MessageReactionMenu::catalogCache().catalog.has_value());  // not retried
  EXPECT_EQ(MessageReactionMenu::catalogReadsForTests(), 1);

  // The reset drops the remembered failure and sets the read counter back too: the count expected
  // below is 1, not 2.
  MessageReactionMenu::resetCatalogForTests(path);
  MessageReactionMenu::preloadEmojiCatalog();
  ASSERT_TRUE(MessageReactionMenu::catalogCache().catalog.has_value());
  EXPECT_EQ(MessageReactionMenu::catalogCache().catalog->size(), 1u);
  MessageReactionMenu::preloadEmojiCatalog();
  EXPECT_EQ(MessageReactionMenu::catalogReadsForTests(), 1);
  // Puts the real asset path back, since the cache outlives this test while the temporary
  // directory does not.
  MessageReactionMenu::resetCatalogForTests(
      QString::fromLatin1(MessageReactionMenu::kCatalogAsset));
}

TEST(EmojiCatalogTest, GeneratedAssetFollowsTheRules) {
  const EmojiCatalog catalog = MessageReactionMenu::loadEmojiCatalog();
  ASSERT_FALSE(catalog.empty());
  EXPECT_EQ(catalog.front().first, QStringLiteral("Smileys & Emotion"));
  // Collected over all categories, because the test does not fix which category holds either
  // emoji.
  bool thumbs = false, heart = false;
  for (const auto& [name, emojis] : catalog) {
    EXPECT_NE(name, QStringLiteral("Component"));
    for (const QString& e : emojis) {
      thumbs |= e == QStringLiteral("\U0001F44D");
      heart |= e == QStringLiteral("\u2764\uFE0F");
      EXPECT_NE(e, QStringLiteral("\u2764"));  // only the fully-qualified heart
      // Walks code points, not QChars: the skin tone modifiers U+1F3FB to U+1F3FF lie above 16
      // bits and are stored as surrogate pairs, so a QChar loop could never match the range.
      for (char32_t cp : e.toUcs4()) {
        EXPECT_FALSE(cp >= 0x1F3FB && cp <= 0x1F3FF) << name.toStdString();
      }
    }
  }
  EXPECT_TRUE(thumbs);
  EXPECT_TRUE(heart);
}

TEST(EmojiFontTest, GrinningFaceRendersInColour) {
  ASSERT_TRUE(useCustomEmojiFont()) << "install fonts-noto-color-emoji";
  QImage img(64, 64, QImage::Format_ARGB32);
  img.fill(Qt::white);
  {
    // The inner scope ends the painter before the pixels are read back.
    QPainter p(&img);
    p.setFont(emojiFont(40));
    p.setPen(Qt::black);
    p.drawText(img.rect(), Qt::AlignCenter, QStringLiteral("\U0001F600"));
  }
  // Black text on white gives greys, whose three channels are equal, so a clear gap between
  // channels means a colour glyph was drawn. A yellow such as (255, 200, 50) passes with a gap of
  // 150 between green and blue; gaps up to 40 are ignored as slight tints. The loops stop at the
  // first hit.
  bool coloured = false;
  for (int y = 0; y < img.height() && !coloured; ++y) {
    for (int x = 0; x < img.width() && !coloured; ++x) {
      const QColor c = img.pixelColor(x, y);
      coloured = std::abs(c.red() - c.green()) > 40 || std::abs(c.green() - c.blue()) > 40;
    }
  }
  EXPECT_TRUE(coloured);
}

}  // namespace

#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include "app/theme/theme_factory.h"
#include "app/widget_chatz/reaction_views.h"

namespace {

using namespace std::chrono_literals;

// Runs the notice's three seconds on a virtual clock, so the edges can be checked to the
// millisecond without waiting. The clock and the counter are declared before the host, so they
// outlive the notices the host owns.
TEST(ReactionNoticeTest, VisibleForHalfThenGoneAndCompletesOnlyOnScreen) {
  VirtualClock clock;
  int completed = 0;
  QWidget host;
  host.resize(300, 80);
  auto* notice = new ReactionNotificationWidget(
      QStringLiteral("\U0001F44D"), QStringLiteral("Ann"), [&] { ++completed; }, clock, &host);
  // The notice completes only if it is visible at the end, and a child widget is not visible until
  // its parent is shown.
  host.show();
  clock.advance(1500ms);
  EXPECT_DOUBLE_EQ(notice->opacity(), 1.0);
  EXPECT_GT(notice->scale(), 1.0);
  // 1500 + 1499 = 2999 ms: one millisecond before the end it must still be faintly visible and not
  // have completed.
  clock.advance(1499ms);
  EXPECT_GT(notice->opacity(), 0.0);
  EXPECT_EQ(completed, 0);
  clock.advance(1ms);
  // Read after the completion callback has run, so finishing must not delete the widget itself.
  EXPECT_DOUBLE_EQ(notice->opacity(), 0.0);
  EXPECT_DOUBLE_EQ(notice->scale(), 3.0);
  EXPECT_DOUBLE_EQ(notice->slide(), 4.0);
  EXPECT_EQ(completed, 1);

  // Off screen at the end: no completion.
  auto* hidden = new ReactionNotificationWidget(
      QStringLiteral("x"), QStringLiteral("Bob"), [&] { ++completed; }, clock, &host);
  // The clock then runs through this notice's whole time, and the count stays at the 1 left by the
  // first notice.
  hidden->hide();
  clock.advance(3s);
  EXPECT_EQ(completed, 1);
}

TEST(ReactionBadgesTest, NamesPreferAlias2ThenAliasThenUuidAndMe) {
  auto me = std::make_shared<SomebodyStateUI>("me-uuid", std::optional<std::string>("Mine"));
  SomebodyStateUIMap others;
  others.set("ann-uuid", std::make_shared<SomebodyStateUI>("ann-uuid", "Ann"));
  others.set("bob-uuid", std::make_shared<SomebodyStateUI>("bob-uuid", "Bob", "Bobby"));
  auto channel =
      std::make_shared<ChannelStateUI>(1, "c", "Garden", me, others, 1, ChannelStateUI::Options{});
  // The names come back in the order of the uuids given. Own messages read "Me" even though an
  // alias "Mine" is set, and "zed", who is not in the channel, falls back to the uuid.
  EXPECT_EQ(
      ReactionBadgesWidget::reactorNames({"bob-uuid", "ann-uuid", "me-uuid", "zed"}, channel.get()),
      (std::vector<std::string>{"Bobby", "Ann", "Me", "zed"}));

  std::string gotEmoji;
  std::vector<std::string> gotNames;
  ReactionBadgesWidget badges(
      MsgDataUI::Reactions{{"\U0001F44D", {"ann-uuid", "bob-uuid", "me-uuid"}},
                           {"\U0001F602", {"ann-uuid"}}},
      channel, [&](const std::string& e, const std::vector<std::string>& n) {
        gotEmoji = e;
        gotNames = n;
      });
  const auto chips = badges.findChildren<QPushButton*>(QStringLiteral("reaction-badge"));
  ASSERT_EQ(chips.size(), 2);
  EXPECT_TRUE(chips[0]->accessibleName().endsWith(QStringLiteral(" 3")));
  EXPECT_TRUE(chips[1]->accessibleName().endsWith(QStringLiteral(" 1")));
  // The count is drawn in the text font and the on-surface-variant colour: the emoji font's own
  // digits are dark keycap glyphs.
  auto* count = chips[0]->findChild<QLabel*>(QStringLiteral("reaction-badge-count"));
  ASSERT_TRUE(count);
  EXPECT_EQ(count->text(), QStringLiteral("3"));
  EXPECT_FALSE(count->font().families().value(0).contains(QStringLiteral("Emoji")));
  EXPECT_EQ(count->palette().color(QPalette::WindowText),
            ThemeFactory::current().scheme.onSurfaceVariant);
  // The click reaches the callback synchronously, with display names already resolved from the
  // uuids and in the order of the reactors.
  chips[0]->click();
  EXPECT_EQ(gotEmoji, "\U0001F44D");
  EXPECT_EQ(gotNames, (std::vector<std::string>{"Ann", "Bobby", "Me"}));

  // Without the callback: a plain dialog "<emoji> Reactions".
  QWidget host;
  // With no channel there is nothing to resolve names from, so the uuid "zed" itself is shown.
  auto* plain = new ReactionBadgesWidget(MsgDataUI::Reactions{{"\U0001F602", {"zed"}}}, nullptr,
                                         nullptr, &host);
  // Must return while the dialog is still open; a modal exec() would block the test here.
  plain->openReactors("\U0001F602");
  auto* dialog = host.findChild<QMessageBox*>(QStringLiteral("reactors-dialog"));
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("\U0001F602 Reactions"));
  EXPECT_EQ(dialog->text(), QStringLiteral("zed"));
}

// Badges follow first use: an emoji whose last reactor left goes, and comes back last.
TEST(ReactionBadgesTest, BadgesFollowFirstUseAndAReturningEmojiGoesLast) {
  const std::string laugh = "\U0001F602", thumbs = "\U0001F44D";
  // Builds a fresh widget on each call, so the chip order can come only from the reactions passed
  // in, not from earlier widgets.
  auto chipsOf = [](const MsgDataUI::Reactions& reactions) {
    ReactionBadgesWidget badges(reactions, nullptr, nullptr);
    QStringList texts;
    for (auto* chip : badges.findChildren<QPushButton*>(QStringLiteral("reaction-badge")))
      texts << chip->accessibleName();
    return texts;
  };
  MsgDataUI::Reactions reactions;
  setReaction(reactions, laugh, "ann", true);
  // "bob" is set twice, and setting is idempotent: thumbs ends with 3 users, not 4.
  for (const char* user : {"ann", "bob", "me", "bob"}) setReaction(reactions, thumbs, user, true);
  EXPECT_EQ(chipsOf(reactions), (QStringList{QString::fromStdString(laugh + " 1"),
                                             QString::fromStdString(thumbs + " 3")}));
  // "ann" was the only one on laugh, so this toggle removes the whole entry and its place. The
  // next toggle adds it anew, behind thumbs.
  toggleReaction(reactions, laugh, "ann");
  EXPECT_EQ(chipsOf(reactions), QStringList{QString::fromStdString(thumbs + " 3")});
  toggleReaction(reactions, laugh, "bob");
  EXPECT_EQ(chipsOf(reactions), (QStringList{QString::fromStdString(thumbs + " 3"),
                                             QString::fromStdString(laugh + " 1")}));
  // Removing a user who never reacted leaves the list and its order untouched.
  setReaction(reactions, thumbs, "zed", false);
  EXPECT_EQ(reactionUsers(reactions, thumbs), (std::vector<std::string>{"ann", "bob", "me"}));
}

TEST(ReactionDetailsTest, EmptyListReadsNoReactionsYet) {
  ChatColumnOverlayReactionDetails empty(QStringLiteral("x"), {}, [] {});
  EXPECT_NE(empty.findChild<QLabel*>(QStringLiteral("reaction-details-empty")), nullptr);
  // With names present, each reactor gets a label of its own.
  ChatColumnOverlayReactionDetails two(QStringLiteral("x"),
                                       {QStringLiteral("A"), QStringLiteral("B")}, [] {});
  EXPECT_EQ(two.findChildren<QLabel*>(QStringLiteral("reactor-name")).size(), 2);
}

// Checks both sides of each width step: 10 columns from 420, 8 from 360, 6 at 359.
TEST(EmojiGridTest, ColumnsFollowTheWidth) {
  EXPECT_EQ(EmojiGridView::columnsFor(420), 10);
  EXPECT_EQ(EmojiGridView::columnsFor(419), 8);
  EXPECT_EQ(EmojiGridView::columnsFor(360), 8);
  EXPECT_EQ(EmojiGridView::columnsFor(359), 6);
  QString got;
  EmojiGridView grid({QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("No emojis"),
                     [&](QString e) { got = e; });
  // The grid is never shown, so it gets its size by hand before cells are looked up.
  grid.resize(320, grid.heightForWidth(320));
  // cellRect() and emojiAt() must agree: the centre of cell 1 maps back to the second emoji, while
  // a point outside the cells gives an empty string.
  EXPECT_EQ(grid.emojiAt(grid.cellRect(1).center()), QStringLiteral("b"));
  EXPECT_TRUE(grid.emojiAt(QPoint(1, 1)).isEmpty());
}

}  // namespace
