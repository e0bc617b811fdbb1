// picker-empty, picker-images (one thumbnail badge), picker-files, picker-discard,
// picker-options: the attachment picker sheet over canned worker answers.
#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QVBoxLayout>

#include "app/dialogs/attachment_picker_sheet_w.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/image_export_options_card_w.h"
#include "app/widgetz/styled_sheet_container.h"
#include "core/async/detached.h"
#include "tests/app/screens/screen_scenes.h"

namespace {

// A picture for a thumbnail: a sky, a hill and a sun in the given colours.
vessa::Bytes pickerSceneJpeg(QColor sky, QColor hill) {
  // A format without transparency, as JPEG has none to store.
  QImage image(160, 160, QImage::Format_RGB32);
  image.fill(sky);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 214, 90));
  p.drawEllipse(QPointF(112, 46), 18, 18);
  p.setBrush(hill);
  // The ellipse spans -40 to 200 across and 96 to 236 down, so the sides and the lower half fall
  // outside the 160-pixel image and only the crown of the hill shows.
  p.drawEllipse(QRectF(-40, 96, 240, 140));
  // Painting has to be finished before the image is saved below.
  p.end();
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG", 85);
  return vessa::Bytes(data.begin(), data.end());
}

// Every file gets a thumbnail except HEIC files (as when the platform cannot convert them).
AttachmentPickerWorker pickerSceneWorker() {
  // Each answer is a coroutine that returns without suspending, so no worker process and no
  // waiting are involved.
  AttachmentPickerWorker w;
  // The coroutine takes its strings and lists by value, so they live in its own frame and cannot
  // dangle.
  w.prepare = [](int64_t, std::string package, std::vector<std::string> files, int64_t, int64_t,
                 std::vector<std::string>, bool) -> QCoro::Task<ProcPreparedAttachments> {
    ProcPreparedAttachments answer;
    answer.success = true;
    answer.package = package;
    for (const auto& path : files) {
      // The item for "lake.jpg" gets its path and a thumbnail id of "thumb:" plus that path. For
      // "IMG_0042.heic" the id is left out entirely rather than set to an empty value. The test
      // for ".heic" is case-sensitive.
      vessa::Map item;
      item[vessa::Value("sourcePath")] = vessa::Value(path);
      if (path.find(".heic") == std::string::npos)
        item[vessa::Value("thumbCuid")] = vessa::Value("thumb:" + path);
      answer.items.push_back(std::move(item));
    }
    co_return answer;
  };
  w.removeItem = [](int64_t, std::string, std::string) -> QCoro::Task<std::optional<std::string>> {
    co_return std::nullopt;
  };
  w.disposePackage = [](int64_t, std::string) -> QCoro::Task<std::optional<std::string>> {
    co_return std::nullopt;
  };
  w.loadThumbnail = [](int64_t, std::string thumb) -> QCoro::Task<std::optional<vessa::Bytes>> {
    // The id contains the file's path, so a word from the file name is enough to choose the
    // picture. A name with neither "lake" nor "dusk" gets the light green hill at the end.
    if (thumb.find("lake") != std::string::npos)
      co_return pickerSceneJpeg(QColor(120, 180, 230), QColor(60, 140, 90));
    if (thumb.find("dusk") != std::string::npos)
      co_return pickerSceneJpeg(QColor(220, 130, 110), QColor(90, 70, 120));
    co_return pickerSceneJpeg(QColor(180, 220, 240), QColor(110, 170, 70));
  };
  return w;
}

// Deferred deletions are sent explicitly, because processEvents() alone may leave them waiting for
// control to return to an outer event loop. Widgets the sheet has already discarded could
// otherwise still be in the picture.
void pickerSceneSettle() {
  for (int i = 0; i < 6; ++i) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// The name is a bare pointer that gets copied into a lambda run later, so it must point to a
// string literal or something that lives as long.
struct PickerFile {
  const char* name;
  int64_t size;
};

// Builds the window with an empty sheet at once and leaves the picking to beforeGrab. There the
// files go in first, then `then` acts on the sheet that already holds them, with a settling after
// each.
ScreenShot pickerScene(std::vector<PickerFile> files, AttachmentPickerMode mode,
                       std::function<void(AttachmentPickerSheetW*)> then = {}) {
  // Set before the sheet exists, so that its animations end at once and no picture catches one
  // halfway.
  AnimationController::setZeroLength(true);
  auto channel = std::make_shared<ChannelStateUI>(
      1, "scene-picker", "Garden club: Saturday planting and the long list of seedlings",
      std::make_shared<SomebodyStateUI>("me"), SomebodyStateUIMap{}, 1, ChannelStateUI::Options{});
  auto window = std::make_unique<QWidget>();
  window->setObjectName(QStringLiteral("picker-scene"));
  window->setAttribute(Qt::WA_StyledBackground, true);
  // The selector by object name keeps the background to this widget; a bare rule would also reach
  // the widgets inside it.
  window->setStyleSheet(QStringLiteral("#picker-scene { background: %1; }")
                            .arg(ThemeFactory::current().scheme.surfaceContainerLow.name()));
  window->resize(432, 860);
  auto* column = new QVBoxLayout(window.get());
  column->setContentsMargins(16, 20, 16, 0);
  // Takes up the free height above, so the sheet sits at the bottom edge.
  column->addStretch(1);
  auto* sheet = new AttachmentPickerSheetW(channel, {}, {}, {}, nullptr, pickerSceneWorker());
  column->addWidget(new StyledSheetContainer(sheet, 820), 0, Qt::AlignHCenter | Qt::AlignBottom);
  ScreenShot shot;
  AttachmentPickerSheetW* raw = sheet;
  // The raw pointer stays valid as long as the window, which the shot holds. The channel is
  // captured to keep it alive until the picture is taken.
  shot.beforeGrab = [raw, files = std::move(files), mode, then, channel] {
    std::vector<PickedFile> picked;
    for (const auto& f : files) {
      PickedFile p;
      p.path = QStringLiteral("/home/robin/Pictures/") + QString::fromUtf8(f.name);
      p.name = QString::fromUtf8(f.name);
      p.size = f.size;
      picked.push_back(std::move(p));
    }
    // Without files nothing is picked at all, which leaves the sheet in its opening state for
    // picker-empty.
    if (!picked.empty()) startDetached(raw->addFilePickerResults(std::move(picked), mode), {});
    pickerSceneSettle();
    if (then) then(raw);
    pickerSceneSettle();
    // The sheet as tall as it now wants (an opened options row).
    QWidget* box = raw->parentWidget();
    // The layout still holds the old size hint. It is marked stale here and recomputed at once by
    // activate(), so the last settling paints the sheet at its new height.
    box->updateGeometry();
    box->parentWidget()->layout()->activate();
    pickerSceneSettle();
  };
  shot.window = std::move(window);
  return shot;
}

// Runs during static initialization; the windows are made only when a scene's lambda is called.
const bool kPickerScenes = [] {
  registerScreenScene(QStringLiteral("picker-empty"),
                      [] { return pickerScene({}, AttachmentPickerMode::none); });
  registerScreenScene(QStringLiteral("picker-images"), [] {
    // Covers the worker's branches: lake and dusk have pictures of their own, meadow gets the
    // fallback, and the HEIC file has no thumbnail.
    return pickerScene({{"lake.jpg", 2'456'112},
                        {"dusk.png", 845'310},
                        {"IMG_0042.heic", 3'902'771},
                        {"meadow.webp", 512'000}},
                       AttachmentPickerMode::images);
  });
  registerScreenScene(QStringLiteral("picker-files"), [] {
    // The sizes run from 1,280 bytes up to 157,286,400, which is exactly 150 * 1024 * 1024, so
    // small and large units both appear.
    return pickerScene({{"Planting schedule for the spring season 2026.pdf", 182'044},
                        {"members.csv", 4'210},
                        {"seed-catalogue.zip", 12'840'112},
                        {"birdsong.mp3", 5'230'001},
                        {"notes.md", 1'280},
                        {"greenhouse-timelapse.mov", 157'286'400}},
                       AttachmentPickerMode::files);
  });
  // Closing with files already picked is what brings up the discard question, so the scene needs
  // the files to be in first.
  registerScreenScene(QStringLiteral("picker-discard"), [] {
    return pickerScene({{"lake.jpg", 2'456'112}, {"dusk.png", 845'310}},
                       AttachmentPickerMode::images,
                       [](AttachmentPickerSheetW* sheet) { sheet->handleClose(); });
  });
  registerScreenScene(QStringLiteral("picker-options"), [] {
    return pickerScene({{"lake.jpg", 2'456'112}, {"IMG_0042.heic", 3'902'771}},
                       AttachmentPickerMode::images, [](AttachmentPickerSheetW* sheet) {
                         // Calls the option callbacks directly, as a click in the card would, and
                         // opens the card last so that it shows the changed choices.
                         sheet->optionsCard()->options().onStripMetadataChanged(true);
                         sheet->optionsCard()->options().onImageExportModeChanged(
                             MediaImageExportMode::originalOnly);
                         sheet->optionsCard()->setExpanded(true);
                       });
  });
  return true;
}();

}  // namespace
