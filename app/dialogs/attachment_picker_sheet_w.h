// The attachment picker sheet of a chat column: up to 10 files (100 MiB in all) of one kind,
// images or other files, picked through the platform's file picker, prepared by the worker as
// they are added (one prepared package per sheet, its thumbnails shown on the tiles), an
// optional message and the image export options; Send hands everything to the column.
//
// The package is given up exactly once and never after Send: by the second tap of Cancel, or when
// the sheet goes away for any other reason. Every step that goes on after a wait first checks
// that the sheet still lives.
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/bloc/attachment_export_options.h"
#include "app/proc/proc_main_results.h"
#include "core/bloc/channel_state_ui.h"
#include "vessa/value.h"

class AnimationController;
class AttachmentPickerHeader;
class ElidedPickerLabel;
class ImageExportOptionsCardW;
class KitButton;
class QGridLayout;
class QLabel;
class QPlainTextEdit;
class QProgressBar;

// One picked file.
struct SelectedAttachment {
  QString path;  // identifies the file inside the sheet
  QString name;
  int64_t size = 0;
  std::optional<QString> mimeType;  // for names with an image extension

  static SelectedAttachment make(const QString& path, const QString& name, int64_t size);
  // "1023 B", "1.3 KB", "1.0 MB": one decimal, a tie rounded up, in integer arithmetic.
  static QString formatSize(int64_t bytes);
  QString sizeDisplay() const { return formatSize(size); }
};

// What the platform picker gave for one file.
struct PickedFile {
  std::optional<QString> path;
  QString name;
  int64_t size = 0;
};

enum class AttachmentPickerMode { none, images, files };
enum class AttachmentPickerIntent { none, images, files };

struct PreparedPreviewState {
  std::optional<std::string> thumbCuid;
  bool isLoading = false;
};

// What the sheet asks of the background worker (all with the chat space's dbid). `procMain` goes
// through the application's worker client; the screens program gives canned answers.
struct AttachmentPickerWorker {
  std::function<QCoro::Task<ProcPreparedAttachments>(
      int64_t channel, std::string package, std::vector<std::string> files, int64_t mode,
      int64_t resize, std::vector<std::string> names, bool strip)>
      prepare;
  // None on success, else the error text.
  std::function<QCoro::Task<std::optional<std::string>>(int64_t channel, std::string package,
                                                        std::string item)>
      removeItem;
  std::function<QCoro::Task<std::optional<std::string>>(int64_t channel, std::string package)>
      disposePackage;
  std::function<QCoro::Task<std::optional<vessa::Bytes>>(int64_t channel, std::string thumb)>
      loadThumbnail;

  static AttachmentPickerWorker procMain();
};

class AttachmentPickerSheetW final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxFiles = 10;
  static constexpr int64_t kMaxTotalBytes = 104'857'600;
  static constexpr int kMaxWidth = 400;
  static constexpr int kEmptyGridHeight = 150;
  static inline const QString kImageFilter =
      QStringLiteral("Images (*.jpg *.jpeg *.png *.gif *.webp *.bmp *.tif *.tiff *.heic *.heif)");

  using OnSend =
      std::function<void(std::vector<std::string> paths, std::vector<std::string> names,
                         std::optional<std::string> text, AttachmentExportOptions options,
                         std::optional<std::string> preparedPackageId)>;

  AttachmentPickerSheetW(std::shared_ptr<ChannelStateUI> channel, OnSend onSend,
                         std::function<void()> onClose,
                         std::function<void(bool)> onHasSelectionChanged, QWidget* parent = nullptr,
                         AttachmentPickerWorker worker = AttachmentPickerWorker::procMain());
  ~AttachmentPickerSheetW() override;

  // ---- state ----
  const std::vector<SelectedAttachment>& selectedFiles() const { return selectedFiles_; }
  const std::set<QString>& thumbErrorPaths() const { return thumbErrorPaths_; }
  const std::map<QString, PreparedPreviewState>& previewStates() const { return previewStates_; }
  const std::optional<std::string>& preparedPackageId() const { return preparedPackageId_; }
  bool packageDisposed() const { return packageDisposed_; }
  bool sent() const { return sent_; }
  bool isPreparing() const { return isPreparing_; }
  bool isPicking() const { return isPicking_; }
  AttachmentPickerIntent pickerIntent() const { return pickerIntent_; }
  bool confirmingDiscard() const { return confirmingDiscard_; }
  AttachmentPickerMode pickerMode() const { return pickerMode_; }
  MediaImageExportMode imageExportMode() const { return imageExportMode_; }
  bool stripMetadata() const { return stripMetadata_; }
  MediaImageResizeOption imageResizeOption() const { return imageResizeOption_; }

  int64_t totalSize() const;
  QString totalSizeDisplay() const { return SelectedAttachment::formatSize(totalSize()); }
  bool canAddMore() const;
  bool canAddImages() const;
  bool canAddFiles() const;
  bool allFilesValid() const;
  bool canSend() const;
  bool hasSelectedImages() const;
  bool hasSelectedHeicHeif() const;

  // ---- operations ----
  QCoro::Task<void> pickDocumentFiles();
  QCoro::Task<void> pickImages();
  QCoro::Task<void> addFilePickerResults(std::vector<PickedFile> files, AttachmentPickerMode mode);
  void removeFile(int index);
  void handleSend();
  void handleClose();
  void showThumbnailErrorInfo(int index);
  // The dialog's format label of a file: its extension (else its whole name) in upper case; the
  // media type when that is empty; else "unknown".
  static QString thumbnailFormatLabel(const SelectedAttachment& file);

  // ---- the view (tests find parts by these) ----
  QString headerText() const;
  QString sendLabel() const;
  QWidget* tileFor(const QString& path) const;
  ImageExportOptionsCardW* optionsCard() const { return optionsCard_; }
  QPlainTextEdit* messageField() const { return messageField_; }
  // As tall as everything it holds at `width`; the sheet's container caps it.
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 private:
  QCoro::Task<void> pick(AttachmentPickerIntent intent);
  QCoro::Task<void> prepareAddedFiles(std::vector<SelectedAttachment> added);
  void ensurePreparedPackageId();
  void removePreparedForFile(const QString& path);
  void disposePreparedPackageIfNeeded();
  void notifyHasSelectionChanged();
  void loadPreparedThumb(const QString& path, const std::string& thumbCuid);
  QCoro::Task<void> runThumbLoad(QString path, std::string thumbCuid);
  void addThumbErrorAfterFrame(const QString& path);
  void setConfirmingDiscard(bool on);

  void buildView();
  void rebuild();
  void rebuildGrid();
  QWidget* buildTile(int index);
  QWidget* buildImagePreview(const SelectedAttachment& file, QWidget* parent);
  void updateProgressBar();

  struct ThumbLoad {
    bool done = false;
    std::optional<vessa::Bytes> bytes;
  };

  std::shared_ptr<ChannelStateUI> channel_;
  OnSend onSend_;
  std::function<void()> onClose_;
  std::function<void(bool)> onHasSelectionChanged_;
  AttachmentPickerWorker worker_;

  std::vector<SelectedAttachment> selectedFiles_;
  std::set<QString> thumbErrorPaths_;
  std::map<QString, PreparedPreviewState> previewStates_;
  std::map<QString, std::shared_ptr<ThumbLoad>> thumbFutures_;
  std::map<QString, QByteArray> thumbBytes_;
  std::optional<std::string> preparedPackageId_;
  bool packageDisposed_ = false;
  bool sent_ = false;
  bool isPreparing_ = false;
  bool isPicking_ = false;
  AttachmentPickerIntent pickerIntent_ = AttachmentPickerIntent::none;
  bool confirmingDiscard_ = false;
  AttachmentPickerMode pickerMode_ = AttachmentPickerMode::none;
  MediaImageExportMode imageExportMode_ = MediaImageExportMode::compatibleJpgOnly;
  bool stripMetadata_ = false;
  MediaImageResizeOption imageResizeOption_ = MediaImageResizeOption::original;

  // The view.
  AttachmentPickerHeader* header_ = nullptr;
  AnimationController* headerFade_ = nullptr;
  QWidget* body_ = nullptr;
  ElidedPickerLabel* channelLine_ = nullptr;
  QWidget* gridHost_ = nullptr;
  QGridLayout* grid_ = nullptr;
  QWidget* emptyGrid_ = nullptr;
  std::vector<QPointer<QWidget>> tiles_;
  QProgressBar* progress_ = nullptr;
  QLabel* countLabel_ = nullptr;
  QLabel* sizeLabel_ = nullptr;
  KitButton* addImages_ = nullptr;
  KitButton* addFiles_ = nullptr;
  QWidget* optionsHost_ = nullptr;
  ImageExportOptionsCardW* optionsCard_ = nullptr;
  QPlainTextEdit* messageField_ = nullptr;
  KitButton* cancel_ = nullptr;
  KitButton* confirmCancel_ = nullptr;  // "Are you sure?"
  KitButton* send_ = nullptr;
};
