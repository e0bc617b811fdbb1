// What two users' folders keep of their chat space: two UI sides over the real background worker
// programs, a chat space shared by invite, texts, reactions, tags, aliases and an attachment,
// each a text made for this run. Afterwards no file of either side's data or configuration
// folder (the UI's and the worker's logs included) holds any of those texts, the invite code or
// the chat space's uuid (as text, as hex or as its 16 bytes). A (the driver program) shares its
// chat space; B (this process) joins it.
#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <QtGui/QImage>
#include <QtWidgets/QLineEdit>
#include <fstream>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/attachment_export_options.h"
#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/channel_edit_form.h"
#include "app/dialogs/channel_tags_selector_w.h"
#include "app/dialogs/invite_confirmation_page.h"
#include "app/dialogs/invite_loading_dialog.h"
#include "app/proc/proc_main.h"
#include "app/widgetz/modal_host.h"
#include "core/bloc/msg_data_ui.h"
#include "core/utilz/id_utilz.h"
#include "core/utilz/qlog.h"
#include "tests/core/env_guard.h"
#include "tests/app/bloc/share_two_sides_fixture.h"

using vornel_test::spinUntil;
using vornel_test::startTask;

namespace {

namespace fs = std::filesystem;

constexpr const char* kNamesToken = "names-in-files-relay-token";

// Reads in binary, so zero bytes and line ends stay as they are in the file. The uuid's 16 raw
// bytes may hold either, and a text-mode read could change them before the search.
std::string fileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Adds to the two sides' data and key folders a configuration folder each, since the UI's
// preferences are searched as well, and a parent widget for the dialogs.
class NamesInFilesTest : public vornel_test::ShareTwoSidesFixture {
 public:
  // The base constructor has already made `root` with each side's data and keys folders, so just
  // the config folders are made here.
  NamesInFilesTest() : ShareTwoSidesFixture(kNamesToken) {
    for (const char* side : {"a", "b"}) fs::create_directories(dir(side, "config"));
    page.resize(800, 800);
    page.show();
  }

  // A text no program makes by itself: letters, then this run's id.
  std::string unique(const char* what) { return std::string(what) + "q" + run; }

  // The loader writes what it fetched into `kept`, which is shared with the dialog's task. The
  // outcome of the wait is not reported, so the caller has to check usable() before it reads the
  // channel.
  std::shared_ptr<InviteSharedChannel> fetch(const std::string& code) {
    auto kept = std::make_shared<InviteSharedChannel>();
    auto shown = startTask(showInviteLoadingDialog(
        &page, workerInviteLoader(QString::fromStdString(code), kept, clock)));
    spinUntil([&] { return shown->ended(); });
    return kept;
  }

  // One id for the whole run, so unique("tag") gives "tagq" and up to twelve characters of it. A
  // hit in a file can then only come from this run, and the leading word tells which text it was.
  const std::string run = IdUtilz::cuid2().substr(0, 12);
  // This process is side B: its preferences go to its own configuration folder.
  vornel_test::EnvGuard config{"XDG_CONFIG_HOME", (root / "b" / "config").string()};
  QWidget page;
};

// Everything is exchanged first, then both sides are shut down, and only then are the folders
// searched. The steps on the way are mostly ASSERTs because a text that was never sent or stored
// would make its later absence from the files meaningless.
TEST_F(NamesInFilesTest, NoFileOfEitherSideNamesTheChatSpaceOrWhatWasSaid) {
  const std::string chatName = unique("harbour");
  const std::string code = IdUtilz::uuidV4();
  // None of these values holds a space, so each stays one word in the driver's one-line commands.
  const std::string joinAlias = unique("quay"), aliasB = unique("pier"), aliasA = unique("anchor");
  const std::string textA = unique("lanternfrom"), textB = unique("beaconfrom");
  const std::string reactionA = unique("rxa"), reactionB = unique("rxb");
  const std::string tag = unique("tag");
  const std::string fileStem = unique("photo");

  const std::string uuid = IdUtilz::uuidV4();  // the form whose hex and bytes are searched too
  // Both stores are seeded before either side's worker runs on them, with a uuid chosen here so
  // that the search knows it.
  const int64_t onA = seedStores(chatName, uuid);
  // This process's environment already points XDG_CONFIG_HOME at B's folder, and the driver would
  // inherit that. The override gives A its own folder, so that each side's preferences are
  // searched where they belong.
  QProcessEnvironment envA = QProcessEnvironment::systemEnvironment();
  envA.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(dir("a", "config").string()));
  const auto sideA = startDriver("a", envA);
  const std::string a = std::to_string(onA);
  ASSERT_EQ(
      sideA->askUntil("synced?", "synced", [](const std::string& s) { return s == "synced true"; }),
      "synced true");
  ASSERT_EQ(sideA->ask("share " + a + " " + code, "shared"), "shared true");
  ASSERT_EQ(sideA->ask("view " + a, "ok"), "ok");
  ASSERT_EQ(sideA->ask("myalias " + a + " " + aliasA, "myalias"), "myalias true");
  startHere("b");

  // B joins through the invite's dialog and page, with an alias, then changes it.
  auto kept = fetch(code);
  ASSERT_TRUE(kept->usable()) << kept->resultText().toStdString();
  ASSERT_TRUE(kept->channel);
  // The search below looks for `uuid`, so the chat space B joins must really carry it.
  ASSERT_EQ(kept->channel->uuid, uuid);
  std::vector<InviteConfirmationResult> results;
  auto* join = new InviteConfirmationPage(
      ChannelStateUI::fromChannelData(*kept->channel), true,
      [&](InviteConfirmationResult r) { results.push_back(r); }, &page);
  join->show();
  join->form()->formManager().setValue(join->form()->aliasIndex(),
                                       QString::fromStdString(joinAlias));
  auto joining = startTask(join->handleJoin());
  ASSERT_TRUE(spinUntil([&] { return joining->ended(); }));
  ASSERT_EQ(results, std::vector<InviteConfirmationResult>{InviteConfirmationResult::joined});
  ChannelStateUIPtr onB;
  // The page's result does not wait for the chat space to show up in this side's state, so that is
  // waited for separately.
  ASSERT_TRUE(spinUntil([&] {
    onB = state().connectionState.getChannelByUuid(uuid);
    return onB != nullptr;
  }));
  AppActionsUI::viewChannel(onB);
  // The alias typed at joining is replaced here, and both are searched for: a value no longer in
  // use must leave no trace either.
  auto renaming = startTask(
      AppActionsUI::setChannelAlias(onB, std::make_shared<SomebodyStateUI>(onB->me->uuid, aliasB)));
  ASSERT_TRUE(spinUntil([&] { return renaming->ended(); }));

  // B's tags, through the tags sheet.
  auto* tags = new ChannelTagsSelectorW(onB, {onB}, std::nullopt, nullptr, &clock, &page);
  tags->customTagInput()->setText(QString::fromStdString(tag));
  tags->addCustomTag();
  tags->save();
  // Nothing is awaited from the sheet's save(), so the same tag is saved once more through a task
  // whose end can be waited for.
  auto tagging = startTask(AppActionsUI::saveChannelTags(onB, tag));
  ASSERT_TRUE(spinUntil([&] { return tagging->ended(); }));

  // Texts both ways, and a reaction on each.
  auto textOut = startTask(AppActionsUI::sendMessageOut(
      onB, std::make_shared<MsgDataUI>(MsgData(textB, MsgType::text, onB->me->uuid), true)));
  ASSERT_TRUE(spinUntil([&] { return textOut->ended(); }));
  ASSERT_EQ(sideA->askUntil("text? " + a, "text",
                            [&](const std::string& s) { return s == "text " + textB; }),
            "text " + textB);
  // Word 5 of the eight is the key of the newest message, here B's text, which the driver needs to
  // react to it.
  const auto shownOnA = vornel_test::UiSideDriverClient::words(sideA->ask("show " + a, "show"));
  ASSERT_EQ(shownOnA.size(), 8u);
  ASSERT_EQ(sideA->ask("react " + a + " " + shownOnA[5] + " " + reactionA, "reacted"),
            "reacted true");
  ASSERT_EQ(sideA->ask("say " + a + " " + textA, "said"), "said true");
  MsgDataUIPtr fromA;
  // Found by its content, as the reaction needs B's own object for the message A sent.
  ASSERT_TRUE(spinUntil([&] {
    for (const auto& m : onB->messages())
      if (m->msgData.content() == textA) fromA = m;
    return fromA != nullptr;
  }));
  auto reacting = startTask(AppActionsUI::sendReactionMessage(fromA, onB, reactionB));
  ASSERT_TRUE(spinUntil([&] { return reacting->ended(); }));
  EXPECT_TRUE(reacting->value && *reacting->value);

  // B's picture reaches A whole.
  const fs::path picture = root / (fileStem + ".jpg");
  QImage image(40, 30, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  ASSERT_TRUE(image.save(QString::fromStdString(picture.string()), "JPG"));
  auto attaching = startTask(AppActionsUI::sendAttachmentsOut(
      onB, {picture.string()}, {picture.filename().string()}, std::nullopt,
      AttachmentExportOptions{}, std::nullopt));
  ASSERT_TRUE(spinUntil([&] { return attaching->ended(); }));
  ASSERT_TRUE(attaching->value && attaching->value->success) << attaching->error();
  ASSERT_TRUE(attaching->value->attachmentKey);
  const std::string key = std::to_string(*attaching->value->attachmentKey);
  // The reply starts with the record count and the statuses, so "1 2" is one record with status 2.
  // The cut at 15 characters, the length of "attachments 1 2", drops the file id that differs in
  // each run.
  EXPECT_EQ(sideA->askUntil(
                "attachments " + a + " " + key, "attachments",
                [](const std::string& s) { return s.rfind("attachments 1 2 ", 0) == 0; },
                std::chrono::seconds(90))
                .substr(0, 15),
            "attachments 1 2");

  // Both sides are closed before any file is read, so that what they write while closing is
  // searched too.
  EXPECT_EQ(sideA->ask("quit", "bye", std::chrono::seconds(60)), "bye");
  auto closing = startTask(state().proc->close());
  ASSERT_TRUE(spinUntil([&] { return closing->ended(); }));
  Qlog::closeFileLogger();  // B's UI log, written out

  QByteArray hex = QByteArray::fromStdString(uuid).replace('-', "");
  const std::string raw = QByteArray::fromHex(hex).toStdString();
  // A uuid of 36 characters less 4 dashes leaves 32 hex digits, thus 16 bytes. fromHex skips
  // characters that are not hex digits, so a malformed uuid would show here as a wrong size.
  ASSERT_EQ(raw.size(), 16u);
  // The search compares exact bytes, so every spelling of the uuid needs its own entry.
  const std::vector<std::pair<const char*, std::string>> needles = {
      {"chat space name", chatName},
      {"invite code", code},
      {"alias at joining", joinAlias},
      {"B's alias", aliasB},
      {"A's alias", aliasA},
      {"A's text", textA},
      {"B's text", textB},
      {"A's reaction", reactionA},
      {"B's reaction", reactionB},
      {"tag", tag},
      {"file name", fileStem},
      {"chat space uuid", uuid},
      {"chat space uuid, upper case", QByteArray::fromStdString(uuid).toUpper().toStdString()},
      {"chat space uuid, hex", hex.toStdString()},
      {"chat space uuid, hex upper case", hex.toUpper().toStdString()},
      {"chat space uuid, bytes", raw},
  };
  int searched = 0;
  for (const char* side : {"a", "b"}) {
    for (const char* folder : {"data", "config"}) {
      for (const auto& entry : fs::recursive_directory_iterator(dir(side, folder))) {
        if (!entry.is_regular_file()) continue;
        ++searched;
        const std::string bytes = fileBytes(entry.path());
        // EXPECT rather than ASSERT, so one run reports each text found and the file that holds
        // it.
        for (const auto& [what, needle] : needles)
          EXPECT_EQ(bytes.find(needle), std::string::npos) << what << " in " << entry.path();
      }
    }
    // A missing or empty log would pass the search without proving anything, so each side must
    // have written both.
    for (const char* log : {Qlog::kUiLogFileName, Qlog::kBgLogFileName}) {
      const fs::path file = dir(side, "data") / log;
      ASSERT_TRUE(fs::exists(file)) << file;
      EXPECT_GT(fs::file_size(file), 0u) << file;
    }
  }
  // Two logs on each of two sides make 4, so more than 4 means that other files were searched as
  // well.
  EXPECT_GT(searched, 4);
}

}  // namespace
