// Two UI sides end to end: each over the real background worker on its own seeded data folder,
// one relay (tests/relay), one pool, one shared chat space whose record on each side lists the
// other side's user as a member. Side A runs in this process; side B, since the application
// state is one per process, in the driver program beside this one (ui_side_driver).
#include <gtest/gtest.h>
#include <signal.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/attachment_picker_sheet_w.h"
#include "app/notify/dynamic_messages_notify.h"
#include "app/proc/proc_main.h"
#include "app/ui_utilz/platform_services.h"
#include "app/ui_utilz/temp_copy_cleaner.h"
#include "app/widget_chatz/chat_attachment_w.h"
#include "app/widgetz/attachment_export.h"
#include "app/widgetz/attachment_thumbnail_cache.h"
#include "app/widgetz/attachment_viewer_w.h"
#include "app/widgetz/image_export_options_card_w.h"
#include "core/bloc/msg_data_ui.h"
#include "core/data/my_vessa_fixture.h"
#include "core/data/records/app_settings_data.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/data/records/somebody_data.h"
#include "core/proc/harness/bg_worker_store_fixture.h"
#include "tests/app/bloc/app_state_fixture.h"
#include "tests/app/ui_side_driver/ui_side_driver_client.h"
#include "tests/app/ui_utilz/fake_platform_services.h"
#include "tests/app/widget_chatz/attachment_test_support.h"
#include "tests/relay/test_relay_server.h"

using vornel_test::spinUntil;
using vornel_test::startTask;

namespace {

constexpr const char* kTwoSidesRelayToken = "two-sides-relay-token";

struct TwoSidesFolder {
  std::filesystem::path data, keys;

  std::string myselfUuid() {
    std::string uuid;
    vornel_test::withWorkerStore(
        data, keys, [&](MyVessa& store) { uuid = store.appSettingsData()->myself->user->uuid; });
    return uuid;
  }
  int64_t seed(int relayPort, const std::string& relayUser, const ChannelData& channel) {
    return vornel_test::seedWorkerStore(data, keys, relayPort, kTwoSidesRelayToken, relayUser,
                                        channel);
  }
};

// The driver program of side B, spoken to one line at a time.
class SideB : public vornel_test::UiSideDriverClient {
 public:
  explicit SideB(const TwoSidesFolder& folder)
      : UiSideDriverClient({QStringLiteral(VORNEL_BGWORKER_PATH),
                            QString::fromStdString(folder.data.string()),
                            QString::fromStdString(folder.keys.string())}) {}
};

struct TwoSidesPickedSend {
  std::vector<std::string> paths, names;
  std::optional<std::string> text;
  AttachmentExportOptions options;
  std::optional<std::string> package;
};

std::vector<std::string> twoSidesWords(const std::string& line) {
  return vornel_test::UiSideDriverClient::words(line);
}

class TwoUISidesTest : public vornel_test::AppStateFixture {
 public:
  TwoUISidesTest() {
    char tmpl[] = "/tmp/two-ui-sides-XXXXXX";
    root = ::mkdtemp(tmpl);
    for (auto* side : {&a, &b}) {
      const auto name = side == &a ? "a" : "b";
      side->data = root / name / "data";
      side->keys = root / name / "keys";
      std::filesystem::create_directories(side->data);
      std::filesystem::create_directories(side->keys);
    }
  }
  ~TwoUISidesTest() override {
    std::error_code ignored;  // a worker that is still closing may remove its lock meanwhile
    std::filesystem::remove_all(root, ignored);
  }

  // Seeds both folders with one shared chat space named `name`, starts side B's driver and side
  // A here, and waits until both have started and both relays' syncs ended.
  struct Started {
    std::string userA, userB;
    int64_t onA = -1, onB = -1;
    std::unique_ptr<SideB> sideB;
  };
  Started startBothSides(const std::string& name) {
    Started s;
    s.userA = a.myselfUuid();
    s.userB = b.myselfUuid();
    auto shared = ChannelData::blank({.name = name});
    shared->me = std::make_shared<SomebodyData>(-1, s.userA);
    shared->others = {std::make_shared<SomebodyData>(-1, s.userB)};
    s.onA = a.seed(relay.port(), "user-a", *shared);
    auto forB = shared->copyWith();
    forB->me = std::make_shared<SomebodyData>(-1, s.userB);
    forB->others = {std::make_shared<SomebodyData>(-1, s.userA)};
    s.onB = b.seed(relay.port(), "user-b", *forB);

    s.sideB = std::make_unique<SideB>(b);
    EXPECT_TRUE(s.sideB->started());
    options.launcher = nullptr;
    options.workerProcess.program = QStringLiteral(VORNEL_BGWORKER_PATH);
    options.workerProcess.arguments = {QStringLiteral("--store-key-dir"),
                                       QString::fromStdString(a.keys.string())};
    state().args[QStringLiteral("dataDir")] = QString::fromStdString(a.data.string());
    state().configure(options);
    auto init = startTask(state().init());
    EXPECT_TRUE(spinUntil([&] { return init->ended(); }));
    EXPECT_FALSE(state().fatalError) << state().fatalError.value_or(QString()).toStdString();
    EXPECT_EQ(s.sideB->askUntil("init?", "init",
                                [](const std::string& w) { return w != "init false ok"; }),
              "init true ok");
    EXPECT_TRUE(spinUntil([&] {
      return aauiLog.find("[AAUI] procRelaySyncDone()") && state().relaySyncCounts.empty();
    }));
    EXPECT_EQ(s.sideB->askUntil("synced?", "synced",
                                [](const std::string& w) { return w == "synced true"; }),
              "synced true");
    return s;
  }

  vornel_test::TestRelayServer relay{
      vornel_test::TestRelayOptions{"127.0.0.1", 0, std::nullopt, kTwoSidesRelayToken}};
  std::filesystem::path root;
  TwoSidesFolder a, b;
  vornel_test::ProcLogRecorder aauiLog{&AppActionsUI::setLog};
};

TEST_F(TwoUISidesTest, TextReactionAndUnreadCountBetweenTwoUISides) {
  Started started = startBothSides("Harbour");
  ASSERT_FALSE(HasFailure());
  const std::string userA = started.userA, userB = started.userB;
  const int64_t onA = started.onA, onB = started.onB;
  SideB& sideB = *started.sideB;

  // A shows the chat space in column 0; B opens it.
  ChannelStateUIPtr channelA = state().connectionState.getChannelByDbid(onA);
  ASSERT_TRUE(channelA);
  state().initChatColumns(1);
  state().setColumnChannel(0, channelA);
  AppActionsUI::syncActiveViewingChannels();
  EXPECT_EQ(sideB.ask("view " + std::to_string(onB), "ok"), "ok");
  // Opening asked B's worker for the newest messages: none yet.
  sideB.askUntil("show " + std::to_string(onB), "show", [](const std::string& s) {
    return twoSidesWords(s).size() == 8 && twoSidesWords(s)[7] == "1";
  });

  // A sends a text: shown at once, then marked sent by the acknowledgement and the sent status.
  auto hello =
      std::make_shared<MsgDataUI>(MsgData("hello over the relay", MsgType::text, userA), true);
  const int64_t key = hello->msgData.timestampMillis();
  auto send = startTask(AppActionsUI::sendMessageOut(channelA, hello));
  const auto& shownA = channelA->messages();
  EXPECT_NE(std::find(shownA.begin(), shownA.end(), hello), shownA.end());
  ASSERT_TRUE(spinUntil([&] { return send->ended(); }));
  EXPECT_EQ(send->value, std::optional<bool>(true));
  ASSERT_TRUE(spinUntil([&] { return aauiLog.find("[AAUI] procSentStatus()") != std::nullopt; }));
  EXPECT_TRUE(hello->isSent);
  EXPECT_FALSE(hello->sendFailed);
  EXPECT_EQ(channelA->totalMsgCount, 1);
  EXPECT_EQ(state().chatColumns[0].messagesNotify->llist.front(), hello);

  // B shows it with its sender linked.
  const std::string shownB =
      sideB.askUntil("show " + std::to_string(onB), "show", [&](const std::string& s) {
        const auto w = twoSidesWords(s);
        return w.size() == 8 && w[5] == std::to_string(key);
      });
  const auto words = twoSidesWords(shownB);
  ASSERT_EQ(words.size(), 8u) << shownB;
  EXPECT_EQ(words[2], "1");    // totalMsgCount
  EXPECT_EQ(words[6], userA);  // the sender
  const std::string listRowsB = words[4];

  // B reacts: A's message holds B's uuid under the emoji, and A's column got the reaction row.
  EXPECT_EQ(
      sideB.ask("react " + std::to_string(onB) + " " + std::to_string(key) + " +1", "reacted"),
      "reacted true");
  ASSERT_TRUE(spinUntil([&] {
    return hello->reactions &&
           reactionUsers(*hello->reactions, "+1") == std::vector<std::string>{userB};
  }));
  ASSERT_TRUE(spinUntil([&] {
    const auto& rows = state().chatColumns[0].messagesNotify->llist;
    return !rows.empty() && rows.front()->msgData.type() == MsgType::reaction;
  }));

  // B leaves to the list; A sends again: B's unread count becomes 1, its lists stay as they were.
  EXPECT_EQ(sideB.ask("list", "ok"), "ok");
  auto again =
      std::make_shared<MsgDataUI>(MsgData("while you were away", MsgType::text, userA), true);
  auto sendAgain = startTask(AppActionsUI::sendMessageOut(channelA, again));
  ASSERT_TRUE(spinUntil([&] { return sendAgain->ended(); }));
  EXPECT_EQ(sendAgain->value, std::optional<bool>(true));
  const auto away =
      twoSidesWords(sideB.askUntil("show " + std::to_string(onB), "show", [](const std::string& s) {
        return twoSidesWords(s).size() == 8 && twoSidesWords(s)[1] == "1";
      }));
  ASSERT_EQ(away.size(), 8u);
  EXPECT_EQ(away[1], "1");        // newMsgCount
  EXPECT_EQ(away[4], listRowsB);  // the chat page's list is no longer refreshed

  auto closing = startTask(state().proc->close());
  ASSERT_TRUE(spinUntil([&] { return closing->ended(); }));
}

// A's worker is killed (SIGKILL) while A's window is not the active one: a new worker comes by
// itself, A's column shows the chat space's messages again, B's next message shows in it, and
// "Reload Messages" loads them into the chat space again.
TEST_F(TwoUISidesTest, AKilledWorkerComesBackAndItsColumnShowsMessagesAgain) {
  Started started = startBothSides("Harbour");
  ASSERT_FALSE(HasFailure());
  SideB& sideB = *started.sideB;
  const std::string onB = std::to_string(started.onB);
  ChannelStateUIPtr channelA = state().connectionState.getChannelByDbid(started.onA);
  ASSERT_TRUE(channelA);
  state().initChatColumns(1);
  state().setColumnChannel(0, channelA);
  AppActionsUI::syncActiveViewingChannels();
  const auto shownA = [&] {
    std::vector<std::string> texts;
    for (const auto& m : state().chatColumns[0].messagesNotify->llist)
      texts.push_back(m->msgData.content());
    return texts;
  };
  using Texts = std::vector<std::string>;
  EXPECT_EQ(sideB.ask("say " + onB + " before the crash", "said"), "said true");
  ASSERT_TRUE(spinUntil([&] { return shownA() == Texts{"before the crash"}; }));

  ProcMain& proc = *state().proc;
  proc.pauseHealthCheck();  // the window is no longer the active one
  const int64_t oldPid = proc.workerProcessId();
  ASSERT_EQ(::kill(static_cast<pid_t>(oldPid), SIGKILL), 0);
  ASSERT_TRUE(spinUntil([&] {
    return proc.workerProcessId() != oldPid && !proc.reCreating() && proc.connected() &&
           shownA() == Texts{"before the crash"};
  })) << shownA().size();
  EXPECT_EQ(channelA->messagesLength(), 1u);

  EXPECT_EQ(sideB.ask("say " + onB + " after the crash", "said"), "said true");
  ASSERT_TRUE(spinUntil([&] {
    return shownA() == Texts{"after the crash", "before the crash"};
  })) << shownA().size();

  auto reload = startTask(AppActionsUI::reloadChannelMessages(started.onA));
  ASSERT_TRUE(spinUntil([&] { return reload->ended(); }));
  EXPECT_EQ(reload->value, std::optional<bool>(true));
  ASSERT_TRUE(spinUntil([&] {
    return channelA->messagesLength() == 2 &&
           shownA() == Texts{"after the crash", "before the crash"};
  })) << channelA->messagesLength();

  auto closing = startTask(state().proc->close());
  ASSERT_TRUE(spinUntil([&] { return closing->ended(); }));
}

// A picks two JPEGs through the (faked) file picker, sees their prepared thumbnails and sends them
// with the metadata kept and the original size; B's worker receives them, and B reads back two
// complete records whose files hold A's bytes.
TEST_F(TwoUISidesTest, PickedImagesArriveWholeOnTheOtherSide) {
  Started started = startBothSides("Pictures");
  ASSERT_FALSE(HasFailure());
  SideB& sideB = *started.sideB;
  ChannelStateUIPtr channelA = state().connectionState.getChannelByDbid(started.onA);
  ASSERT_TRUE(channelA);

  std::vector<QByteArray> originals;
  QStringList paths;
  for (int i = 0; i < 2; ++i) {
    QImage image(64 + 32 * i, 48, QImage::Format_RGB32);
    image.fill(i == 0 ? Qt::darkCyan : Qt::darkMagenta);
    const QString path =
        QString::fromStdString((root / ("pic" + std::to_string(i) + ".jpg")).string());
    ASSERT_TRUE(image.save(path, "JPG"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    originals.push_back(f.readAll());
    paths << path;
  }
  auto picker = std::make_shared<vornel_test::FakeFilePicker>();
  picker->files = paths;
  PlatformServices::instance().filePicker = picker;

  std::optional<TwoSidesPickedSend> sent;
  QWidget window;
  window.resize(420, 900);
  auto* sheet = new AttachmentPickerSheetW(
      channelA,
      [&](std::vector<std::string> p, std::vector<std::string> n, std::optional<std::string> t,
          AttachmentExportOptions o, std::optional<std::string> pkg) {
        sent.emplace(TwoSidesPickedSend{p, n, t, o, pkg});
      },
      [] {}, [](bool) {}, &window);
  window.show();
  auto pick = startTask(sheet->pickImages());
  ASSERT_TRUE(spinUntil([&] { return pick->ended(); }));
  ASSERT_EQ(sheet->selectedFiles().size(), 2u);
  // Both thumbnails come from the worker's prepared package and show as images.
  ASSERT_TRUE(spinUntil([&] {
    for (const QString& path : paths) {
      QWidget* tile = sheet->tileFor(path);
      if (!tile || !tile->findChild<QWidget*>(QStringLiteral("picker-thumb"))) return false;
    }
    return true;
  }));
  EXPECT_TRUE(sheet->thumbErrorPaths().empty());
  sheet->optionsCard()->options().onStripMetadataChanged(false);
  sheet->optionsCard()->options().onImageResizeOptionChanged(MediaImageResizeOption::original);
  sheet->handleSend();
  ASSERT_TRUE(sent);
  EXPECT_FALSE(sent->options.stripMetadata);
  EXPECT_EQ(sent->options.imageResizeOption, MediaImageResizeOption::original);
  EXPECT_EQ(sent->package, sheet->preparedPackageId());
  delete sheet;
  PlatformServices::instance().filePicker.reset();

  auto send = startTask(AppActionsUI::sendAttachmentsOut(channelA, sent->paths, sent->names,
                                                         sent->text, sent->options, sent->package));
  ASSERT_TRUE(spinUntil([&] { return send->ended(); }));
  ASSERT_TRUE(send->value && send->value->success) << send->error();
  ASSERT_TRUE(send->value->attachmentKey);
  const int64_t key = *send->value->attachmentKey;

  // B's worker reports the message; its records end complete.
  const std::string onB = std::to_string(started.onB);
  EXPECT_EQ(sideB.ask("view " + onB, "ok"), "ok");
  sideB.askUntil("show " + onB, "show", [&](const std::string& s) {
    const auto w = twoSidesWords(s);
    return w.size() == 8 && w[5] == std::to_string(key);
  });
  const std::string recordsLine = sideB.askUntil(
      "attachments " + onB + " " + std::to_string(key), "attachments",
      [](const std::string& s) { return s.rfind("attachments 2 2,2 ", 0) == 0; },
      std::chrono::seconds(90));
  const auto records = twoSidesWords(recordsLine);
  ASSERT_EQ(records.size(), 4u) << recordsLine;
  const auto files = QString::fromStdString(records[3]).split(u',');
  ASSERT_EQ(files.size(), 2);
  for (int i = 0; i < 2; ++i) {
    const auto file =
        twoSidesWords(sideB.ask("file " + onB + " " + files[i].toStdString(), "file"));
    ASSERT_EQ(file.size(), 3u);
    EXPECT_EQ(file[1], std::to_string(originals[static_cast<size_t>(i)].size()));
    EXPECT_EQ(file[2], QCryptographicHash::hash(originals[static_cast<size_t>(i)],
                                                QCryptographicHash::Sha256)
                           .toHex()
                           .toStdString());
  }

  auto closing = startTask(state().proc->close());
  ASSERT_TRUE(spinUntil([&] { return closing->ended(); }));
}

// The sender sends two images; this side's row shows the transfer, then the grid with both
// thumbnails; the viewer shows the full image; a save beside an existing name numbers the copy.
TEST_F(TwoUISidesTest, ImagesSentByOneSideShowAsProgressThenAGridAndSave) {
  // The process-wide cleaner learns this run's data folder (not one of an earlier test), and
  // forgets it and this test's clock afterwards.
  struct CleanerReset {
    CleanerReset() { TempCopyCleaner::instance().resetForTests(); }
    ~CleanerReset() { TempCopyCleaner::instance().resetForTests(); }
  } cleanerReset;
  Started both = startBothSides("Pictures");
  ASSERT_FALSE(HasFailure());
  SideB& sender = *both.sideB;
  ChannelStateUIPtr channel = state().connectionState.getChannelByDbid(both.onA);
  ASSERT_TRUE(channel);
  state().initChatColumns(1);
  state().setColumnChannel(0, channel);
  AppActionsUI::syncActiveViewingChannels();

  // The sender's two images.
  const std::filesystem::path pics = root / "pics";
  std::filesystem::create_directories(pics);
  const std::string photo = (pics / "photo.jpg").string(), other = (pics / "harbour.png").string();
  QImage blue(64, 48, QImage::Format_RGB32), green(50, 50, QImage::Format_RGB32);
  blue.fill(Qt::blue);
  green.fill(Qt::green);
  ASSERT_TRUE(blue.save(QString::fromStdString(photo), "JPEG"));
  ASSERT_TRUE(green.save(QString::fromStdString(other), "PNG"));
  // This side's download of the files waits at the relay until its row has shown the transfer.
  relay.service().script().hold(vornel_test::RelayMethod::GetAttachment);
  const std::string sent =
      sender.ask("attach " + std::to_string(both.onB) + " " + photo + " " + other, "attached");
  ASSERT_EQ(twoSidesWords(sent).size(), 3u) << sent;
  EXPECT_EQ(twoSidesWords(sent)[1], "true") << sent;

  // The message arrives; its row shows the transfer until both files are here, then the grid.
  MsgDataUIPtr message;
  ASSERT_TRUE(spinUntil([&] {
    for (const auto& m : channel->messages())
      if (m->msgData.type() == MsgType::attachment) message = m;
    return message != nullptr;
  }));
  std::vector<ChatAttachmentW::Content> seen;
  ChatAttachmentW row(message, channel, {}, {});
  row.resize(400, 400);
  const auto refresh = [&] {
    clock.advance(std::chrono::milliseconds(200));  // back-offs and the thumbnails' debounce
    row.updateMessage(message);
    if (seen.empty() || seen.back() != row.content()) seen.push_back(row.content());
  };
  ASSERT_TRUE(spinUntil([&] {
    refresh();
    return row.content() == ChatAttachmentW::Content::progress;
  }));
  ASSERT_TRUE(row.attachments());
  ASSERT_EQ(row.attachments()->items.size(), 2u);
  for (const AttachmentMeta& m : row.attachments()->items)
    EXPECT_NE(m.status, AttachmentStatus::complete) << m.originalName;
  EXPECT_TRUE(row.shownTexts().contains("Tap for details"));
  relay.service().script().release(vornel_test::RelayMethod::GetAttachment);
  ASSERT_TRUE(spinUntil([&] {
    refresh();
    if (row.content() != ChatAttachmentW::Content::grid) return false;
    const auto tiles = row.findChildren<ChatAttachmentThumbnailW*>();
    return tiles.size() == 2 && std::all_of(tiles.begin(), tiles.end(), [](auto* t) {
             return t->thumbnailBytes().has_value();
           });
  }));
  // Never anything but the load, the transfer and the grid.
  for (const auto c : seen)
    EXPECT_TRUE(c == ChatAttachmentW::Content::loading || c == ChatAttachmentW::Content::progress ||
                c == ChatAttachmentW::Content::grid);
  const MsgDataAttachments record = *row.attachments();
  ASSERT_EQ(record.items.size(), 2u);

  // The viewer shows the full image.
  AttachmentViewerW viewer(channel, record.items, 0);
  viewer.resize(640, 480);
  ASSERT_TRUE(spinUntil([&] { return viewer.pageText() == "image"; }));
  EXPECT_EQ(viewer.page()->image().size(), QSize(64, 48));

  // Saving into a folder that already holds the name writes "<name> (1).<ext>". (The send path
  // names pictures by their date, so the received name is that one, not the sender's.)
  const AttachmentMeta& jpg = record.items[0];
  const QString name = QString::fromStdString(jpg.originalName);
  const QString expected =
      name.left(name.lastIndexOf('.')) + " (1)" + name.mid(name.lastIndexOf('.'));
  const std::filesystem::path out = root / "out";
  std::filesystem::create_directories(out);
  { std::ofstream(out / jpg.originalName) << "already here"; }
  auto picker = std::make_shared<attach_test::FolderPicker>();
  picker->folder = QString::fromStdString(out.string());
  const auto savedPicker = PlatformServices::instance().filePicker;
  PlatformServices::instance().filePicker = picker;
  auto copy = startTask(
      state().proc->exportAttachmentToTemp(channel->dbid, jpg.fileCuid, jpg.originalName));
  ASSERT_TRUE(spinUntil([&] { return copy->ended(); }));
  ASSERT_TRUE(copy->value && *copy->value) << copy->error();
  AttachmentCopyOps::save(nullptr, QString::fromStdString(**copy->value), jpg, "[THUMB-W]");
  PlatformServices::instance().filePicker = savedPicker;
  const std::filesystem::path saved = out / expected.toStdString();
  EXPECT_TRUE(std::filesystem::exists(saved)) << saved;
  EXPECT_EQ(QImage(QString::fromStdString(saved.string())).size(), QSize(64, 48));
  EXPECT_FALSE(std::filesystem::exists(**copy->value));

  auto closing = startTask(state().proc->close());
  ASSERT_TRUE(spinUntil([&] { return closing->ended(); }));
}

}  // namespace
