/*
 * Turns the one transfer record of a message into a status per file and paints the result as a
 * card. Each app state notification runs a full rebuild: read the record, summarize it against the
 * message's files, drop the old card and build a new one from that summary, so nothing on screen
 * is patched in place. The static functions hold the arithmetic and touch no widget. The
 * attachments record is shared with whoever passed it in, so a retry resets it and clears the old
 * progress before redrawing and calling back. Closing by button or by timer goes through close().
 */
#include "app/widgetz/attachment_progress_sheet_w.h"

#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/bloc/app_state.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/attachment_export.h"
#include "app/widgetz/navigator.h"
#include "core/async/clock.h"

namespace {

// True when the label starts with one of these words; rfind with position 0 tests the start only,
// and case counts. It decides which file sizes the byte count is measured against in
// virtualFileStatus, so a reworded label changes the per-file split.
bool apsRawSizePhase(const std::string& label) {
  for (const char* prefix : {"Encrypting", "Encrypted", "Preparing"})
    if (label.rfind(prefix, 0) == 0) return true;
  return false;
}

// How one file row presents its status: sign, wording and the sign's colour.
struct ApsLook {
  QString sign, label;
  QColor color;
};

// The direction matters for `transferring` alone; the other statuses look the same both ways.
ApsLook apsLook(AttachmentStatus s, bool isDownload) {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  switch (s) {
    case AttachmentStatus::pending:
      return {QStringLiteral("\u23F2"), QStringLiteral("Waiting"), cs.outline};
    case AttachmentStatus::transferring:
      return {isDownload ? QStringLiteral("\u2B07") : QStringLiteral("\u2B06"),
              isDownload ? QStringLiteral("Receiving") : QStringLiteral("Sending"), cs.primary};
    case AttachmentStatus::complete:
      return {QStringLiteral("\u2714"), QStringLiteral("Complete"), cs.primary};
    case AttachmentStatus::error:
      return {QStringLiteral("\u26A0"), QStringLiteral("Failed"), cs.error};
    case AttachmentStatus::expired:
      return {QStringLiteral("\u23F0"), QStringLiteral("Expired"), cs.outline};
  }
  // Reached only by a value outside the enum. Without a default case the compiler can warn when a
  // new status is not handled above.
  return {};
}

}  // namespace

// ---- derived state ----

VirtualFileStatus AttachmentProgressSheetWState::virtualFileStatusFromBytes(
    const std::vector<int64_t>& sizes, size_t index, int64_t transferred) {
  // The files are taken as sent one after another in list order, so a file owns the bytes from the
  // sum of the sizes before it up to that sum plus its own size. With sizes {100, 300} and 250
  // bytes done, file 0 (0 to 100) is complete and file 1 (100 to 400) stands at 150 / 300 = 0.5.
  int64_t start = 0;
  for (size_t i = 0; i < index && i < sizes.size(); ++i) start += sizes[i];
  const int64_t size = index < sizes.size() ? sizes[index] : 0;
  const int64_t end = start + size;
  // Tested first, so an empty file, whose start and end coincide, is complete as soon as the files
  // before it are, and never divides by its size.
  if (transferred >= end) return {AttachmentStatus::complete, std::nullopt};
  if (transferred > start) {
    const double f = size < 1 ? 0.0 : double(transferred - start) / double(size);
    return {AttachmentStatus::transferring, std::clamp(f, 0.0, 1.0)};
  }
  return {AttachmentStatus::pending, std::nullopt};
}

// Used when no file sizes are known: every file gets an equal slice of the overall fraction. With
// 4 files and 0.3 overall the slice is 0.25, so file 0 is complete, file 1 is at (0.3 - 0.25) /
// 0.25 = 0.2 and the rest wait.
VirtualFileStatus AttachmentProgressSheetWState::virtualFileStatusEvenDistribution(size_t count,
                                                                                   size_t index,
                                                                                   double overall) {
  if (count == 0) return {AttachmentStatus::pending, std::nullopt};
  const double share = 1.0 / double(count);
  if (overall >= double(index + 1) * share) return {AttachmentStatus::complete, std::nullopt};
  if (overall > double(index) * share) {
    return {AttachmentStatus::transferring,
            std::clamp((overall - double(index) * share) / share, 0.0, 1.0)};
  }
  return {AttachmentStatus::pending, std::nullopt};
}

// Picks the source of a file's status, in order: its stored status without a record, the record's
// final status, then a share of the running count. An index past the end throws, from at().
VirtualFileStatus AttachmentProgressSheetWState::virtualFileStatus(
    const MsgDataAttachments& attachments, size_t index,
    const std::optional<AttachmentTransferProgress>& p) {
  const AttachmentMeta& file = attachments.items.at(index);
  if (!p) return {file.status, std::nullopt};
  if (p->status == attachmentStatusIndex(AttachmentStatus::complete))
    return {AttachmentStatus::complete, std::nullopt};
  // The record does not say which file failed. Files already stored as complete keep that; all
  // others count as failed, so none is left pending and summarize reports the message as failed.
  if (p->status == attachmentStatusIndex(AttachmentStatus::error)) {
    return {file.status == AttachmentStatus::complete ? AttachmentStatus::complete
                                                      : AttachmentStatus::error,
            std::nullopt};
  }
  if (attachments.totalBytes() < 1) {
    const double overall = p->total < 1 ? 0.0 : double(p->transferred) / double(p->total);
    return virtualFileStatusEvenDistribution(attachments.items.size(), index, overall);
  }
  // The byte count is compared with plain sizes in these phases and with encrypted sizes
  // otherwise. Mixing the two would shift the border between files; a file without a known
  // encrypted size falls back to its plain one.
  const bool raw = apsRawSizePhase(p->label);
  std::vector<int64_t> sizes;
  for (const AttachmentMeta& m : attachments.items)
    sizes.push_back(raw ? m.sizeBytes : m.encryptedSizeBytes.value_or(m.sizeBytes));
  return virtualFileStatusFromBytes(sizes, index, p->transferred);
}

// Counts the per-file results and derives the flags rebuild() chooses titles, colours and buttons
// by. The entries of `files` keep the order of the items, one for each.
AttachmentProgressSheetWState::Summary AttachmentProgressSheetWState::summarize(
    const MsgDataAttachments& attachments, const std::optional<AttachmentTransferProgress>& p,
    bool isOwnMessage) {
  Summary s;
  for (size_t i = 0; i < attachments.items.size(); ++i) {
    s.files.push_back(virtualFileStatus(attachments, i, p));
    switch (s.files.back().status) {
      case AttachmentStatus::complete:
        ++s.completed;
        break;
      case AttachmentStatus::error:
        ++s.errors;
        break;
      case AttachmentStatus::expired:
        break;  // gone for good: neither waiting nor failed
      default:
        ++s.pending;
    }
  }
  // A message without files is not complete, and with nothing pending it is not in progress
  // either.
  s.allComplete = !s.files.empty() && s.completed == int(s.files.size());
  s.hasErrors = s.errors > 0 || (p && p->status == attachmentStatusIndex(AttachmentStatus::error));
  // One failed file is not yet a failed message: with one complete, one failed and one pending,
  // hasErrors and inProgress are set and failed is not.
  s.failed = s.hasErrors && s.pending == 0;
  s.inProgress = s.pending > 0 && !s.allComplete;
  s.isDownload = p ? p->isDownload : !isOwnMessage;
  // Not clamped here; the bar clamps it when drawn. A total of 0 gives 0 instead of a division by
  // zero.
  if (p) s.overall = p->total < 1 ? 0.0 : double(p->transferred) / double(p->total);
  return s;
}

QString AttachmentProgressSheetWState::percentText(double fraction) {
  return QString::number(static_cast<long long>(std::round(fraction * 100.0))) + u'%';
}

// ---- the sheet ----

AttachmentProgressSheetW::AttachmentProgressSheetW(
    std::shared_ptr<ChannelStateUI> channel, std::shared_ptr<MsgDataAttachments> attachments,
    std::optional<std::string> progressKey, bool isOwnMessage, std::function<void()> onCancel,
    std::function<void()> onRetry, std::function<void()> onDelete, std::function<void()> onClose,
    Clock* clock, QWidget* parent)
    : QWidget(parent),
      clock_(clock ? *clock : AppState::instance().clock()),
      channel_(std::move(channel)),
      attachments_(attachments ? std::move(attachments) : std::make_shared<MsgDataAttachments>()),
      progressKey_(std::move(progressKey)),
      isOwnMessage_(isOwnMessage),
      onCancel_(std::move(onCancel)),
      onRetry_(std::move(onRetry)),
      onDelete_(std::move(onDelete)),
      onClose_(std::move(onClose)),
      actionText_(isOwnMessage ? QStringLiteral("Send") : QStringLiteral("Receive")) {
  // The constructor calls rebuild(), not onProgressUpdate(), so a sheet opened on a finished
  // message schedules no close until the next notification arrives.
  setObjectName(QStringLiteral("attachment-progress-sheet"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(20, 16, 20, 16);
  column_->setSpacing(10);
  connect(&AppState::instance().appStateNotify, &ChangeNotifier::changed, this,
          &AttachmentProgressSheetW::onProgressUpdate);
  rebuild();
}

// Defined here because the header only forward-declares TimerHandle, and unique_ptr needs the full
// type to delete it.
AttachmentProgressSheetW::~AttachmentProgressSheetW() = default;

// Without a key or a channel there is no record, and the sheet falls back to the stored statuses.
std::optional<AttachmentTransferProgress> AttachmentProgressSheetW::progress() const {
  if (!progressKey_ || !channel_) return std::nullopt;
  return channel_->getAttachmentTransferProgress(*progressKey_);
}

QString AttachmentProgressSheetW::titleText() const { return title_ ? title_->text() : QString(); }
QString AttachmentProgressSheetW::statusText() const {
  return status_ ? status_->text() : QString();
}
QStringList AttachmentProgressSheetW::buttonTexts() const {
  QStringList out;
  for (const QPushButton* b : buttons_) out << b->text();
  return out;
}
std::optional<int> AttachmentProgressSheetW::barValue() const {
  if (!bar_) return std::nullopt;
  // A maximum of 0 is how rebuild() marks the bar that runs without a value.
  return bar_->maximum() == 0 ? -1 : bar_->value();
}

// Reads the record once and derives everything from that copy, so title, bar, rows and buttons
// agree with each other.
void AttachmentProgressSheetW::rebuild() {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  const auto p = progress();
  summary_ = AttachmentProgressSheetWState::summarize(*attachments_, p, isOwnMessage_);
  const auto& s = summary_;
  // The old card must outlive this call: a click on its Retry button leads here through
  // resetForRetry(), and deleting it at once would destroy the button while its signal is still
  // being delivered. Unparenting takes it out of the layout right away.
  if (body_) {
    body_->hide();
    body_->setParent(nullptr);
    body_->deleteLater();
  }
  body_ = new QWidget(this);
  body_->setObjectName(QStringLiteral("progress-card"));
  column_->addWidget(body_);
  auto* col = new QVBoxLayout(body_);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(10);
  // These pointers belong to the card just dropped and would dangle once it is deleted.
  buttons_.clear();

  // 1. header
  auto* header = new QHBoxLayout;
  // A transfer the person cancelled is no failure: it says so, without the error colour.
  const bool cancelled = s.failed && attachments_->cancelled;
  // From here on `failed` excludes a cancelled transfer, while `s.failed` covers both. Colours
  // follow the first, the frozen bar the second.
  const bool failed = s.failed && !cancelled;
  const QColor titleColor = s.allComplete ? cs.primary : failed ? cs.error : cs.onSurface;
  if (failed) header->addWidget(attachmentLabel(QStringLiteral("\u26A0"), body_, cs.error, 20));
  if (s.allComplete)
    header->addWidget(attachmentLabel(QStringLiteral("\u2714"), body_, cs.primary, 20));
  QString title = actionText_ + (s.allComplete ? QStringLiteral(" Complete")
                                 : cancelled   ? QStringLiteral(" Cancelled")
                                 : failed      ? QStringLiteral(" Failed")
                                               : QStringLiteral(" Progress"));
  if (p && s.overall && *s.overall > 0 && !s.allComplete)
    title += u' ' + AttachmentProgressSheetWState::percentText(*s.overall);
  title_ = attachmentLabel(title, body_, titleColor, 17, 700);
  title_->setObjectName(QStringLiteral("progress-title"));
  header->addWidget(title_, 1);
  col->addLayout(header);

  // 2. bar
  bar_ = nullptr;
  if (p) {
    bar_ = new QProgressBar(body_);
    bar_->setObjectName(QStringLiteral("progress-bar"));
    bar_->setTextVisible(false);
    bar_->setFixedHeight(6);
    const double overall = s.overall.value_or(0);
    if (s.allComplete) {
      bar_->setRange(0, 1000);
      bar_->setValue(1000);
    } else if (s.failed) {
      // Stops at the point reached: an overall of 0.46 leaves the bar at 460 of 1000.
      bar_->setRange(0, 1000);
      bar_->setValue(int(std::clamp(overall, 0.0, 1.0) * 1000));
    } else if (!(overall > 0)) {
      bar_->setRange(0, 0);  // runs without a value
    } else {
      bar_->setRange(0, 1000);
      bar_->setValue(int(std::clamp(overall, 0.0, 1.0) * 1000));
    }
    bar_->setStyleSheet(
        QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                       "QProgressBar::chunk { background: %2; border-radius: 3px; }")
            .arg(cs.outlineVariant.name(), (failed      ? cs.error
                                            : cancelled ? cs.outline
                                                        : cs.primary)
                                               .name()));
    col->addWidget(bar_);
  }

  // 3. status text
  QString statusText;
  // The order matters: a cancelled transfer also has s.failed set, so it must be tested before the
  // count of failures.
  if (s.allComplete) {
    statusText = QStringLiteral("All files transferred");
  } else if (cancelled) {
    statusText = QStringLiteral("Cancelled");
  } else if (s.failed) {
    statusText = QString::number(s.errors) + QStringLiteral(" failed");
  } else if (p) {
    statusText = QString::fromStdString(p->label);
  } else {
    statusText = QStringLiteral("%1 of %2 complete").arg(s.completed).arg(s.files.size());
  }
  status_ = attachmentLabel(statusText, body_,
                            failed          ? cs.error
                            : s.allComplete ? cs.primary
                                            : cs.onSurfaceVariant);
  status_->setObjectName(QStringLiteral("progress-status"));
  col->addWidget(status_);

  // 4. the files
  auto* list = new QWidget;
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  for (size_t i = 0; i < attachments_->items.size(); ++i) {
    const AttachmentMeta& m = attachments_->items[i];
    const VirtualFileStatus& v = s.files[i];
    if (i > 0) {
      auto* line = new QFrame(list);
      line->setFrameShape(QFrame::HLine);
      line->setStyleSheet(QStringLiteral("color: %1;").arg(cs.outlineVariant.name()));
      rows->addWidget(line);
    }
    ApsLook look = apsLook(v.status, s.isDownload);
    // Only the unfinished rows are renamed; files that got through before the cancel still say
    // Complete.
    if (cancelled && v.status == AttachmentStatus::error)
      look = {QStringLiteral("\u2715"), QStringLiteral("Cancelled"), cs.outline};
    auto* row = new QWidget(list);
    row->setObjectName(QStringLiteral("progress-file"));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 6, 0, 6);
    h->addWidget(attachmentLabel(look.sign, row, look.color, 18));
    auto* texts = new QVBoxLayout;
    // Created empty so that its own font can measure the name, which is cut with an ellipsis
    // beyond 240 pixels.
    auto* name = attachmentLabel(QString(), row, cs.onSurface, 14, 500);
    name->setText(name->fontMetrics().elidedText(QString::fromStdString(m.originalName),
                                                 Qt::ElideRight, 240));
    texts->addWidget(name);
    auto* sub = new QHBoxLayout;
    if (m.sizeBytes > 0)
      sub->addWidget(attachmentLabel(formatBytes(m.sizeBytes), row, cs.outline, 12));
    const QColor labelColor = v.status == AttachmentStatus::error && !cancelled ? cs.error
                              : v.status == AttachmentStatus::complete          ? cs.primary
                                                                                : cs.outline;
    auto* label = attachmentLabel(look.label, row, labelColor, 12, 500);
    label->setObjectName(QStringLiteral("progress-file-status"));
    sub->addWidget(label);
    if (v.status == AttachmentStatus::transferring && v.fraction)
      sub->addWidget(attachmentLabel(AttachmentProgressSheetWState::percentText(*v.fraction), row,
                                     cs.primary, 12, 700));
    sub->addStretch(1);
    texts->addLayout(sub);
    h->addLayout(texts, 1);
    if (v.status == AttachmentStatus::transferring) {
      auto* ring = new QProgressBar(row);
      ring->setObjectName(QStringLiteral("progress-file-ring"));
      ring->setTextVisible(false);
      ring->setFixedSize(28, 6);
      // Without a fraction, as when the stored status says transferring but no record exists, the
      // range 0 to 0 makes it run without a value.
      ring->setRange(0, v.fraction ? 1000 : 0);
      if (v.fraction) ring->setValue(int(*v.fraction * 1000));
      h->addWidget(ring);
    }
    rows->addWidget(row);
  }
  auto* scroll = new QScrollArea(body_);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  // The scroll area takes ownership of the list, which was made without a parent.
  scroll->setWidget(list);
  // The list may take 40 % of the window, 320 of the fallback 800. The minimum below is the list's
  // own height up to that cap, so two rows leave no gap and many rows scroll.
  const int screenH = window() && window()->height() > 0 ? window()->height() : 800;
  scroll->setMaximumHeight(int(screenH * 0.4));
  scroll->setMinimumHeight(std::min(list->sizeHint().height(), int(screenH * 0.4)));
  col->addWidget(scroll);

  // 5. buttons
  QPointer<AttachmentProgressSheetW> self(this);
  // Captures by reference, so it may be called only during this rebuild; the click handler it
  // connects owns its action by value.
  const auto button = [&](const QString& text, const char* name, QColor outline, bool filled,
                          std::function<void()> action, QHBoxLayout* into) {
    auto* b = new QPushButton(text, body_);
    b->setObjectName(QString::fromLatin1(name));
    b->setStyleSheet(filled ? QStringLiteral("QPushButton { background: %1; color: %2; border: "
                                             "none; border-radius: 16px; padding: 8px 14px; }")
                                  .arg(cs.primary.name(), cs.onPrimary.name())
                            : QStringLiteral("QPushButton { border: 1px solid %1; color: %1; "
                                             "border-radius: 16px; padding: 8px 14px; }")
                                  .arg(outline.name()));
    connect(b, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
    into->addWidget(b, 1);
    buttons_.push_back(b);
  };
  // Reached when nothing is pending but not everything arrived: failed, cancelled, expired or no
  // files at all. Retry needs an error, since resetForRetry() resets no expired file.
  if (!s.allComplete && !s.inProgress) {
    auto* r = new QHBoxLayout;
    if (s.hasErrors)
      button(
          cancelled ? QStringLiteral("Send again") : QStringLiteral("Retry"), "progress-retry",
          cs.primary, false,
          [self] {
            if (self) self->resetForRetry();
          },
          r);
    button(
        QStringLiteral("Delete Message"), "progress-delete", cs.error, false,
        [self] {
          if (self && self->onDelete_) self->onDelete_();
        },
        r);
    col->addLayout(r);
  }
  auto* last = new QHBoxLayout;
  if (s.inProgress)
    button(
        QStringLiteral("Cancel Transfer"), "progress-cancel", cs.error, false,
        [self] {
          if (self && self->onCancel_) self->onCancel_();
        },
        last);
  button(
      s.allComplete ? QStringLiteral("\u2714 Done") : QStringLiteral("Close"), "progress-close",
      cs.primary, true,
      [self] {
        if (self) self->close();
      },
      last);
  col->addLayout(last);
  updateGeometry();
}

void AttachmentProgressSheetW::onProgressUpdate() {
  rebuild();
  if (!summary_.allComplete || closeScheduled_) return;
  // Further notifications during the delay still redraw but do not start a second timer;
  // resetForRetry() is what clears the flag.
  closeScheduled_ = true;
  QPointer<AttachmentProgressSheetW> self(this);
  closeTimer_ = clock_.singleShot(kAutoCloseDelay, [self] {
    if (!self) return;
    // The state may have changed during the delay, so it is read afresh and the sheet closes only
    // if everything is still complete.
    self->rebuild();
    if (self->summary_.allComplete) self->close();
  });
}

// Puts the failed files back to pending, leaving complete and expired ones alone, then redraws
// before onRetry_ runs, so the sheet already shows the waiting state when the new transfer starts.
void AttachmentProgressSheetW::resetForRetry() {
  for (AttachmentMeta& m : attachments_->items)
    if (m.status == AttachmentStatus::error) m.status = AttachmentStatus::pending;
  // Left set, it would make a later real failure read as cancelled.
  attachments_->cancelled = false;
  // A leftover error record would override the statuses just reset, and the rebuild below would
  // show the files as failed again.
  if (progressKey_ && channel_) channel_->clearAttachmentTransferProgress(*progressKey_);
  closeScheduled_ = false;
  closeTimer_.reset();
  rebuild();
  if (onRetry_) onRetry_();
}

// Hides QWidget::close(), which is not virtual: a call through a QWidget pointer would bypass
// this. A given onClose_ takes over the closing entirely; otherwise the enclosing Navigator is
// asked to pop, and without one nothing happens.
void AttachmentProgressSheetW::close() {
  if (onClose_) {
    onClose_();
    return;
  }
  if (Navigator* nav = Navigator::of(this)) nav->maybePop();
}
