// The attachment message row, its image tiles and file cards over the fake background port on
// virtual time: the record load and its cache on the message, what the row shows by record and
// progress, the grid's shape, the tiles' debounced thumbnail fetch and their shared cache, the
// file card's text preview, and opening a file (never a program) with the copy's clean-up.
#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QFileInfo>
#include <QtGui/QMouseEvent>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include "app/notify/dynamic_messages_notify.h"
#include "app/widget_chatz/chat_attachment_tiles.h"
#include "app/widget_chatz/chat_attachment_w.h"
#include "app/widgetz/attachment_thumbnail_cache.h"
#include "app/widgetz/chat_widget.h"
#include "app/widgetz/dynamic_list_widget.h"
#include "app/widgetz/list_scroll_controller.h"
#include "core/async/detached.h"
#include "tests/app/widget_chatz/attachment_test_support.h"

using namespace std::chrono_literals;
using attach_test::images;
using attach_test::meta;
using vornel_test::pumpEvents;

namespace {

class ChatAttachmentTest : public attach_test::AttachmentFixture {
 public:
  std::unique_ptr<ChatAttachmentW> row(MsgDataUIPtr m, AttachmentProgressCallback progress = {},
                                       AttachmentExportCallback exp = {}) {
    auto w = std::make_unique<ChatAttachmentW>(m, channel, std::move(progress), std::move(exp));
    w->resize(400, 300);
    w->resize(400, w->heightForWidth(400));
    pumpEvents();
    return w;
  }
};

TEST(ChatAttachmentWState, DerivedValues) {
  // The grid's columns by image count.
  const std::pair<size_t, int> columns[] = {{1, 1}, {2, 2}, {3, 2}, {4, 2},
                                            {5, 3}, {7, 3}, {30, 3}};
  for (const auto& [n, c] : columns) EXPECT_EQ(ChatAttachmentWState::gridColumns(n), c) << n;
  EXPECT_EQ(ChatAttachmentWState::tileSide(316, 3), 100);

  const MsgDataAttachments pic({meta("a", "a.jpg", "image/jpeg", 5)});
  const struct {
    const char* caption;
    bool shown;
  } captions[] = {{"", false}, {"a.jpg", false}, {"image_picker_123.jpg", false}, {"hello", true}};
  for (const auto& c : captions)
    EXPECT_EQ(ChatAttachmentWState::hasMessageText(c.caption, &pic), c.shown) << c.caption;
  EXPECT_TRUE(ChatAttachmentWState::hasMessageText("a.jpg", nullptr));  // no record yet

  using S = AttachmentStatus;
  const auto rec = [](std::vector<S> ss) {
    std::vector<AttachmentMeta> items;
    for (size_t i = 0; i < ss.size(); ++i)
      items.push_back(meta("f" + std::to_string(i), "f.bin", "application/pdf", 10, ss[i]));
    return MsgDataAttachments(items);
  };
  const AttachmentTransferProgress done{10, 10, 2, "Transfer complete", false};
  const AttachmentTransferProgress quarter{30, 120, 1, "Sending", false};
  const AttachmentTransferProgress empty{0, 0, 1, "Preparing 2 files...", false};
  const struct {
    std::vector<S> statuses;
    std::optional<AttachmentTransferProgress> p;
    bool processing, failed;
    double overall;
  } cases[] = {
      // an active transfer hides the failure
      {{S::transferring, S::error}, std::nullopt, true, false, 0.0},
      {{S::complete, S::error}, std::nullopt, true, true, 0.5},
      // a complete progress record hides the progress view whatever the record says
      {{S::pending, S::pending}, done, false, false, 1.0},
      {{S::pending}, quarter, true, false, 0.25},
      {{S::pending}, empty, true, false, 0.0},
      {{S::complete, S::complete, S::pending, S::pending}, std::nullopt, true, false, 0.5},
      {{S::complete}, std::nullopt, false, false, 1.0},
  };
  for (const auto& c : cases) {
    const auto a = rec(c.statuses);
    SCOPED_TRACE(c.statuses.size());
    EXPECT_EQ(ChatAttachmentWState::isProcessing(a, c.p), c.processing);
    EXPECT_EQ(ChatAttachmentWState::hasFailedTransfer(a), c.failed);
    EXPECT_DOUBLE_EQ(ChatAttachmentWState::overallProgress(a, c.p), c.overall);
  }
  EXPECT_EQ(ChatAttachmentWState::fileCountText(1), "1 file");
  EXPECT_EQ(ChatAttachmentWState::fileCountText(4), "4 files");
}

TEST_F(ChatAttachmentTest, LoadsTheRecordOnceAndCachesItOnTheMessage) {
  const auto m = message(1'700'000'123'456, "hello");
  auto w = row(m);
  EXPECT_EQ(w->content(), ChatAttachmentW::Content::loading);
  ASSERT_EQ(count("LoadAttachmentsMetaCmd"), 1);
  // Addressed by the time stamp in milliseconds.
  EXPECT_EQ(LoadAttachmentsMetaCmd::fromMap(lastCommand("LoadAttachmentsMetaCmd")).key,
            1'700'000'123'456);
  answerMeta(MsgDataAttachments(images(2)));
  EXPECT_EQ(w->content(), ChatAttachmentW::Content::grid);
  ASSERT_TRUE(m->attachments);
  EXPECT_EQ(m->attachments->items.size(), 2u);
  EXPECT_TRUE(w->shownTexts().contains("hello"));

  // A new row for the same message (scrolled back into view) asks nothing.
  auto again = row(m);
  EXPECT_EQ(again->content(), ChatAttachmentW::Content::grid);
  EXPECT_EQ(count("LoadAttachmentsMetaCmd"), 1);

  // The received-files notification drops the cached record: the row asks again and shows the
  // new statuses.
  m->attachments.reset();
  again->updateMessage(m);
  EXPECT_EQ(count("LoadAttachmentsMetaCmd"), 2);
}

TEST_F(ChatAttachmentTest, ShowsErrorsEmptyRecordsAndTheProgressView) {
  {
    auto w = std::make_unique<ChatAttachmentW>(message(5000), nullptr, nullptr, nullptr);
    pumpEvents();
    EXPECT_EQ(w->content(), ChatAttachmentW::Content::error);
    EXPECT_TRUE(w->shownTexts().contains("Failed to load attachments"));
    EXPECT_TRUE(log.contains("[ATTACH-W] Failed to load attachments: "));
  }
  {
    const auto m = message(6000);
    auto w = row(m);
    answerMeta(std::nullopt);
    EXPECT_EQ(w->content(), ChatAttachmentW::Content::error);
    EXPECT_TRUE(w->shownTexts().contains("No attachments"));
    // A rebuild without a cached record and without a held one does not ask again.
    w->updateMessage(m);
    EXPECT_EQ(count("LoadAttachmentsMetaCmd"), 1);
  }
  {
    const auto m = message(7000);
    m->attachments = MsgDataAttachments();
    EXPECT_EQ(row(m)->content(), ChatAttachmentW::Content::empty);
  }
  {
    const auto m = message(8000, "", true, "key-8");
    m->attachments = MsgDataAttachments(images(3, AttachmentStatus::pending));
    channel->updateAttachmentTransferProgress("key-8", 30, 120, 1, "Sending 1 of 3");
    std::vector<std::optional<std::string>> asked;
    auto w = row(m, [&](const MsgDataAttachments&, const std::optional<std::string>& key,
                        const MsgDataUIPtr&) { asked.push_back(key); });
    EXPECT_EQ(w->content(), ChatAttachmentW::Content::progress);
    EXPECT_TRUE(w->shownTexts().contains("25%"));
    EXPECT_TRUE(w->shownTexts().contains("Sending 1 of 3"));
    EXPECT_FALSE(w->shownTexts().contains("Transfer failed"));
    w->showProgressSheet();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "key-8");  // the transfer key as received

    m->attachments =
        MsgDataAttachments({meta("x", "x.pdf", "application/pdf", 3, AttachmentStatus::error)});
    auto failed = row(m);
    channel->clearAttachmentTransferProgress("key-8");
    failed->updateMessage(m);
    pumpEvents();
    EXPECT_TRUE(failed->shownTexts().contains("Transfer failed"));
    EXPECT_TRUE(failed->shownTexts().contains("1 file"));
    EXPECT_FALSE(failed->shownTexts().contains("Cancelled"));
    // The person's own cancel reads as cancelled, never as a failure.
    m->attachments->cancelled = true;
    channel->updateAttachmentTransferProgress("key-8", 0, 3, 3, "Cancelled");
    failed->updateMessage(m);
    pumpEvents();
    EXPECT_TRUE(failed->shownTexts().contains("Cancelled"));
    EXPECT_FALSE(failed->shownTexts().contains("Transfer failed"));
    EXPECT_FALSE(failed->shownTexts().contains("Send failed"));
    channel->clearAttachmentTransferProgress("key-8");
    failed->showProgressSheet();  // no callback: a warning only
    EXPECT_TRUE(log.contains("[ATTACH-W] No onShowProgress callback - cannot show progress sheet"));
  }
}

TEST_F(ChatAttachmentTest, SevenImagesFillRowsOfThreeThreeAndOne) {
  const auto m = message(9000);
  m->attachments = MsgDataAttachments(images(7));
  auto w = row(m);
  const auto rects = w->tileRects();
  ASSERT_EQ(rects.size(), 7u);
  std::map<int, int> perRow;
  for (const QRect& r : rects) {
    EXPECT_EQ(r.width(), r.height());
    ++perRow[r.top()];
  }
  ASSERT_EQ(perRow.size(), 3u);
  std::vector<int> counts;
  for (const auto& [top, n] : perRow) counts.push_back(n);
  EXPECT_EQ(counts, (std::vector<int>{3, 3, 1}));
  EXPECT_EQ(rects[1].left() - rects[0].right() - 1, ChatAttachmentW::kGap);

  m->attachments = MsgDataAttachments(images(1));
  auto single = row(m);
  ASSERT_EQ(single->tileRects().size(), 1u);
  EXPECT_GT(single->tileRects()[0].width(), rects[0].width() * 2);
}

TEST_F(ChatAttachmentTest, RowWaitingForItsRecordKeepsTheRoomOfThePhotoRowItBecomes) {
  const std::string captions[] = {
      "", "a caption long enough to wrap over two or three lines of the bubble, as people write"};
  int64_t at = 10'000;
  for (const std::string& caption : captions) {
    SCOPED_TRACE(caption);
    auto w = row(message(at += 1000, caption));
    ASSERT_EQ(w->content(), ChatAttachmentW::Content::loading);
    const int waiting = w->heightForWidth(400);
    // Only the room grows: the bubble itself stays the low one with its spinner.
    EXPECT_EQ(w->bubbleRect().height(), ChatAttachmentW::kLoadingHeight);
    EXPECT_GT(waiting, 2 * ChatAttachmentW::kLoadingHeight);
    answerMeta(MsgDataAttachments(images(1)));
    ASSERT_EQ(w->content(), ChatAttachmentW::Content::grid);
    EXPECT_NEAR(w->heightForWidth(400), waiting, 2);
  }
}

TEST_F(ChatAttachmentTest, JumpAmongRowsWaitingForTheirRecordsBuildsAboutAScreenOfThem) {
  MsgDataUIList list;
  for (int i = 0; i < 300; ++i)
    list.push_back(message(1'700'000'000'000 - int64_t{i} * 600'000, i % 3 ? "" : "a caption"));
  auto notify = std::make_shared<DynamicMessagesNotify>(clock);
  notify->setList(list);
  auto controller = std::make_shared<ChatWidgetController>();
  QWidget window;
  window.resize(420, 700);
  window.show();
  auto* column = new ChatWidget(
      channel, notify, controller, [] {}, &window, &clock);
  column->setGeometry(0, 0, 420, 700);
  column->show();
  pumpEvents();
  ListScrollController& scroll = *controller->scrollController;
  const int before = count("LoadAttachmentsMetaCmd");
  scroll.jumpTo(scroll.maxScrollExtent() / 2);
  pumpEvents();
  // The list keeps the screen and half a screen on either side, 1,400 px: five or six photo
  // rows. Rows that kept only their low bubble let it build some thirty, each fetching a record
  // that then stays on its message.
  const int asked = count("LoadAttachmentsMetaCmd") - before;
  EXPECT_GE(asked, 3);
  EXPECT_LE(asked, 8);
  EXPECT_LE(column->list()->rowWidgets().size(), 8u);

  // The records come (one photo each): the rows keep their height, so nothing moves and no
  // further row is built.
  for (const vessa::Map& cmd : worker().commandsOf("LoadAttachmentsMetaCmd"))
    worker().reply(
        LoadAttachmentsMetaResult(commandId(cmd), true, MsgDataAttachments(images(1)).toMap()));
  pumpEvents();
  EXPECT_EQ(count("LoadAttachmentsMetaCmd") - before, asked);
  delete column;
  pumpEvents();
}

TEST_F(ChatAttachmentTest, TileFetchesOnceAfterTheDebounceAndSharesTheCache) {
  auto list = images(2);
  ChatAttachmentThumbnailW tile(list[0], channel, list, 0, {}, &clock);
  tile.resize(100, 100);
  // Two rebuilds with a changed status within 80 ms: still one request, 80 ms after the last.
  clock.advance(30ms);
  list[0].status = AttachmentStatus::transferring;
  tile.setAttachment(list[0]);
  clock.advance(30ms);
  list[0].status = AttachmentStatus::complete;
  tile.setAttachment(list[0]);
  clock.advance(79ms);
  EXPECT_EQ(count("LoadAttachmentThumbnailCmd"), 0);
  tile.setAttachment(list[0]);  // nothing changed: no new schedule
  clock.advance(1ms);
  ASSERT_EQ(count("LoadAttachmentThumbnailCmd"), 1);
  answerThumb(attach_test::pngBytes());
  EXPECT_FALSE(tile.loading());
  EXPECT_FALSE(tile.thumbnailMissing());
  tile.grab();
  EXPECT_EQ(tile.pictureState(), "picture");

  // Another tile of the same thumbnail shows it at once, without a request.
  ChatAttachmentThumbnailW again(list[0], channel, list, 0, {}, &clock);
  pumpEvents();
  EXPECT_FALSE(again.loading());
  EXPECT_TRUE(again.thumbnailBytes());
  EXPECT_EQ(count("LoadAttachmentThumbnailCmd"), 1);

  // An evicted thumbnail is fetched again after the debounce.
  AttachmentThumbnailCache::instance().setLimit(1);
  AttachmentThumbnailCache::instance().setLimit(AttachmentThumbnailCache::kDefaultLimitBytes);
  ChatAttachmentThumbnailW third(list[0], channel, list, 0, {}, &clock);
  clock.advance(80ms);
  EXPECT_EQ(count("LoadAttachmentThumbnailCmd"), 2);
}

// A picture fills its tile cropped, never stretched: a band across its top quarter stays a
// quarter of the tile's height, at any tile size and from a sized or a plain decode alike.
TEST_F(ChatAttachmentTest, TileKeepsThePictureProportions) {
  QImage picture(64, 48, QImage::Format_RGB32);
  picture.fill(Qt::blue);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 64; ++x) picture.setPixelColor(x, y, Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  for (const int side : {48, 120, 290}) {
    SCOPED_TRACE(side);
    auto list = images(1);
    AttachmentThumbnailCache::instance().setLimit(1);
    AttachmentThumbnailCache::instance().setLimit(AttachmentThumbnailCache::kDefaultLimitBytes);
    ChatAttachmentThumbnailW tile(list[0], channel, list, 0, {}, &clock);
    tile.resize(side, side);
    clock.advance(80ms);
    answerThumb(bytes);
    const QImage shown = tile.grab().toImage();
    ASSERT_EQ(tile.pictureState(), "picture");
    int red = 0;  // rows of the tile's middle column that show the band
    for (int y = 0; y < shown.height(); ++y) {
      const QColor c = shown.pixelColor(shown.width() / 2, y);
      if (c.red() > 200 && c.blue() < 60) ++red;
    }
    EXPECT_NEAR(red, side / 4.0, side / 20.0 + 2);
  }
}

TEST_F(ChatAttachmentTest, TileBadgesAndChipsForMissingThumbnails) {
  using S = AttachmentStatus;
  const struct {
    AttachmentMeta m;
    bool asks;
    std::optional<QByteArray> answer;
    bool missing;
    const char* picture;
  } cases[] = {
      {meta("h", "IMG.heic", "image/heic", 10, S::complete), false, std::nullopt, true,
       "chip:HEIC"},
      {meta("c", "c.jpg", "image/jpeg", 10, S::complete, "tc"), true, std::nullopt, true,
       "chip:JPG"},
      {meta("p", "p.jpg", "image/jpeg", 10, S::pending, "tp"), true, std::nullopt, false,
       "chip:JPG"},
      {meta("b", "b.png", "image/png", 10, S::complete, "tb"), true, QByteArray("not an image"),
       false, "broken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.m.originalName);
    const int before = count("LoadAttachmentThumbnailCmd");
    ChatAttachmentThumbnailW tile(c.m, channel, {c.m}, 0, {}, &clock);
    tile.resize(90, 90);
    clock.advance(80ms);
    EXPECT_EQ(count("LoadAttachmentThumbnailCmd") - before, c.asks ? 1 : 0);
    if (c.asks) answerThumb(c.answer);
    EXPECT_EQ(tile.thumbnailMissing(), c.missing);
    // A sized decode that fails is tried once more at full size, then gives up.
    tile.grab();
    pumpEvents();
    tile.grab();
    EXPECT_EQ(tile.pictureState(), c.picture);
  }
  EXPECT_TRUE(log.contains("THUMBNAIL MISSING for completed image: fileCuid=h"));
  EXPECT_TRUE(log.contains("[THUMB-W] Decode failed:"));
}

TEST_F(ChatAttachmentTest, TapAndExportOnlyForCompleteImages) {
  for (const auto status :
       {AttachmentStatus::transferring, AttachmentStatus::error, AttachmentStatus::expired}) {
    auto m = meta("i", "i.jpg", "image/jpeg", 10, status, "t");
    ChatAttachmentThumbnailW tile(
        m, channel, {m}, 0,
        [](const AttachmentMeta&) -> QCoro::Task<AttachmentExportResult> {
          co_return AttachmentExportResult{};
        },
        &clock);
    EXPECT_FALSE(tile.exportButtonShown());
    startDetached(tile.onExportTap(), {});
    EXPECT_EQ(count("ExportAttachmentToTempCmd"), 0);
  }
}

TEST(ChatAttachmentFileRowW, TextPreview) {
  const QByteArray big(100'000, 'x');
  EXPECT_EQ(ChatAttachmentFileRowW::previewText(big), QString(320, 'x') + "...");
  EXPECT_EQ(ChatAttachmentFileRowW::previewText("  \n\t "), "");
  EXPECT_EQ(ChatAttachmentFileRowW::previewText("  two words \n"), "two words");
  // A four-byte letter split by the 32768-byte cut is dropped, not turned into garbage.
  QByteArray edge(32766, 'a');
  edge += QString::fromUtf8("\U0001F600").toUtf8();
  const QString cut = ChatAttachmentFileRowW::previewText(edge + "tail");
  EXPECT_FALSE(cut.contains(QChar::ReplacementCharacter));
  // The 320-character cut never splits a letter made of several code points.
  // (Flags of two code points, four UTF-16 units each, after two letters: the 320th unit falls
  // inside a flag.)
  QString flags = "ab";
  for (int i = 0; i < 200; ++i) flags += QString::fromUtf8("\U0001F1E9\U0001F1EA");
  const QString shown = ChatAttachmentFileRowW::previewText(flags.toUtf8());
  ASSERT_TRUE(shown.endsWith("..."));
  EXPECT_EQ((shown.size() - 3 - 2) % 4, 0);
  EXPECT_LE(shown.size() - 3, ChatAttachmentFileRowW::kPreviewMaxChars);
}

TEST_F(ChatAttachmentTest, FileRowPreviewStates) {
  const auto m = message(10'000);
  {
    ChatAttachmentFileRowW rowW(meta("n", "n.txt", "text/plain", 10, AttachmentStatus::pending), m,
                                channel, {});
    pumpEvents();
    EXPECT_EQ(rowW.previewShown(), "No preview available");
    EXPECT_EQ(count("LoadAttachmentFileCmd"), 0);
  }
  const struct {
    std::optional<QByteArray> answer;
    const char* shown;
  } cases[] = {{QByteArray("hello"), "hello"},
               {QByteArray(""), "Preview unavailable"},
               {std::nullopt, "Preview unavailable"},
               {QByteArray("   "), "No preview available"}};
  int n = 0;
  for (const auto& c : cases) {
    ChatAttachmentFileRowW rowW(meta("t" + std::to_string(++n), "t.txt", "text/plain", 10), m,
                                channel, {});
    pumpEvents();
    EXPECT_EQ(rowW.previewShown(), "Loading preview...");
    answerFile(c.answer);
    EXPECT_EQ(rowW.previewShown(), c.shown);
  }
  // A card built anew for a file already previewed shows it without fetching the file again.
  ChatAttachmentFileRowW again(meta("t1", "t.txt", "text/plain", 10), m, channel, {});
  pumpEvents();
  EXPECT_EQ(again.previewShown(), "hello");
  EXPECT_EQ(count("LoadAttachmentFileCmd"), 4);
}

TEST(AttachmentMemoryCache, LeastRecentlyUsedLeaveFirstWithinTheBound) {
  AttachmentMemoryCache<QString> cache(3 * 10 * int64_t(sizeof(QChar)));  // three of ten letters
  const QString ten(10, 'x');
  for (const char* id : {"a", "b", "c"}) cache.put(1, id, ten);
  EXPECT_TRUE(cache.find(1, "a"));  // a use: "b" is the oldest now
  cache.put(1, "d", ten);
  EXPECT_FALSE(cache.find(1, "b"));
  for (const char* id : {"a", "c", "d"}) EXPECT_TRUE(cache.find(1, id)) << id;
  EXPECT_FALSE(cache.find(2, "a"));     // keyed by chat space too
  cache.put(1, "a", QString(25, 'y'));  // replaced, counted once: the two others leave
  EXPECT_EQ(cache.heldBytes(), 25 * int64_t(sizeof(QChar)));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.find(1, "a"), QString(25, 'y'));
  cache.put(1, "e", QString(31, 'z'));  // larger than the bound: not kept, nothing else lost
  EXPECT_FALSE(cache.find(1, "e"));
  EXPECT_TRUE(cache.find(1, "a"));
}

TEST_F(ChatAttachmentTest, TextPreviewsStayBoundedAndAnEvictedOneIsFetchedAgain) {
  auto& cache = AttachmentPreviewCache::instance();
  const auto m = message(10'000);
  const QByteArray longest(100'000, 'x');
  // A thousand cards of the longest preview (pending: they fetch nothing themselves).
  for (int i = 0; i < 1000; ++i) {
    ChatAttachmentFileRowW card(
        meta("f" + std::to_string(i), "f.txt", "text/plain", 10, AttachmentStatus::pending), m,
        channel, {});
    card.showPreviewOf(longest);
  }
  EXPECT_LE(cache.heldBytes(), AttachmentPreviewCache::kDefaultLimitBytes);
  EXPECT_GE(cache.size(), 256u);  // a long list's worth of the longest previews stays
  ChatAttachmentFileRowW recent(meta("f999", "f.txt", "text/plain", 10), m, channel, {});
  pumpEvents();
  EXPECT_EQ(recent.previewShown(), QString(320, 'x') + "...");
  EXPECT_EQ(count("LoadAttachmentFileCmd"), 0);
  ChatAttachmentFileRowW evicted(meta("f0", "f.txt", "text/plain", 10), m, channel, {});
  pumpEvents();
  EXPECT_EQ(evicted.previewShown(), "Loading preview...");
  EXPECT_EQ(count("LoadAttachmentFileCmd"), 1);
  answerFile(QByteArray("back"));
  EXPECT_EQ(evicted.previewShown(), "back");
}

TEST_F(ChatAttachmentTest, OpeningAFileNeverRunsAProgramAndCleansUp) {
  const auto m = message(11'000);
  const QByteArray elf = attach_test::elfBytes();
  const struct {
    const char* name;
    const char* mime;
    QByteArray bytes;
    bool opens;
  } cases[] = {
      {"photo.jpg", "image/jpeg", elf, false},
      {"x.desktop", "application/octet-stream", "[Desktop Entry]\nExec=sh\n", false},
      {"run.sh", "text/plain", "#!/bin/sh\necho\n", false},
      {"a.AppImage", "application/octet-stream", elf, false},
      {"t.jar", "application/zip", "PK\x03\x04", false},
      {"doc.pdf", "application/pdf", "%PDF-1.4\n", true},
      {"notes.txt", "text/plain", "just notes\n", true},
  };
  int exported = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    opener->opened.clear();
    int asked = 0;
    ChatAttachmentFileRowW rowW(
        meta(std::string("f-") + c.name, c.name, c.mime, 10), m, channel,
        [&asked](const AttachmentMeta&) -> QCoro::Task<AttachmentExportResult> {
          ++asked;
          co_return AttachmentExportResult{AttachmentExportAction::cancel};
        });
    pumpEvents();
    if (QString(c.mime).startsWith("text/")) answerFile(QByteArray("x"));
    startDetached(rowW.exportAndOpen(), {});
    ASSERT_EQ(count("ExportAttachmentToTempCmd"), ++exported);
    const QString copy = answerExport(c.bytes);
    EXPECT_EQ(opener->opened.size(), c.opens ? 1u : 0u);
    if (c.opens) {
      // Opened: the copy stays for the application and goes 60 s later.
      EXPECT_EQ(asked, 0);
      EXPECT_TRUE(QFileInfo::exists(copy));
      advance(TempCopyCleaner::kShareDeleteDelay);
    } else {
      // Not opened: the export popup asks, and cancel deletes the copy at once.
      EXPECT_EQ(asked, 1);
    }
    EXPECT_FALSE(QFileInfo::exists(copy));
  }
  EXPECT_TRUE(tmpFiles().isEmpty());
}

}  // namespace

namespace {

// A tap is a press and its release on the file's card: a release alone (its press elsewhere,
// or one the window system made up) opens nothing.
TEST_F(ChatAttachmentTest, AReleaseWithoutItsPressOpensNoFile) {
  const auto m = message(12'000);
  ChatAttachmentFileRowW rowW(meta("f-doc", "doc.pdf", "application/pdf", 10), m, channel, {});
  rowW.resize(300, 80);
  pumpEvents();
  const int before = count("ExportAttachmentToTempCmd");
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(40, 40), QPointF(40, 40), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&rowW, &release);
  pumpEvents();
  EXPECT_EQ(count("ExportAttachmentToTempCmd"), before);
  QTest::mouseClick(&rowW, Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
  pumpEvents();
  EXPECT_EQ(count("ExportAttachmentToTempCmd"), before + 1);
}

}  // namespace
