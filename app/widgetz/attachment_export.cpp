/*
 * Lets the user share or save attachments, one at a time or as a selection, and carries the choice
 * out on a temporary copy. The popup for one attachment only reports the chosen action, and
 * AttachmentCopyOps takes a copy with that action and sees to its removal. The bulk sheet keeps
 * the selection, the options and the loaded thumbnails as state and builds its whole body anew
 * from them after a change. Its buttons hand the selection to the owner's coroutine, which runs
 * detached. Thumbnails arrive later and trigger another rebuild, so handlers that may outlive the
 * sheet hold it by QPointer.
 */
#include "app/widgetz/attachment_export.h"

#include <QtCore/QBuffer>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtGui/QImageReader>
#include <QtGui/QPainter>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>
#include <stdexcept>

#include "app/bloc/app_state.h"
#include "app/proc/proc_main.h"
#include "app/theme/theme_factory.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/ui_utilz/platform_services.h"
#include "app/ui_utilz/temp_copy_cleaner.h"
#include "app/widgetz/attachment_thumbnail_cache.h"
#include "app/widgetz/image_export_options_card_w.h"
#include "core/async/detached.h"
#include "core/utilz/attachment_format_utilz.h"
#include "core/utilz/pathz.h"
#include "core/utilz/qlog.h"

namespace {

// "/a/b.png" gives "b.png", and a text without a slash comes back whole.
QString aexLastPart(const QString& path) { return path.section(QLatin1Char('/'), -1); }

// A tappable action tile: sign, title over subtitle, chevron.
class AexTile final : public QWidget {
 public:
  AexTile(const QString& sign, const QString& title, const QString& subtitle,
          std::function<void()> onTap, QWidget* parent)
      : QWidget(parent), onTap_(std::move(onTap)) {
    const ColorScheme& cs = ThemeFactory::current().scheme;
    setCursor(Qt::PointingHandCursor);
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(8, 8, 8, 8);
    h->addWidget(attachmentLabel(sign, this, cs.primary, 20));
    auto* v = new QVBoxLayout;
    v->setSpacing(2);
    v->addWidget(attachmentLabel(title, this, cs.onSurface, 15, 600));
    v->addWidget(attachmentLabel(subtitle, this, cs.outline, 12));
    // The stretch gives the texts the spare width and keeps the chevron at the right edge.
    h->addLayout(v, 1);
    h->addWidget(attachmentLabel(QStringLiteral("\u203A"), this, cs.outline, 20));
  }

 protected:
  void mouseReleaseEvent(QMouseEvent*) override {
    if (onTap_) onTap_();
  }

 private:
  std::function<void()> onTap_;
};

}  // namespace

QLabel* attachmentLabel(const QString& text, QWidget* parent, QColor color, int px, int weight) {
  auto* l = new QLabel(parent);
  // Names come from attachments, so markup in them must show as typed and not be rendered as rich
  // text.
  l->setTextFormat(Qt::PlainText);
  l->setText(text);
  QFont f = l->font();
  f.setPixelSize(px);
  f.setWeight(QFont::Weight(weight));
  l->setFont(f);
  // The colour by palette, not by a style sheet: a label with a sheet of its own gets a style
  // object, a parsed sheet and rule caches, which a list of rows builds by the thousand.
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, color);
  pal.setColor(QPalette::Text, color);
  l->setPalette(pal);
  return l;
}

// Steps at 1024 and 1048576: 1023 gives "1023 B", 1536 gives "1.5 KB" and 1572864 gives "1.5 MB".
// Zero and negative sizes both read "0 B". Megabytes are the largest unit.
QString formatBytes(int64_t bytes) {
  if (bytes <= 0) return QStringLiteral("0 B");
  if (bytes >= 1048576) return QString::number(double(bytes) / 1048576.0, 'f', 1) + " MB";
  if (bytes < 1024) return QString::number(bytes) + " B";
  return QString::number(double(bytes) / 1024.0, 'f', 1) + " KB";
}

// For display only: saving and sharing use the original name, whatever title is shown here.
QString attachmentDisplayName(const AttachmentMeta& meta) {
  return QString::fromStdString(meta.displayTitle.value_or(meta.originalName));
}

QString attachmentKindSign(AttachmentKind kind) {
  switch (kind) {
    case AttachmentKind::image:
      return QStringLiteral("\U0001F5BC\uFE0F");
    case AttachmentKind::video:
      return QStringLiteral("\U0001F3AC");
    case AttachmentKind::audio:
      return QStringLiteral("\U0001F3B5");
    case AttachmentKind::text:
      return QStringLiteral("\U0001F4DD");
    case AttachmentKind::document:
      // Leaves the switch for the shared return below, which also answers for a value outside the
      // enum. With no default label, the compiler can warn when a new kind is not handled.
      break;
  }
  return QStringLiteral("\U0001F4C4");
}

// ---- the popup ----

AttachmentExportContent::AttachmentExportContent(
    const AttachmentMeta& meta, std::function<void(AttachmentExportResult)> onResult,
    QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("attachment-export"));
  const ColorScheme& cs = ThemeFactory::current().scheme;
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(20, 16, 20, 12);
  col->setSpacing(6);
  auto* head = new QHBoxLayout;
  head->addWidget(attachmentLabel(attachmentKindSign(meta.kind()), this, cs.primary, 22));
  auto* name = attachmentLabel(attachmentDisplayName(meta), this, cs.onSurface, 16, 600);
  name->setObjectName(QStringLiteral("export-name"));
  name->setWordWrap(true);
  head->addWidget(name, 1);
  col->addLayout(head);
  col->addWidget(attachmentLabel(formatBytes(meta.sizeBytes), this, cs.outline, 13));
  // One callback serves three controls. The shared pointer lets their handlers use the same
  // function object instead of a copy each.
  auto report = std::make_shared<std::function<void(AttachmentExportResult)>>(std::move(onResult));
  // Builds the handler for one action. An empty callback makes the controls do nothing, and the
  // popup does not close itself: that is left to the receiver.
  const auto answer = [report](AttachmentExportAction a) {
    return [report, a] {
      if (*report) (*report)(AttachmentExportResult{a});
    };
  };
  auto* share = new AexTile(QStringLiteral("\u21EA"), QStringLiteral("Share"),
                            QStringLiteral("Share to people and apps"),
                            answer(AttachmentExportAction::share), this);
  share->setObjectName(QStringLiteral("export-share"));
  col->addWidget(share);
  auto* save = new AexTile(QStringLiteral("\U0001F4BE"), QStringLiteral("Save"),
                           QStringLiteral("Choose a save location"),
                           answer(AttachmentExportAction::saveTo), this);
  save->setObjectName(QStringLiteral("export-save"));
  col->addWidget(save);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("export-cancel"));
  cancel->setFlat(true);
  connect(cancel, &QPushButton::clicked, this, answer(AttachmentExportAction::cancel));
  row->addWidget(cancel);
  col->addLayout(row);
}

ChatColumnOverlayAttachmentExport::ChatColumnOverlayAttachmentExport(
    const AttachmentMeta& meta, std::function<void(AttachmentExportResult)> onResult,
    QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("overlay-attachment-export"));
  // A plain QWidget subclass does not paint a style sheet background without this attribute. The
  // sheet selects by object name, so the border and background do not spread to the child widgets.
  setAttribute(Qt::WA_StyledBackground, true);
  setStyleSheet(QStringLiteral("#overlay-attachment-export { background: %1; border-radius: 16px; "
                               "border: 1px solid %2; }")
                    .arg(ThemeFactory::current().scheme.surface.name(),
                         ThemeFactory::current().scheme.outlineVariant.name()));
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(new AttachmentExportContent(meta, std::move(onResult), this));
}

// The width ends up as the smaller of kMaxWidth and 90 % of the window, but at least 260. A window
// 200 wide allows 180, so 260 is returned. The height stays what the layout asks for.
QSize ChatColumnOverlayAttachmentExport::sizeHint() const {
  QSize s = QWidget::sizeHint();
  int limit = kMaxWidth;
  // As a top-level widget this would be its own window, and its hint would then depend on its
  // current size.
  if (const QWidget* w = window(); w && w != this) limit = std::min(limit, int(w->width() * 0.9));
  s.setWidth(std::max(260, std::min(limit, std::max(s.width(), kMaxWidth))));
  return s;
}

// ---- operations on a copy ----

void AttachmentCopyOps::discard(const QString& copy) {
  // An empty path means there is no copy to remove.
  if (!copy.isEmpty()) TempCopyCleaner::instance().deleteNow(copy);
}

// Takes over `copy`: it is discarded after success, after a failure and when the user backs out.
// The folder picker comes first, and a save dialog follows if it yields no folder.
void AttachmentCopyOps::save(QWidget* parent, const QString& copy, const AttachmentMeta& meta,
                             const char* logPrefix) {
  const QString name = QString::fromStdString(meta.originalName);
  const QPointer<QWidget> view(parent);
  try {
    auto picker = PlatformServices::instance().filePicker;
    // Thrown so that a missing picker takes the same way out as a failed write: log, alert,
    // discard.
    if (!picker) throw std::runtime_error("no file picker");
    QString dest;
    if (const auto folder = picker->pickFolder(parent, QStringLiteral("Save"))) {
      // The path returned, not the name asked for, goes into the message to the user.
      dest = Pathz::saveCopyInto(copy, *folder, name);
    } else {
      // The folder dialog ran its own event loop, in which the view may have gone: no second
      // dialog over a parent that no longer lives.
      if (parent && !view) {
        // Returns past the discard at the end, so it has to drop the copy itself. A parent that
        // was null from the start does not count as gone and still gets the second dialog.
        discard(copy);
        return;
      }
      const auto chosen =
          picker->saveFileName(view, QStringLiteral("Save ") + name, Pathz::safeFileName(name));
      if (!chosen) {
        // Cancelling is no failure: the copy goes and no alert is shown.
        discard(copy);
        return;
      }
      // The user confirmed this path (the dialog asked before replacing a file).
      Pathz::copyToNewFile(copy, *chosen, true);
      dest = *chosen;
    }
    GlobalUIAlert::showInfo(QStringLiteral("Saved to ") + aexLastPart(dest));
  } catch (const std::exception& e) {
    Qlog::log().error(std::string(logPrefix) + " Save failed: " + e.what());
    GlobalUIAlert::showError(QStringLiteral("Save failed"));
  }
  discard(copy);
}

void AttachmentCopyOps::share(QWidget* parent, const QString& copy, const AttachmentMeta& meta,
                              const char* logPrefix) {
  (void)parent;
  try {
    auto sheet = PlatformServices::instance().shareSheet;
    if (!sheet) throw std::runtime_error("no share sheet");
    sheet->shareFiles({copy}, QString::fromStdString(meta.originalName));
    // Deletion is put off here, because the file may still be read after the sheet has been handed
    // its path. In the failure branch nobody is expected to need it, so it goes at once.
    TempCopyCleaner::instance().scheduleDelete(copy);
  } catch (const std::exception& e) {
    Qlog::log().error(std::string(logPrefix) + " Share failed: " + e.what());
    GlobalUIAlert::showError(QStringLiteral("Share failed"));
    discard(copy);
  }
}

// Every action disposes of the copy, so the caller gives it up with this call and must not use the
// path afterwards.
void AttachmentCopyOps::carryOut(QWidget* parent, AttachmentExportAction action,
                                 const QString& copy, const AttachmentMeta& meta,
                                 const char* logPrefix) {
  switch (action) {
    case AttachmentExportAction::share:
      share(parent, copy, meta, logPrefix);
      return;
    case AttachmentExportAction::saveTo:
      save(parent, copy, meta, logPrefix);
      return;
    case AttachmentExportAction::cancel:
      discard(copy);
      return;
  }
}

// ---- the bulk sheet ----

AttachmentBulkExportSheetW::AttachmentBulkExportSheetW(std::vector<AttachmentMeta> attachments,
                                                       int64_t channelDbid, bool busy,
                                                       Action onAction, QWidget* parent)
    : QWidget(parent),
      attachments_(std::move(attachments)),
      channelDbid_(channelDbid),
      busy_(busy),
      onAction_(std::move(onAction)) {
  setObjectName(QStringLiteral("bulk-export-sheet"));
  // The sheet starts from the stored settings and then works on its own `options`.
  const MediaExportSettings start = loadMediaExportSettings();
  options.imageExportMode = start.imageExportMode;
  options.imageResizeOption = start.imageResizeOption;
  options.stripMetadata = start.stripMetadata;
  // Finished attachments all start out selected. The others are listed but cannot be picked.
  for (const AttachmentMeta& m : attachments_)
    if (m.status == AttachmentStatus::complete) selected_.insert(m.fileCuid);
  // The layout must exist before rebuild(), which adds the body to it.
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(16, 16, 16, 16);
  rebuild();
}

// Keeps the order of the list given to the sheet, not that of the set of ids.
std::vector<AttachmentMeta> AttachmentBulkExportSheetW::selection() const {
  std::vector<AttachmentMeta> out;
  for (const AttachmentMeta& m : attachments_)
    if (m.status == AttachmentStatus::complete && selected_.count(m.fileCuid)) out.push_back(m);
  return out;
}

// Looks at the selection, not the whole list: unticking the last HEIC or HEIF image turns the
// options off.
bool AttachmentBulkExportSheetW::hasHeicHeif() const {
  for (const AttachmentMeta& m : selection())
    if (AttachmentFormatUtilz::isHeicHeifAttachment(m)) return true;
  return false;
}

void AttachmentBulkExportSheetW::setBusy(bool busy) {
  busy_ = busy;
  rebuild();
}

// Has no effect while busy, for an unknown id or for an attachment that is not complete.
void AttachmentBulkExportSheetW::toggle(const std::string& fileCuid) {
  if (busy_) return;
  for (const AttachmentMeta& m : attachments_) {
    if (m.fileCuid != fileCuid || m.status != AttachmentStatus::complete) continue;
    // erase() returns 0 when the id was not selected, and then it is inserted. One call thus flips
    // the state either way.
    if (!selected_.erase(fileCuid)) selected_.insert(fileCuid);
    rebuild();
    return;
  }
}

// Checks the state again and does not rely on the buttons being disabled. Cancel is refused while
// busy and passes neither attachments nor options.
void AttachmentBulkExportSheetW::report(AttachmentBulkExportAction action) {
  if (!onAction_) return;
  if (action == AttachmentBulkExportAction::cancel) {
    if (busy_) return;
    startDetached(onAction_(action, {}, std::nullopt),
                  [](const std::string& e) { Qlog::log().error("[BULK-EXPORT] " + e); });
    return;
  }
  if (!canExport()) return;
  // Stays empty when no HEIC or HEIF image is selected, so the receiver can tell "not applicable"
  // from a chosen setting.
  std::optional<AttachmentExportOptions> opts;
  if (hasHeicHeif()) opts = options;
  startDetached(onAction_(action, selection(), opts),
                [](const std::string& e) { Qlog::log().error("[BULK-EXPORT] " + e); });
}

// Called for image rows on each rebuild, so it must be cheap to repeat. An attachment without a
// thumbnail id, one already answered and one still loading are all passed over.
void AttachmentBulkExportSheetW::loadThumbIfNeeded(const AttachmentMeta& meta) {
  if (!meta.thumbCuid || thumbs_.count(meta.fileCuid) || thumbsInFlight_.count(meta.fileCuid))
    return;
  ProcMain* proc = AppState::instance().getProcInitSafe();
  // Nothing has been marked yet, so a later rebuild can try again.
  if (!proc) return;
  thumbsInFlight_.insert(meta.fileCuid);
  QPointer<AttachmentBulkExportSheetW> self(this);
  // Copies, because `meta` belongs to the sheet's list and the load may outlast the sheet.
  const std::string file = meta.fileCuid, thumb = *meta.thumbCuid;
  const int64_t dbid = channelDbid_;
  // The lambda captures nothing and takes its values as parameters. A coroutine keeps its
  // parameters in its own frame, whereas captures would die with the temporary lambda at the first
  // suspension.
  startDetached(
      [](QPointer<AttachmentBulkExportSheetW> self, ProcMain* proc, int64_t dbid, std::string file,
         std::string thumb) -> QCoro::Task<void> {
        std::optional<vessa::Bytes> bytes;
        try {
          bytes = co_await proc->loadAttachmentThumbnail(dbid, thumb);
        } catch (const std::exception&) {
          // A failed load is not recorded in `thumbs_`, so the next rebuild asks again. No rebuild
          // is started from here, which would turn a lasting failure into a loop.
          if (self) self->thumbsInFlight_.erase(file);
          co_return;
        }
        // The sheet may have been destroyed during the wait.
        if (!self) co_return;
        std::optional<QByteArray> got;
        if (bytes) {
          got = QByteArray(reinterpret_cast<const char*>(bytes->data()), qsizetype(bytes->size()));
          AttachmentThumbnailCache::instance().put(dbid, thumb, *got);
        }
        // An empty answer is stored too. It marks the thumbnail as absent and keeps the rebuild
        // below from asking for it again.
        self->thumbs_[file] = got;
        self->thumbsInFlight_.erase(file);
        self->rebuild();
      }(self, proc, dbid, file, thumb),
      {});
}

// Replaces the whole body with one made from the current state. What must survive, such as the
// selection or the open options, therefore has to live in the sheet and not in a child widget.
void AttachmentBulkExportSheetW::rebuild() {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  if (body_) {
    body_->hide();
    body_->setParent(nullptr);
    // Deferred, because the call may come from a click on a button inside this body, which must
    // outlive its own signal.
    body_->deleteLater();
  }
  body_ = new QWidget(this);
  layout()->addWidget(body_);
  auto* col = new QVBoxLayout(body_);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  auto* title = attachmentLabel(QStringLiteral("Export Attachments"), body_, cs.onSurface, 18, 700);
  title->setAlignment(Qt::AlignHCenter);
  col->addWidget(title);

  // Made without a parent: the scroll area takes ownership in setWidget() further down.
  auto* list = new QWidget;
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(6);
  for (const AttachmentMeta& m : attachments_) {
    const bool complete = m.status == AttachmentStatus::complete;
    const QColor ink = complete ? cs.onSurface : cs.outline;
    auto* row = new QWidget(list);
    row->setObjectName(QStringLiteral("bulk-row"));
    row->setAttribute(Qt::WA_StyledBackground, true);
    row->setStyleSheet(QStringLiteral("#bulk-row { background: %1; border-radius: 10px; }")
                           .arg(cs.surfaceContainerHigh.name()));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(8, 6, 8, 6);
    auto* pic = new QLabel(row);
    pic->setFixedSize(34, 34);
    pic->setAlignment(Qt::AlignCenter);
    // Looks in the sheet's own results first, then in the shared cache, and only then starts a
    // load. Until that load answers, the row shows a sign in place of the picture.
    std::optional<QByteArray> thumb;
    if (m.isImage()) {
      if (auto it = thumbs_.find(m.fileCuid); it != thumbs_.end()) thumb = it->second;
      if (!thumb && m.thumbCuid)
        thumb = AttachmentThumbnailCache::instance().find(channelDbid_, *m.thumbCuid);
      if (!thumb && complete) loadThumbIfNeeded(m);
    }
    QImage image;
    if (thumb) {
      QBuffer buffer(&*thumb);
      QImageReader reader(&buffer);
      const qreal dpr = devicePixelRatioF();
      reader.setScaledSize(QSize(int(34 * dpr), int(34 * dpr)));
      image = reader.read();
    }
    // Bytes that cannot be decoded give a null image, and the row then falls back to text as if
    // there were no thumbnail.
    if (!image.isNull()) {
      pic->setPixmap(QPixmap::fromImage(image).scaled(34, 34, Qt::KeepAspectRatioByExpanding));
    } else if (m.isImage() &&
               AttachmentFormatUtilz::isHeicHeifMime(QString::fromStdString(m.mimeType)) &&
               m.fileExtension()) {
      // A HEIC or HEIF image without a picture shows its extension, which says more than the
      // general image sign.
      pic->setText(QString::fromStdString(*m.fileExtension()));
      pic->setStyleSheet(
          QStringLiteral("font-size: 9px; font-weight: bold; color: %1;").arg(cs.primary.name()));
    } else {
      pic->setText(attachmentKindSign(m.kind()));
      pic->setStyleSheet(QStringLiteral("font-size: 18px; color: %1;")
                             .arg((complete ? cs.primary : cs.outline).name()));
    }
    h->addWidget(pic);
    auto* texts = new QVBoxLayout;
    auto* name = attachmentLabel(QString(), row, ink, 14, 600);
    // Measured with the label's own font, already set by attachmentLabel(). The limit of 220
    // pixels keeps a long name from widening the row.
    name->setText(name->fontMetrics().elidedText(attachmentDisplayName(m), Qt::ElideRight, 220));
    texts->addWidget(name);
    QString sub;
    if (complete) {
      // A finished document of 1536 bytes reads "1.5 KB", two spaces and its extension. Images
      // show the size alone, and unfinished attachments show their status instead.
      sub = formatBytes(m.sizeBytes);
      if (!m.isImage() && m.fileExtension())
        sub += "  " + QString::fromStdString(*m.fileExtension());
    } else {
      // Passes the length along with the pointer, so the name needs no terminating zero.
      sub = QString::fromLatin1(attachmentStatusName(m.status).data(),
                                qsizetype(attachmentStatusName(m.status).size()));
    }
    auto* subLabel = attachmentLabel(sub, row, cs.outline, 12);
    subLabel->setObjectName(QStringLiteral("bulk-row-sub"));
    texts->addWidget(subLabel);
    h->addLayout(texts, 1);
    auto* box = new QCheckBox(row);
    box->setObjectName(QStringLiteral("bulk-check"));
    box->setChecked(complete && selected_.count(m.fileCuid));
    box->setEnabled(complete && !busy_);
    // The handler runs long after this loop, so it keeps its own copy of the id.
    const std::string id = m.fileCuid;
    QPointer<AttachmentBulkExportSheetW> self(this);
    // toggle() rebuilds the body and so replaces this very box. Queuing the call lets the box
    // finish handling its click first. The sheet is checked again when the queued call runs, since
    // it may be gone by then.
    connect(box, &QCheckBox::clicked, this, [self, id] {
      if (self)
        QMetaObject::invokeMethod(
            self,
            [self, id] {
              if (self) self->toggle(id);
            },
            Qt::QueuedConnection);
    });
    h->addWidget(box);
    rows->addWidget(row);
  }
  // Keeps a short list of rows at the top instead of spreading them over the height.
  rows->addStretch(1);
  auto* scroll = new QScrollArea(body_);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setWidget(list);
  // Worked out once, so that the list height, the options card and the options button agree. A
  // list 500 high gets a minimum of 320, or 80 with the card open; one 60 high keeps 60 in both
  // cases.
  const bool heic = hasHeicHeif();
  // The sheet keeps the height it opened with: an open options card takes its room from the list,
  // which scrolls.
  scroll->setMinimumHeight(std::min(list->sizeHint().height(), optionsOpen && heic ? 80 : 320));
  col->addWidget(scroll, 1);

  QPointer<AttachmentBulkExportSheetW> self(this);
  // Captures by reference, which holds because it is called only within this rebuild. The action
  // is moved into the connection and lives as long as that does. It is called unchecked, so it
  // must not be empty.
  const auto button = [&](const QString& text, const char* name, bool enabled, bool filled,
                          std::function<void()> act, QHBoxLayout* into) {
    auto* b = new QPushButton(text, body_);
    b->setObjectName(QString::fromLatin1(name));
    b->setEnabled(enabled);
    b->setStyleSheet(
        filled ? QStringLiteral("QPushButton { background: %1; color: %2; border: none;"
                                " border-radius: 16px; padding: 8px 14px; }"
                                "QPushButton:disabled { background: %3; }")
                     .arg(cs.primary.name(), cs.onPrimary.name(), cs.outlineVariant.name())
               : QStringLiteral("QPushButton { border: 1px solid %1; border-radius: "
                                "16px; padding: 8px 14px; }")
                     .arg(cs.outline.name()));
    connect(b, &QPushButton::clicked, this, [act = std::move(act)] { act(); });
    // Equal stretch gives the buttons of a row the same share of its width.
    into->addWidget(b, 1);
  };
  // `optionsOpen` is left as it is when the last HEIC or HEIF image is unticked, so the card comes
  // back once one is ticked again.
  if (optionsOpen && heic) {
    // The card is made anew with the body; a change stores the choice and rebuilds.
    MediaExportOptionAccess access;
    // The accessors may be called after the sheet is gone. Reads then give a default value, and
    // writes do nothing.
    access.mode = [self] { return self ? self->options.imageExportMode : MediaImageExportMode{}; };
    access.resize = [self] {
      return self ? self->options.imageResizeOption : MediaImageResizeOption{};
    };
    access.strip = [self] { return self && self->options.stripMetadata; };
    access.setMode = [self](MediaImageExportMode v) {
      if (self) self->options.imageExportMode = v;
    };
    access.setResize = [self](MediaImageResizeOption v) {
      if (self) self->options.imageResizeOption = v;
    };
    access.setStrip = [self](bool v) {
      if (self) self->options.stripMetadata = v;
    };
    access.rebuild = [self] {
      if (self) self->rebuild();
    };
    const MediaExportOptionCallbacks cb = buildMediaExportOptionCallbacks(std::move(access));
    ImageExportOptionsCardW::Options o;
    o.imageExportMode = options.imageExportMode;
    o.stripMetadata = options.stripMetadata;
    o.imageResizeOption = options.imageResizeOption;
    o.onImageExportModeChanged = cb.onImageExportModeChanged;
    o.onStripMetadataChanged = cb.onStripMetadataChanged;
    o.onImageResizeOptionChanged = cb.onImageResizeOptionChanged;
    // The sheet's own Options button opens and closes the card, so the card needs no folding of
    // its own.
    o.collapsible = false;
    o.showHeicExportMode = true;
    col->addWidget(new ImageExportOptionsCardW(std::move(o), body_));
  }
  auto* r1 = new QHBoxLayout;
  // Disabled while busy, in line with report(), which ignores a cancel then.
  button(
      QStringLiteral("Cancel"), "bulk-cancel", !busy_, false,
      [self] {
        if (self) self->report(AttachmentBulkExportAction::cancel);
      },
      r1);
  button(
      optionsOpen ? QStringLiteral("\u25B4 Options") : QStringLiteral("\u2630 Options"),
      "bulk-options", !busy_ && heic, false,
      [self] {
        if (!self) return;
        self->optionsOpen = !self->optionsOpen;
        // Safe to call straight from the click, because the old body with this button is deleted
        // later and not here.
        self->rebuild();
      },
      r1);
  col->addLayout(r1);
  auto* r2 = new QHBoxLayout;
  // The enabled state is fixed when the button is made. It stays right because toggle() and
  // setBusy() both end in a rebuild.
  button(
      QStringLiteral("Save"), "bulk-save", canExport(), false,
      [self] {
        if (self) self->report(AttachmentBulkExportAction::saveTo);
      },
      r2);
  button(
      QStringLiteral("Share"), "bulk-share", canExport(), true,
      [self] {
        if (self) self->report(AttachmentBulkExportAction::share);
      },
      r2);
  col->addLayout(r2);
  // Tells the surrounding layout that the size hint may have changed with the new body.
  updateGeometry();
}
