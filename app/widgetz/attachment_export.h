// Handing attachments out: the size text, the export popup for one attachment (Share, Save,
// Cancel), the operations on a decrypted temporary copy (save, share, delete) and the bulk export
// sheet of one message.
//
// Every save name goes through Pathz (one safe file name, a new file never written through a
// link); a copy is handed to the process-wide TempCopyCleaner, which deletes it after the share
// or at once, whatever happens to the view that made it.
#pragma once

#include <QCoro/QCoroTask>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/bloc/attachment_export_options.h"
#include "app/dialogs/attachment_export_result.h"
#include "core/data/records/attachment_meta.h"

class QCheckBox;
class QLabel;
class QPushButton;

// "0 B" for 0 or less; below 1024 "<n> B"; from 1048576 "<x.y> MB"; otherwise "<x.y> KB".
QString formatBytes(int64_t bytes);
// The display name: `displayTitle`, else `originalName`.
QString attachmentDisplayName(const AttachmentMeta& meta);
// A plain-text label in the attachment views' style (pixel size, weight, colour).
QLabel* attachmentLabel(const QString& text, QWidget* parent, QColor color, int px = 13,
                        int weight = 400);
// A sign for the attachment's kind (image, film, music note, document with lines, plain file).
QString attachmentKindSign(AttachmentKind kind);

// The export popup's content: the attachment and the three choices.
class AttachmentExportContent final : public QWidget {
  Q_OBJECT
 public:
  AttachmentExportContent(const AttachmentMeta& meta,
                          std::function<void(AttachmentExportResult)> onResult,
                          QWidget* parent = nullptr);
};

// The popup card around it: at most 360 wide, or 90 % of the window when that is less.
class ChatColumnOverlayAttachmentExport final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMaxWidth = 360;
  ChatColumnOverlayAttachmentExport(const AttachmentMeta& meta,
                                    std::function<void(AttachmentExportResult)> onResult,
                                    QWidget* parent = nullptr);
  QSize sizeHint() const override;
};

// The operations on a temporary copy. `logPrefix` names the view ("[THUMB-W]", "[FILE-ROW]").
// They never throw; failures are logged and shown as error alerts, and a failed save or share
// deletes the copy.
struct AttachmentCopyOps {
  // Asks for a folder (else a file name) and copies there; the copy is deleted in every case.
  static void save(QWidget* parent, const QString& copy, const AttachmentMeta& meta,
                   const char* logPrefix);
  // The share sheet, then the copy's deletion 60 s later.
  static void share(QWidget* parent, const QString& copy, const AttachmentMeta& meta,
                    const char* logPrefix);
  static void discard(const QString& copy);
  // By the action: share, save or discard.
  static void carryOut(QWidget* parent, AttachmentExportAction action, const QString& copy,
                       const AttachmentMeta& meta, const char* logPrefix);
};

enum class AttachmentBulkExportAction { share, saveTo, cancel };

// Choosing several files of one message for Save or Share.
class AttachmentBulkExportSheetW final : public QWidget {
  Q_OBJECT
 public:
  using Action =
      std::function<QCoro::Task<void>(AttachmentBulkExportAction, std::vector<AttachmentMeta>,
                                      std::optional<AttachmentExportOptions>)>;
  AttachmentBulkExportSheetW(std::vector<AttachmentMeta> attachments, int64_t channelDbid,
                             bool busy, Action onAction, QWidget* parent = nullptr);

  const std::set<std::string>& selectedFileCuids() const { return selected_; }
  std::vector<AttachmentMeta> selection() const;
  bool hasHeicHeif() const;
  bool canExport() const { return !busy_ && !selection().empty(); }
  void setBusy(bool busy);
  void toggle(const std::string& fileCuid);
  void report(AttachmentBulkExportAction action);
  AttachmentExportOptions options;
  bool optionsOpen = false;

 private:
  void rebuild();
  void loadThumbIfNeeded(const AttachmentMeta& meta);

  std::vector<AttachmentMeta> attachments_;
  int64_t channelDbid_;
  bool busy_;
  Action onAction_;
  std::set<std::string> selected_;
  std::set<std::string> thumbsInFlight_;
  std::map<std::string, std::optional<QByteArray>> thumbs_;
  QWidget* body_ = nullptr;
};
