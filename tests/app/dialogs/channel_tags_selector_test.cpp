// The tags sheet: parsing, the created tags, the "+" rules with their 4 s messages, the
// suggested chips, and what Save and Cancel hand back with and without a chat space.
#include <gtest/gtest.h>

#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include "app/dialogs/channel_tags_selector_w.h"
#include "app/dialogs/tag_chips.h"
#include "app/widgetz/modal_host.h"
#include "app/widgetz/styled_sheet_container.h"
#include "app/widgetz/toast.h"
#include "core/async/clock.h"
#include "core/qlog_capture.h"
#include "core/utilz/secret_fingerprint.h"
#include "tests/app/bloc/test_channels.h"
#include "tests/app/proc/fake_bg_port.h"

namespace {

using vornel_test::startTask;

std::vector<QString> tagsOf(std::initializer_list<const char*> list) {
  std::vector<QString> out;
  for (const char* t : list) out.push_back(QString::fromUtf8(t));
  return out;
}

class ChannelTagsSelectorTest : public ::testing::Test {
 protected:
  std::shared_ptr<ChannelStateUI> channel(std::optional<std::string> tags, int64_t dbid = 1) {
    return vornel_test::makeTestChannel({"c" + std::to_string(dbid), tags}, dbid, clock.nowMs());
  }
  // A sheet in a window of its own (the messages need one).
  ChannelTagsSelectorW* open(std::shared_ptr<ChannelStateUI> c,
                             std::vector<std::shared_ptr<ChannelStateUI>> all = {},
                             std::optional<QString> initial = std::nullopt) {
    window = std::make_unique<QWidget>();
    window->resize(420, 800);
    auto* sheet = new ChannelTagsSelectorW(
        std::move(c), std::move(all), std::move(initial), [this] { ++closed; }, &clock,
        window.get());
    sheet->resize(400, 780);
    window->show();
    return sheet;
  }
  QString shownMessage() {
    Toast* t = Toast::current(window.get());
    return t ? t->text() : QString();
  }
  TagChip* chip(ChannelTagsSelectorW* sheet, const QString& section, const QString& tag) {
    vornel_test::pumpEvents();  // new chips are shown from the event loop
    QWidget* box = nullptr;
    for (auto* w : sheet->findChildren<QWidget*>(section))
      if (w->isVisible()) box = w;
    if (!box) return nullptr;
    // Chips of an earlier build may wait for their deletion, hidden.
    for (auto* c : box->findChildren<TagChip*>())
      if (c->tag() == tag && c->isVisible()) return c;
    return nullptr;
  }

  VirtualClock clock;
  vornel_test::QlogCapture log;
  std::unique_ptr<QWidget> window;
  int closed = 0;
};

TEST_F(ChannelTagsSelectorTest, ParsingKeepsTheFirstOfEachExactTag) {
  const struct {
    const char* text;
    std::vector<QString> tags;
  } cases[] = {
      {" Work, ,Friends,Work", tagsOf({"Work", "Friends"})},
      {"work,Work,WORK", tagsOf({"work", "Work", "WORK"})},  // letter case counts
      {"", {}},
      {",,  ,", {}},
      {" a b ,c", tagsOf({"a b", "c"})},  // blanks inside stay
  };
  for (const auto& c : cases)
    EXPECT_EQ(ChannelTagsSelectorW::parseTags(QString::fromUtf8(c.text)), c.tags) << c.text;
}

TEST_F(ChannelTagsSelectorTest, SaveWritesTheJoinedTagsIntoTheChatSpaceThenCloses) {
  auto c = channel(" Work, ,Friends,Work");
  auto* sheet = open(c);
  EXPECT_EQ(sheet->selectedTags(), tagsOf({"Work", "Friends"}));
  sheet->save();
  EXPECT_EQ(c->tags, std::optional<std::string>("Work,Friends"));
  EXPECT_EQ(closed, 1);
  EXPECT_TRUE(log.contains("[ChannelTagsDialog] Saving tags: " + secretFingerprint("Work,Friends")));

  // Every tag removed: the empty text, not "no tags".
  sheet = open(c);
  sheet->toggleTag("Work");
  sheet->toggleTag("Friends");
  sheet->save();
  EXPECT_EQ(c->tags, std::optional<std::string>(""));

  // Cancel writes nothing.
  c->tags = "Work";
  sheet = open(c);
  sheet->toggleTag("Work");
  sheet->cancel();
  EXPECT_EQ(c->tags, std::optional<std::string>("Work"));
  EXPECT_EQ(closed, 3);
}

TEST_F(ChannelTagsSelectorTest, CreatedTagsAreOtherSpacesTagsSortedByCodeUnits) {
  auto mine = channel("mine,Work", 1);
  auto* sheet = open(mine, {channel("zeta,beta", 2), mine, channel("Alpha,Starred,mine,zeta", 3),
                            channel(std::nullopt, 4), channel("", 5)});
  EXPECT_EQ(sheet->createdTags(), tagsOf({"Alpha", "beta", "zeta"}));
  // Kept for the life of the sheet: removing "mine" here does not list it.
  sheet->toggleTag("mine");
  EXPECT_EQ(sheet->createdTags(), tagsOf({"Alpha", "beta", "zeta"}));
  ASSERT_NE(chip(sheet, "created-tags", "beta"), nullptr);
  EXPECT_FALSE(chip(sheet, "created-tags", "beta")->isChecked());
  sheet->toggleTag("beta");
  EXPECT_TRUE(chip(sheet, "created-tags", "beta")->isChecked());
  EXPECT_EQ(sheet->selectedTags(), tagsOf({"Work", "beta"}));
}

TEST_F(ChannelTagsSelectorTest, PlusButtonRules) {
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // two UTF-16 units
  const struct {
    QString typed;
    QString message;            // shown for 4 s; empty: none
    std::vector<QString> tags;  // the assigned tags after "+"
  } cases[] = {
      {",,,", "Tag cannot contain only commas", tagsOf({"Work"})},
      {"a,b", "", tagsOf({"Work", "ab"})},
      {"", "", tagsOf({"Work"})},
      {"   ", "", tagsOf({"Work"})},
      {"Work", "Tag already added", tagsOf({"Work"})},
      {"work", "", tagsOf({"Work", "work"})},
      // 31 letters and an emoji: 32 characters in the input, 33 units as the check counts.
      {QString(31, QLatin1Char('x')) + emoji, "Tag must be 32 characters or less",
       tagsOf({"Work"})},
      {QString(32, QLatin1Char('y')), "", {QStringLiteral("Work"), QString(32, QLatin1Char('y'))}},
      {"  Starred  ", "", tagsOf({"Work", "Starred"})},
  };
  for (const auto& c : cases) {
    auto* sheet = open(channel("Work"));
    sheet->customTagInput()->setText(c.typed);
    sheet->addCustomTag();
    EXPECT_EQ(shownMessage(), c.message) << c.typed.toStdString();
    EXPECT_EQ(sheet->selectedTags(), c.tags) << c.typed.toStdString();
    if (!c.message.isEmpty()) {
      clock.advance(std::chrono::milliseconds(3999));
      EXPECT_EQ(shownMessage(), c.message);
      clock.advance(std::chrono::milliseconds(1));
      vornel_test::pumpEvents();
      EXPECT_EQ(shownMessage(), QString()) << c.typed.toStdString();
    }
  }
  EXPECT_TRUE(log.contains("[ChannelTagsDialog] Custom tag is empty"));
}

TEST_F(ChannelTagsSelectorTest, InputNeverKeepsMoreThan32CharactersOrHalfAPair) {
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
  auto* sheet = open(channel(std::nullopt));
  QLineEdit* input = sheet->customTagInput();
  input->setText(QString(40, QLatin1Char('a')));
  EXPECT_EQ(input->text(), QString(32, QLatin1Char('a')));
  input->setText(QString(31, QLatin1Char('a')) + emoji + emoji);
  EXPECT_EQ(input->text(), QString(31, QLatin1Char('a')) + emoji);
  input->setText(QStringLiteral("ab") + emoji.at(0));  // a pasted lone high half
  EXPECT_EQ(input->text(), QStringLiteral("ab"));
}

TEST_F(ChannelTagsSelectorTest, ASelectedStarredChipCannotBeTapped) {
  auto* sheet = open(channel("Starred,Work"));
  TagChip* starred = chip(sheet, "suggested-tags", "Starred");
  ASSERT_NE(starred, nullptr);
  EXPECT_TRUE(starred->isChecked());
  EXPECT_FALSE(starred->isEnabled());
  starred->click();
  vornel_test::pumpEvents();
  EXPECT_EQ(sheet->selectedTags(), tagsOf({"Starred", "Work"}));
  // It goes from the assigned chips; then the suggested one can add it again.
  chip(sheet, "assigned-tags", "Starred")->click();
  vornel_test::pumpEvents();
  EXPECT_EQ(sheet->selectedTags(), tagsOf({"Work"}));
  starred = chip(sheet, "suggested-tags", "Starred");
  EXPECT_TRUE(starred->isEnabled());
  starred->click();
  vornel_test::pumpEvents();
  EXPECT_EQ(sheet->selectedTags(), tagsOf({"Work", "Starred"}));
}

// Without a chat space the answer is the sheet's route result, also with a close callback.
TEST_F(ChannelTagsSelectorTest, WithoutAChatSpaceTheTextIsTheAnswer) {
  QWidget page;
  page.resize(420, 800);
  page.show();
  for (const bool save : {true, false}) {
    auto* sheet = new ChannelTagsSelectorW(
        nullptr, {}, QStringLiteral("Work, Family"), [this] { ++closed; }, &clock);
    auto shown = startTask(StyledSheetContainer::show(&page, sheet));
    vornel_test::pumpEvents();
    if (save) {
      sheet->toggleTag("Family");
      sheet->save();
    } else {
      sheet->cancel();  // the callback's owner closes the sheet
      ModalHost::dismiss(sheet);
    }
    ASSERT_TRUE(vornel_test::spinUntil([&] { return shown->ended(); }));
    ASSERT_TRUE(shown->value);
    if (save) {
      ASSERT_TRUE(shown->value->has_value());
      EXPECT_EQ((*shown->value)->toString(), QStringLiteral("Work"));
    }
  }
  EXPECT_EQ(closed, 1);  // Cancel used the callback
}

}  // namespace
