// attachment-rows, progress-running, progress-failed, progress-complete, viewer, export-popup,
// bulk-export, share-sheet: attachment messages in a chat column (one, two and three tile
// columns, files with a text preview, a transfer under way, a failed one) and the attachment
// contents of the column's overlay slot, the viewer and the share sheet. No background worker
// runs: thumbnails, previews and the viewer's image are handed in as fetched.
#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimeZone>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QDialog>

#include "app/bloc/chat_column_state.h"
#include "app/notify/dynamic_messages_notify.h"
#include "app/theme/theme_factory.h"
#include "app/ui_utilz/attachment_share_sheet.h"
#include "app/widget_chatz/chat_attachment_tiles.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/attachment_thumbnail_cache.h"
#include "app/widgetz/attachment_viewer_w.h"
#include "app/widgetz/chat_widget.h"
#include "core/async/clock.h"
#include "tests/app/screens/screen_scenes.h"

namespace {

// Builds screenshot scenes for attachment messages and registers them by name during static
// initialisation. For the column scenes, a seed function fills an AttachScene with messages,
// attachColumnScene puts a ChatWidget over them, and the callback returned in the ScreenShot
// settles the widget, hands in previews and opens an overlay if the scene wants one. The viewer
// and share sheet scenes build their widget directly, without a column. The scenes share this one
// clock, which the column callback moves forward, so message times are worked out from its current
// value.
VirtualClock& attachSceneClock() {
  static VirtualClock clock(QDateTime(QDate(2026, 3, 12), QTime(15, 40), QTimeZone::utc()));
  return clock;
}

// Returns encoded JPEG bytes, not a QImage, because the thumbnail cache and the viewer are handed
// pictures in fetched form. The pale disc sits two thirds across and one third down: at 480 by 360
// its centre is (320, 120) and its radius 60.
QByteArray attachScenePicture(QColor a, QColor b, int w = 480, int h = 360) {
  QImage image(w, h, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient g(0, 0, w, h);
  g.setColorAt(0, a);
  g.setColorAt(1, b);
  p.fillRect(image.rect(), g);
  p.setBrush(QColor(255, 255, 255, 90));
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPoint(w * 2 / 3, h / 3), h / 6, h / 6);
  // Finish painting before the image is encoded below.
  p.end();
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 85);
  return out;
}

AttachmentMeta attachSceneMeta(std::string id, std::string name, std::string mime, int64_t size,
                               AttachmentStatus status = AttachmentStatus::complete,
                               bool thumb = false) {
  AttachmentMetaOptions o;
  o.status = status;
  // The "t-" prefix has to match the key under which attachScenePhotos stores the thumbnail, or
  // the row will not find its picture.
  if (thumb) o.thumbCuid = "t-" + id;
  return AttachmentMeta(id, std::move(name), std::move(mime), size, o);
}

// Makes n photo records and puts a thumbnail for each into the cache, so calling it has a side
// effect beyond the returned list. Ids are the prefix plus the index, so scenes use different
// prefixes to keep their cache keys apart. With prefix "p" and i = 2 the record is "p2",
// garden_3.jpg, 302,000 bytes, with its thumbnail under "t-p2".
std::vector<AttachmentMeta> attachScenePhotos(
    const std::string& prefix, int n, AttachmentStatus status = AttachmentStatus::complete) {
  static const QColor colours[][2] = {{"#2e7d32", "#a5d6a7"},
                                      {"#1565c0", "#90caf9"},
                                      {"#ef6c00", "#ffe0b2"},
                                      {"#6a1b9a", "#e1bee7"},
                                      {"#00838f", "#b2ebf2"}};
  std::vector<AttachmentMeta> out;
  for (int i = 0; i < n; ++i) {
    const std::string id = prefix + std::to_string(i);
    out.push_back(attachSceneMeta(id, "garden_" + std::to_string(i + 1) + ".jpg", "image/jpeg",
                                  240'000 + i * 31'000, status, true));
    // The colour pairs repeat after five photos, since the index is taken modulo the table's
    // length.
    AttachmentThumbnailCache::instance().put(
        1, "t-" + id, attachScenePicture(colours[i % 5][0], colours[i % 5][1], 160, 160));
  }
  return out;
}

struct AttachScene {
  std::shared_ptr<ChannelStateUI> channel;
  std::shared_ptr<DynamicMessagesNotify> notify;
  std::shared_ptr<ChatWidgetController> controller = std::make_shared<ChatWidgetController>();
  MsgDataUIList list;

  // Appends a message and returns it. The list runs newest first, so seeds must call this with
  // growing minutesAgo. The optional key is stored in content2; transfer progress is reported to
  // the channel under the same string. The channel must already be set, because the sender is
  // looked up in it.
  MsgDataUIPtr add(const std::string& user, int minutesAgo, std::string caption,
                   std::vector<AttachmentMeta> items, std::optional<std::string> key = {}) {
    // Widened to 64 bits before multiplying. Four minutes ago is the clock's time less 240,000 ms.
    const int64_t ms = attachSceneClock().nowMs() - int64_t{minutesAgo} * 60'000;
    MsgDataOptions o;
    // The clock gives milliseconds and the timestamp is filled in microseconds, hence the factor
    // of 1000.
    o.timestamp = vessa::DateTime{ms * 1000, false};
    o.content2 = std::move(key);
    auto m = std::make_shared<MsgDataUI>(MsgData(std::move(caption), MsgType::attachment, user, o),
                                         user == "me-uuid");
    m->sender = user == "me-uuid" ? channel->me : channel->othersMap.find(user);
    m->isSent = true;
    m->attachments = MsgDataAttachments(std::move(items));
    list.push_back(m);
    return m;
  }
};

AttachScene attachSeed() {
  AttachScene s;
  auto me = std::make_shared<SomebodyStateUI>("me-uuid", std::optional<std::string>("Robin"));
  SomebodyStateUIMap others;
  others.set("ann", std::make_shared<SomebodyStateUI>("ann", std::optional<std::string>("Ann")));
  s.channel = std::make_shared<ChannelStateUI>(1, "scene-uuid", "Garden club", me, others, 1,
                                               ChannelStateUI::Options{});
  s.notify = std::make_shared<DynamicMessagesNotify>(attachSceneClock());
  return s;
}

// Works in two stages: the seed runs now, before the widget exists, while after runs later inside
// the returned callback, once the column has been laid out. The callback holds data by shared
// pointer, which keeps the channel, notifier and list alive for after. The column is a child of
// the window, so its raw pointer is good for as long as the window lives.
ScreenShot attachColumnScene(const std::function<void(AttachScene&)>& seed,
                             const std::function<void(ChatWidget*, AttachScene&)>& after = {}) {
  ThemeFactory::apply(ThemeFactory::getTheme(ThemeOptions::vornel, true));
  // Both animation settings are static, so they stay in force for later scenes too. They are set
  // before the widget is built so that its animations start out with them.
  AnimationController::setDefaultClock(&attachSceneClock());
  AnimationController::setZeroLength(true);
  auto data = std::make_shared<AttachScene>(attachSeed());
  seed(*data);
  data->notify->setList(data->list);
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle(QStringLiteral("Vornel attachments"));
  window->setAutoFillBackground(true);
  window->resize(420, 1060);
  auto* column = new ChatWidget(
      data->channel, data->notify, data->controller, [] {}, window.get(), &attachSceneClock());
  column->setGeometry(0, 0, 420, 1060);
  return {std::move(window), [column, after, data] {
            QCoreApplication::processEvents();
            // The scene moves its clock by hand so that work due within 100 ms can run. Events are
            // processed first, so that the file rows exist before they are looked up.
            attachSceneClock().advance(std::chrono::milliseconds(100));
            // The text previews, as if fetched.
            for (auto* row : column->findChildren<ChatAttachmentFileRowW*>())
              if (row->attachment().isText())
                row->showPreviewOf(
                    "Shopping list for Saturday:\n- seed potatoes\n- twine\n- two bags of "
                    "compost\n- gloves (size M)\n- labels for the new beds\n- coffee!");
            // The overlay opens after the previews are in place, and the steps below give it its
            // own round of events and clock time.
            if (after) after(column, *data);
            QCoreApplication::processEvents();
            attachSceneClock().advance(std::chrono::milliseconds(100));
            QCoreApplication::processEvents();
          }};
}

void attachRowsSeed(AttachScene& s) {
  // Newest first: the bottom of the column shows one, two and three tile columns, files with a
  // preview, a transfer under way and a failed one.
  s.add("ann", 2, "",
        {attachSceneMeta("x1", "seeds.xlsx",
                         "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                         48'000, AttachmentStatus::error)},
        std::string("k-failed"));
  s.add("me-uuid", 4, "", attachScenePhotos("p", 3, AttachmentStatus::transferring),
        std::string("k-run"));
  // The key has to be the one given to the message above. 420,000 of 760,000 bytes puts the
  // transfer at about 55 percent.
  s.channel->updateAttachmentTransferProgress("k-run", 420'000, 760'000, 1, "Sending 2 of 3");
  s.add("ann", 6, "The plan and the list",
        {attachSceneMeta("f1", "beds-plan.pdf", "application/pdf", 1'250'000),
         attachSceneMeta("f2", "shopping.txt", "text/plain", 120)});
  s.add("ann", 9, "Five of the new beds", attachScenePhotos("e", 5));
  s.add("me-uuid", 12, "", attachScenePhotos("b", 2));
  s.add("ann", 15, "First tomatoes!", attachScenePhotos("a", 1));
}

// Makes one attachment for each entry in stored and opens the progress overlay over the message.
// Here status 1 is a running transfer, 2 a finished one, and other values take the failed label.
// Names and sizes repeat after four entries, so longer lists are possible.
ScreenShot attachProgressScene(int status, std::vector<AttachmentStatus> stored) {
  return attachColumnScene(
      [status, stored](AttachScene& s) {
        std::vector<AttachmentMeta> items;
        const char* names[] = {"holiday-video.mp4", "route.gpx", "notes.txt", "photo.jpg"};
        const int64_t sizes[] = {4'800'000, 52'000, 900, 310'000};
        for (size_t i = 0; i < stored.size(); ++i)
          items.push_back(attachSceneMeta("g" + std::to_string(i), names[i % 4],
                                          i % 4 == 0 ? "video/mp4" : "application/octet-stream",
                                          sizes[i % 4], stored[i]));
        s.add("me-uuid", 3, "", items, std::string("k-prog"));
        const char* label = status == 1   ? "Sending 1 of 4"
                            : status == 2 ? "Transfer complete"
                                          : "Send failed";
        // The total is the sum of the four sizes: 4,800,000 + 52,000 + 900 + 310,000 = 5,162,900.
        // The unfinished figure, 2,900,000, falls inside the first file, which fits the label
        // "Sending 1 of 4". Changing a size means changing the total as well.
        s.channel->updateAttachmentTransferProgress("k-prog", status == 2 ? 5'162'900 : 2'900'000,
                                                    5'162'900, status, label);
      },
      [](ChatWidget* c, AttachScene& s) {
        // The seed has added exactly one message with attachments, so front() and the dereference
        // are valid. The key is the one the progress was stored under.
        c->showAttachmentProgressOverlay(*s.list.front()->attachments, std::string("k-prog"),
                                         s.list.front());
      });
}

// The variable exists for the side effect of its initialiser, which registers the scenes before
// main. What is registered is a factory, so no widget is created at this point, when there may be
// no QApplication yet.
const bool attachScenesRegistered = [] {
  registerScreenScene(QStringLiteral("attachment-rows"),
                      [] { return attachColumnScene(attachRowsSeed); });
  using S = AttachmentStatus;
  registerScreenScene(QStringLiteral("progress-running"), [] {
    return attachProgressScene(1, {S::transferring, S::pending, S::pending, S::pending});
  });
  registerScreenScene(QStringLiteral("progress-failed"), [] {
    return attachProgressScene(3, {S::complete, S::error, S::error, S::pending});
  });
  registerScreenScene(QStringLiteral("progress-complete"), [] {
    return attachProgressScene(2, {S::complete, S::complete, S::complete, S::complete});
  });
  // The popup gets a new record with the same values as the PDF f1 in the seeded rows.
  registerScreenScene(QStringLiteral("export-popup"), [] {
    return attachColumnScene(attachRowsSeed, [](ChatWidget* c, AttachScene&) {
      (void)c->showAttachmentExportOverlay(
          attachSceneMeta("f1", "beds-plan.pdf", "application/pdf", 1'250'000));
    });
  });
  // Mixes three photos, a HEIC image, a PDF and a zip that is still transferring, so the sheet
  // meets finished and unfinished items together. The lambdas below capture this one by value
  // because it is a local that is gone when they run.
  const auto bulkSeed = [](AttachScene& s) {
    auto items = attachScenePhotos("k", 3);
    items.push_back(attachSceneMeta("h1", "IMG_2041.HEIC", "image/heic", 2'100'000));
    items.push_back(attachSceneMeta("d1", "receipt.pdf", "application/pdf", 88'000));
    items.push_back(attachSceneMeta("d2", "late.zip", "application/zip", 9'000, S::transferring));
    s.add("ann", 3, "", items);
  };
  registerScreenScene(QStringLiteral("bulk-export-options"), [bulkSeed] {
    return attachColumnScene(bulkSeed, [](ChatWidget* c, AttachScene& s) {
      (void)c->openBulkExportSheetForMsg(s.list.front(), s.channel);
      // Lets the sheet finish building before its options button is looked up by object name. If
      // there is no such button, the scene shows the sheet as it is.
      QCoreApplication::processEvents();
      if (auto* b = c->findChild<QAbstractButton*>(QStringLiteral("bulk-options"))) b->click();
    });
  });
  registerScreenScene(QStringLiteral("bulk-export"), [bulkSeed] {
    return attachColumnScene(bulkSeed, [](ChatWidget* c, AttachScene& s) {
      (void)c->openBulkExportSheetForMsg(s.list.front(), s.channel);
    });
  });
  registerScreenScene(QStringLiteral("viewer"), [] {
    ThemeFactory::apply(ThemeFactory::getTheme(ThemeOptions::vornel, true));
    auto items = attachScenePhotos("v", 3);
    // The temporary scene is dropped here, but the shared pointer keeps the channel alive for the
    // viewer.
    auto channel = attachSeed().channel;
    auto* viewer = new AttachmentViewerW(channel, items, 1);
    viewer->resize(720, 520);
    // The photos are v0, v1 and v2, and the large picture is supplied for v1, in the same colours
    // as its thumbnail.
    viewer->putImage("v1", attachScenePicture("#1565c0", "#90caf9", 1600, 1000));
    return ScreenShot{std::unique_ptr<QWidget>(viewer), [] { QCoreApplication::processEvents(); }};
  });
  registerScreenScene(QStringLiteral("share-sheet"), [] {
    ThemeFactory::apply(ThemeFactory::getTheme(ThemeOptions::vornel, true));
    // Static, so that the files are still on disk when the shot is taken after this factory has
    // returned. The directory is removed when the static is destroyed at exit.
    static QTemporaryDir dir;
    QStringList paths;
    for (const char* name : {"1765000000000_garden_1.jpg", "1765000000001_beds-plan.pdf",
                             "1765000000002_shopping.txt"}) {
      QFile f(dir.filePath(name));
      // One byte is enough to make the file exist. The file is closed when f goes out of scope at
      // the end of the pass.
      if (f.open(QIODevice::WriteOnly)) f.write("x");
      paths << f.fileName();
    }
    QDialog* sheet = AttachmentShareSheet::build(paths, QStringLiteral("Attachments"));
    sheet->resize(360, 220);
    return ScreenShot{std::unique_ptr<QWidget>(sheet), [] {}};
  });
  return true;
}();

}  // namespace
