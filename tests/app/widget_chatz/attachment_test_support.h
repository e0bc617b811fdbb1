// The attachment views over the fake background port on virtual time: records and messages,
// answering the worker's attachment requests (a copy answer writes a real file into the data
// folder's "tmp", as the worker does), image bytes, a file picker that tells a folder from a file
// name, and a share sheet and opener that record what they were given.
#pragma once

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtGui/QImage>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/bloc/connection_state_ui.h"
#include "app/ui_utilz/platform_services.h"
#include "app/ui_utilz/temp_copy_cleaner.h"
#include "app/widgetz/attachment_thumbnail_cache.h"
#include "core/bloc/msg_data_ui.h"
#include "core/data/records/attachment_meta.h"
#include "core/data/records/msg_data_attachments.h"
#include "tests/app/bloc/app_state_fixture.h"

namespace attach_test {

inline AttachmentMeta meta(std::string id, std::string name, std::string mime, int64_t size,
                           AttachmentStatus status = AttachmentStatus::complete,
                           std::optional<std::string> thumb = std::nullopt) {
  AttachmentMetaOptions o;
  o.status = status;
  o.thumbCuid = std::move(thumb);
  return AttachmentMeta(std::move(id), std::move(name), std::move(mime), size, o);
}

// `count` complete JPEG images "i<n>" with thumbnails "t<n>".
inline std::vector<AttachmentMeta> images(int count,
                                          AttachmentStatus status = AttachmentStatus::complete) {
  std::vector<AttachmentMeta> out;
  for (int i = 0; i < count; ++i)
    out.push_back(meta("i" + std::to_string(i), "p" + std::to_string(i) + ".jpg", "image/jpeg",
                       1000 + i, status, "t" + std::to_string(i)));
  return out;
}

inline QByteArray pngBytes(int w = 40, int h = 30, QColor c = Qt::red) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(c);
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return out;
}

// The header of an ELF executable (type 2 at offset 16) and some padding.
inline QByteArray elfBytes() {
  QByteArray elf("\x7f" "ELF\x02\x01\x01", 7);
  elf += QByteArray(9, '\0');
  elf += QByteArray("\x02\x00\x3e\x00", 4);
  elf += QByteArray(200, '\0');
  return elf;
}

inline vessa::Bytes toBytes(const QByteArray& b) { return vessa::Bytes(b.begin(), b.end()); }

class FolderPicker final : public FilePickerService {
 public:
  std::optional<QString> folder, saveName;
  std::vector<QString> asked;
  // Runs while a folder or file-name dialog is open (its own event loop), with its title.
  std::function<void(const QString& title)> duringDialog;
  QStringList pickFiles(QWidget*, const QString& t, const QString& = {}) override {
    asked.push_back(t);
    return {};
  }
  std::optional<QString> pickFile(QWidget*, const QString& t, const QString& = {}) override {
    asked.push_back(t);
    return std::nullopt;
  }
  std::optional<QString> pickFolder(QWidget*, const QString& t) override {
    asked.push_back(t);
    if (duringDialog) duringDialog(t);
    return folder;
  }
  std::optional<QString> saveFileName(QWidget*, const QString& t, const QString&) override {
    asked.push_back(t);
    if (duringDialog) duringDialog(t);
    return saveName;
  }
};

class RecordingShare final : public ShareSheetService {
 public:
  std::vector<std::pair<QStringList, QString>> shared;
  bool fail = false;
  void shareFiles(const QStringList& paths, const QString& title) override {
    if (fail) throw std::runtime_error("share refused");
    shared.emplace_back(paths, title);
  }
};

class RecordingOpener final : public UrlOpenerService {
 public:
  std::vector<QString> opened;
  bool result = true;
  bool openUrl(const QUrl&) override { return false; }
  bool openFile(const QString& path) override {
    opened.push_back(path);
    return result;
  }
};

class AttachmentFixture : public vornel_test::AppStateFixture {
 public:
  AttachmentFixture() {
    runInit(vornel_test::astSnapshot(vornel_test::astSettingsMap(0, false)));
    channel = state().connectionState.getChannelByDbid(1);
    // With an alias of its own a column does not open the alias card after 200 ms.
    channel->me = std::make_shared<SomebodyStateUI>(channel->me->uuid, std::string("Me"));
    TempCopyCleaner::instance().resetForTests();
    AttachmentThumbnailCache::instance().clear();
    AttachmentPreviewCache::instance().clear();
    auto& ps = PlatformServices::instance();
    saved = {ps.filePicker, ps.shareSheet, ps.urlOpener};
    ps.filePicker = picker;
    ps.shareSheet = share;
    ps.urlOpener = opener;
    QDir().mkpath(tmpDir());
    GlobalUIAlert::alertList.clear();
  }
  ~AttachmentFixture() override {
    vornel_test::pumpEvents();
    TempCopyCleaner::instance().resetForTests();
    AttachmentThumbnailCache::instance().clear();
    AttachmentPreviewCache::instance().clear();
    auto& ps = PlatformServices::instance();
    ps.filePicker = std::get<0>(saved);
    ps.shareSheet = std::get<1>(saved);
    ps.urlOpener = std::get<2>(saved);
  }

  // Moves the clock on in steps, letting the fake worker answer the bridge's checks meanwhile.
  void advance(std::chrono::milliseconds total) {
    for (auto step = std::chrono::milliseconds(500); total.count() > 0; total -= step) {
      clock.advance(std::min(step, total));
      vornel_test::pumpEvents();
    }
  }
  // Whether an alert with this text was raised.
  static bool alerted(const QString& text) {
    for (const QString& line : GlobalUIAlert::alertList)
      if (line.endsWith(QStringLiteral("] ") + text)) return true;
    return false;
  }

  QString tmpDir() const { return AppState::instance().dataDir + QStringLiteral("/tmp"); }
  QStringList tmpFiles() const {
    return QDir(tmpDir()).entryList(QDir::Files | QDir::System | QDir::Hidden);
  }

  MsgDataUIPtr message(int64_t millis, std::string caption = "", bool me = false,
                       std::optional<std::string> transferKey = std::nullopt) {
    MsgDataOptions o;
    o.timestamp = vessa::DateTime{millis * 1000, false};  // microseconds
    o.content2 = std::move(transferKey);
    return std::make_shared<MsgDataUI>(
        MsgData(std::move(caption), MsgType::attachment, me ? "me-c1" : "other", o), me);
  }

  int count(const std::string& cls) {
    vornel_test::pumpEvents();
    return worker().countOf(cls);
  }
  // Answers the last open request of that class.
  void answerMeta(std::optional<MsgDataAttachments> record) {
    const auto id = commandId(lastCommand("LoadAttachmentsMetaCmd"));
    std::optional<vessa::Map> map;
    if (record) map = record->toMap();
    worker().reply(LoadAttachmentsMetaResult(id, true, map));
    vornel_test::pumpEvents();
  }
  void answerThumb(std::optional<QByteArray> bytes) {
    const auto id = commandId(lastCommand("LoadAttachmentThumbnailCmd"));
    std::optional<vessa::Bytes> b;
    if (bytes) b = toBytes(*bytes);
    worker().reply(LoadAttachmentThumbnailResult(id, bytes.has_value(), b));
    vornel_test::pumpEvents();
  }
  void answerFile(std::optional<QByteArray> bytes) {
    const auto id = commandId(lastCommand("LoadAttachmentFileCmd"));
    std::optional<vessa::Bytes> b;
    if (bytes) b = toBytes(*bytes);
    worker().reply(LoadAttachmentFileResult(id, bytes.has_value(), b));
    vornel_test::pumpEvents();
  }
  // Writes the copy as the worker would and answers with its path; none answers no copy.
  QString answerExport(std::optional<QByteArray> content = QByteArray("data")) {
    const auto cmd = lastCommand("ExportAttachmentToTempCmd");
    const auto id = commandId(cmd);
    std::optional<std::string> path;
    if (content) {
      const QString name = QString::number(++copies) + "_" +
                           QString::fromStdString(ExportAttachmentToTempCmd::fromMap(cmd).name);
      QFile f(tmpDir() + "/" + name.section('/', -1));
      EXPECT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(*content);
      path = f.fileName().toStdString();
    }
    worker().reply(ExportAttachmentToTempResult(id, path.has_value(), path));
    vornel_test::pumpEvents();
    return path ? QString::fromStdString(*path) : QString();
  }

  std::shared_ptr<ChannelStateUI> channel;
  std::shared_ptr<FolderPicker> picker = std::make_shared<FolderPicker>();
  std::shared_ptr<RecordingShare> share = std::make_shared<RecordingShare>();
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  std::tuple<std::shared_ptr<FilePickerService>, std::shared_ptr<ShareSheetService>,
             std::shared_ptr<UrlOpenerService>>
      saved;
  int copies = 0;
};

}  // namespace attach_test
