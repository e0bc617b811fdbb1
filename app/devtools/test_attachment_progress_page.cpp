/*
 * Plays file transfers on a developer page without sending anything. A tapped test card builds a
 * set of mock attachments and starts a run; `onTick` then turns the tick count `t_` into bytes, a
 * status and a label, and writes them to `testChannel_` under one fixed key. `render` updates the
 * page's own banner, and other views are told through the app state's notice. The progress sheet
 * opens a little later on the same channel, key and attachment set. One run goes at a time:
 * starting another stops the first, and `teardown` drops the timers and clears the entry.
 */
#include "app/devtools/test_attachment_progress_page.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <functional>

#include "app/bloc/app_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/pagez/diag_page_kit.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/attachment_progress_sheet_w.h"
#include "app/widgetz/desktop_aware_app_bar.h"
#include "app/widgetz/kit_icons.h"
#include "app/widgetz/modal_host.h"
#include "app/widgetz/my_text.h"
#include "app/widgetz/std_widgetz.h"
#include "app/widgetz/styled_sheet_container.h"
#include "core/async/clock.h"
#include "core/async/detached.h"
#include "core/bloc/channel_state_ui.h"
#include "core/bloc/somebody_state_ui.h"
#include "core/utilz/qlog.h"
#include "qex_loading_animations/loading_animations.h"

namespace {

// Ticks of each phase.
constexpr int kTappEncryptTicks = 30;
// An upload passes through the 30 encryption ticks and the next three phases in turn: 30 + 50 + 5
// + 5 = 90, so tick 91 ends the run.
constexpr int kTappSendTicks = 50;
constexpr int kTappNotifyTicks = 5;
constexpr int kTappUploadDoneTicks = 5;
// The failing run climbs for 40 ticks to 60% of the bytes, shows the error at tick 41 and ends at
// tick 42.
constexpr int kTappFailTicks = 40;
constexpr double kTappFailAt = 0.6;
// A download takes 60 + 10 = 70 ticks and ends at tick 71.
constexpr int kTappReceiveTicks = 60;
constexpr int kTappDownloadDoneTicks = 10;

// A file of 8,388,608 bytes gets an encrypted size of 8,388,656. For size 0 the encrypted size
// stays unset, as for a file not processed yet.
AttachmentMeta tappItem(std::string id, std::string name, std::string mime, int64_t size,
                        std::optional<int64_t> width = std::nullopt,
                        std::optional<int64_t> height = std::nullopt) {
  AttachmentMetaOptions o;
  o.width = width;
  o.height = height;
  // The encryption adds a nonce and a tag to every file.
  if (size > 0) o.encryptedSizeBytes = size + 48;
  return AttachmentMeta(std::move(id), std::move(name), std::move(mime), size, o);
}

int64_t tappRound(double value) { return static_cast<int64_t>(std::llround(value)); }

QString tappPercent(double fraction) { return QString::number(tappRound(fraction * 100)) + u'%'; }

// A set of zero-size files has no usable total, so a fixed one stands in and the bytes written
// still climb from tick to tick.
int64_t tappPlainTotal(const MsgDataAttachments& a) {
  const int64_t total = a.totalBytes();
  return total < 1 ? TestAttachmentProgressPage::kFallbackTotal : total;
}

int64_t tappEncryptedTotal(const MsgDataAttachments& a) {
  const int64_t total = a.totalEncryptedBytes();
  return total < 1 ? TestAttachmentProgressPage::kFallbackTotal : total;
}

void tappSetStatuses(MsgDataAttachments& a, AttachmentStatus status) {
  for (AttachmentMeta& m : a.items) m.status = status;
}

void tappNotify() { AppState::instance().appStateNotify.notify(); }

enum class TappIcon { upload, download, hourglass, files, pending, stop };

// Strokes with the pen already set on `p`. The shapes are laid out on a square of 24 units centred
// at 12, so a new icon should keep to those bounds.
void tappDrawIcon(TappIcon icon, QPainter& p) {
  switch (icon) {
    case TappIcon::upload:
    case TappIcon::download: {  // an arrow up out of a tray, or down into it
      const bool up = icon == TappIcon::upload;
      // y grows downwards, so the barbs lie 4.5 below the tip of the upward arrow (8.5 against 4)
      // and 4.5 above that of the downward one (10.5 against 15).
      const double tip = up ? 4 : 15, head = up ? 8.5 : 10.5;
      p.drawLine(QPointF(12, up ? 15 : 4), QPointF(12, tip));
      p.drawPolyline(QPolygonF({QPointF(7.5, head), QPointF(12, tip), QPointF(16.5, head)}));
      p.drawPolyline(QPolygonF({QPointF(4, 14), QPointF(4, 20), QPointF(20, 20), QPointF(20, 14)}));
      return;
    }
    case TappIcon::hourglass:
      p.drawLine(QPointF(6, 3.5), QPointF(18, 3.5));
      p.drawLine(QPointF(6, 20.5), QPointF(18, 20.5));
      p.drawPolyline(QPolygonF({QPointF(7.5, 3.5), QPointF(7.5, 7), QPointF(12, 12),
                                QPointF(16.5, 7), QPointF(16.5, 3.5)}));
      p.drawPolyline(QPolygonF({QPointF(7.5, 20.5), QPointF(7.5, 17), QPointF(12, 12),
                                QPointF(16.5, 17), QPointF(16.5, 20.5)}));
      return;
    case TappIcon::files:  // two sheets, one folded at the corner
      p.drawPolyline(QPolygonF({QPointF(4, 17), QPointF(4, 3), QPointF(13, 3)}));
      p.drawPolygon(QPolygonF(
          {QPointF(8, 7), QPointF(15, 7), QPointF(20, 12), QPointF(20, 21), QPointF(8, 21)}));
      p.drawPolyline(QPolygonF({QPointF(15, 7), QPointF(15, 12), QPointF(20, 12)}));
      return;
    case TappIcon::pending:  // a clock face
      p.drawEllipse(QRectF(3, 3, 18, 18));
      p.drawPolyline(QPolygonF({QPointF(12, 7), QPointF(12, 12), QPointF(15.5, 14)}));
      return;
    case TappIcon::stop: {  // a filled square in a circle
      p.drawEllipse(QRectF(3, 3, 18, 18));
      QPainterPath square;
      square.addRoundedRect(QRectF(8.5, 8.5, 7, 7), 1, 1);
      p.fillPath(square, p.pen().color());
      return;
    }
  }
}

QPixmap tappIconPixmap(TappIcon icon, QColor color, int size) {
  return kitIconPixmap(color, size, [icon](QPainter& p) { tappDrawIcon(icon, p); });
}

// Has no parent yet; the layout it is added to gives it one. Mouse events pass through it, so a
// press on the icon reaches the card below.
QLabel* tappIconLabel(const QPixmap& pixmap, int size) {
  auto* label = new QLabel;
  label->setPixmap(pixmap);
  label->setFixedSize(size, size);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

// A test card: leading icon, title and subtitle, a play icon at the end; a tap runs the test.
class TappTestCard final : public QAbstractButton {
 public:
  TappTestCard(const QPixmap& icon, const QString& title, const QString& subtitle, bool danger) {
    const Theme& theme = ThemeFactory::current();
    const ColorScheme& s = theme.scheme;
    setObjectName(QStringLiteral("attachment-test-card"));
    // `paintEvent` doesn't draw this text; it is the key by which `testCard` finds the card.
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);  // a long subtitle wraps onto more lines
    setSizePolicy(policy);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 12, 12);
    row->setSpacing(14);
    row->addWidget(tappIconLabel(icon, 24));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel* titleLabel = MyText::label(title, TextStyle(danger ? s.error : s.onSurface, 15, 600));
    titleLabel->setObjectName(QStringLiteral("attachment-test-title"));
    QLabel* subLabel = MyText::label(subtitle, TextStyle(s.onSurfaceVariant, 12));
    subLabel->setWordWrap(true);
    for (QLabel* l : {titleLabel, subLabel}) {
      // Inside a button a label would take the button-text colour.
      l->setForegroundRole(QPalette::WindowText);
      l->setAttribute(Qt::WA_TransparentForMouseEvents);
      texts->addWidget(l);
    }
    row->addLayout(texts, 1);
    row->addWidget(tappIconLabel(diagIconPixmap(DiagIcon::play, s.primary, 22), 22));
  }

  QSize sizeHint() const override { return layout()->sizeHint(); }
  bool hasHeightForWidth() const override { return layout()->hasHeightForWidth(); }
  int heightForWidth(int w) const override { return layout()->totalHeightForWidth(w); }

 protected:
  // Draws just the background, in another tone while pressed; the child labels draw the rest over
  // it.
  void paintEvent(QPaintEvent*) override {
    const ColorScheme& s = ThemeFactory::current().scheme;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(isDown() ? s.surfaceContainerHighest : s.surfaceContainerHigh);
    p.drawRoundedRect(QRectF(rect()), 12, 12);
  }
};

QLabel* tappSectionHeader(const QString& title) {
  const ColorScheme& s = ThemeFactory::current().scheme;
  QLabel* label = MyText::label(title, TextStyle(s.primary, 13, 700, 0.4));
  label->setObjectName(QStringLiteral("attachment-test-section"));
  label->setContentsMargins(4, 14, 0, 4);
  return label;
}

// Nobody awaits the sheet's coroutine, so its errors end here in the log.
void tappDetachedError(const std::string& error) {
  Qlog::log().error("[TEST] attachment progress sheet: " + error);
}

QCoro::Task<void> tappShowModal(QWidget* page, QWidget* content) {
  co_await StyledSheetContainer::show(page, content);
}

}  // namespace

// 8 + 16 + 6 MiB, 31,457,280 bytes in all; with 48 added for each file the encrypted sizes come to
// 31,457,424.
MsgDataAttachments TestAttachmentProgressPage::realSizeAttachments() {
  return MsgDataAttachments({
      tappItem("file_001", "vacation_photo.jpg", "image/jpeg", 8'388'608, 4032, 3024),
      tappItem("file_002", "sunset_panorama.png", "image/png", 16'777'216, 8192, 2048),
      tappItem("file_003", "family_dinner.heic", "image/heic", 6'291'456, 3024, 4032),
  });
}

// 2 + 4 + 0.5 + 32 MiB come to 38.5 MiB in four files, of which the screenshot alone carries
// dimensions.
MsgDataAttachments TestAttachmentProgressPage::mixedAttachments() {
  return MsgDataAttachments({
      tappItem("file_m1", "report_2026.pdf", "application/pdf", 2'097'152),
      tappItem("file_m2", "screenshot.png", "image/png", 4'194'304, 1920, 1080),
      tappItem("file_m3", "notes.txt", "text/plain", 524'288),
      tappItem("file_m4", "large_backup.zip", "application/zip", 33'554'432),
  });
}

// Sizes of 0 make the totals fall back to `kFallbackTotal`, so the upload counts against that
// number.
MsgDataAttachments TestAttachmentProgressPage::zeroSizeAttachments() {
  return MsgDataAttachments({
      tappItem("pending_0", "vacation_photo.jpg", "image/jpeg", 0),
      tappItem("pending_1", "sunset_panorama.png", "image/png", 0),
      tappItem("pending_2", "family_dinner.heic", "image/heic", 0),
  });
}

TestAttachmentProgressPage::TestAttachmentProgressPage(QWidget* parent)
    : TestAttachmentProgressPage(AppState::instance().clock(), parent) {}

// This clock drives the ticks, the delay before the sheet, the spinner and the sheet itself, so a
// clock passed in steers them all together.
TestAttachmentProgressPage::TestAttachmentProgressPage(Clock& clock, QWidget* parent)
    : QWidget(parent), clock_(clock) {
  setObjectName(QStringLiteral("TestAttachmentProgressPage"));
  const auto& channels = ConnectionStateUI::instance().channelStates();
  if (!channels.empty()) {
    // A real chat space: the progress entry goes into live state, which is why `teardown` has to
    // clear it.
    testChannel_ = channels.front();
  } else {
    // A stand-in that no list knows of.
    auto me = std::make_shared<SomebodyStateUI>("me-uuid", std::optional<std::string>("Me"));
    testChannel_ =
        std::make_shared<ChannelStateUI>(999, "test-uuid-999", "Test Channel", me,
                                         SomebodyStateUIMap{}, 1, ChannelStateUI::Options{});
  }
  // `render` uses the widgets that `build` creates, so the order is fixed.
  build();
  render();
}

TestAttachmentProgressPage::~TestAttachmentProgressPage() { teardown(); }

void TestAttachmentProgressPage::dispose() { teardown(); }

// Takes effect once, whether `dispose` or the destructor comes first. `disposed_` also turns away
// later starts and sheet openings.
void TestAttachmentProgressPage::teardown() {
  if (disposed_) return;
  disposed_ = true;
  // The callbacks of both timers use `this`, so they are dropped before the page goes.
  tick_.reset();
  sheetOpen_.reset();
  simulating_ = false;
  // No notice: whatever still shows the entry finds it gone at its next rebuild.
  testChannel_->clearAttachmentTransferProgress(kTransferKey);
}

AttachmentProgressSheetW* TestAttachmentProgressPage::sheet() const { return sheet_.data(); }

// Null when no card has this title. Titles must stay unique in the table of cards, as the first
// match wins.
QAbstractButton* TestAttachmentProgressPage::testCard(const QString& title) const {
  for (QAbstractButton* b : findChildren<QAbstractButton*>(QStringLiteral("attachment-test-card")))
    if (b->text() == title) return b;
  return nullptr;
}

// ---- runs ----

void TestAttachmentProgressPage::simUploadFlow(std::shared_ptr<MsgDataAttachments> attachments) {
  startFlow(Flow::upload, std::move(attachments));
}

void TestAttachmentProgressPage::simUploadFailure(std::shared_ptr<MsgDataAttachments> attachments) {
  startFlow(Flow::failure, std::move(attachments));
}

void TestAttachmentProgressPage::simDownloadFlow(std::shared_ptr<MsgDataAttachments> attachments) {
  startFlow(Flow::download, std::move(attachments));
}

// A run still going is stopped first, which clears its entry and sets "Stopped"; the new state is
// set after that, or the stop would undo it. The banner keeps its old text until the first tick,
// and stays hidden if there was none.
void TestAttachmentProgressPage::startFlow(Flow flow,
                                           std::shared_ptr<MsgDataAttachments> attachments) {
  if (disposed_ || !attachments) return;
  if (simulating_) stopSimulation();
  flow_ = flow;
  running_ = std::move(attachments);
  t_ = 0;
  simulating_ = true;
  scheduleTick();
  render();
}

// The new shot replaces the one held before, so at most one tick is pending.
void TestAttachmentProgressPage::scheduleTick() {
  tick_ = clock_.singleShot(kTick, [this] { onTick(); });
}

void TestAttachmentProgressPage::onTick() {
  if (!simulating_) {
    tick_.reset();
    return;
  }
  // Arms the next tick before the work; `endRun` drops it again when this tick turns out to be the
  // last.
  scheduleTick();
  // Counts from 1, so the first tick already shows progress and a phase of 30 ticks reaches
  // exactly 100% at its last.
  const int t = ++t_;
  MsgDataAttachments& set = *running_;
  switch (flow_) {
    case Flow::upload: {
      const int64_t plain = tappPlainTotal(set);
      const int64_t encrypted = set.totalEncryptedBytes() > 0 ? set.totalEncryptedBytes() : plain;
      const int n = static_cast<int>(set.items.size());
      if (t <= kTappEncryptTicks) {
        const double f = double(t) / kTappEncryptTicks;
        // `j` is the number of finished files, `k` the one in work, counted from 1. With 3 files
        // at tick 15, f is 0.5, 3 * 0.5 rounds down to 1, and the label says "Encrypting 2/3...".
        // At tick 30 `j` is 3, and `k` stays there rather than going to 4.
        const int j = std::clamp(static_cast<int>(std::floor(n * f)), 0, n);
        const int k = j < n ? j + 1 : j;
        writeProgress(tappRound(double(plain) * f), plain, 0,
                      "Encrypting " + std::to_string(k) + "/" + std::to_string(n) + "...");
        statusText_ = QStringLiteral("Encrypting ") + tappPercent(f);
      } else if (t <= kTappEncryptTicks + kTappSendTicks) {
        // The phase counts from its own start, now against encrypted bytes: tick 31 is 1/50, or
        // 2%, and tick 55 is 50%. The done count therefore drops back once encryption is over.
        const double f = double(t - kTappEncryptTicks) / kTappSendTicks;
        writeProgress(tappRound(double(encrypted) * f), encrypted, 1, "Sending...");
        statusText_ = QStringLiteral("Uploading ") + tappPercent(f);
      } else if (t <= kTappEncryptTicks + kTappSendTicks + kTappNotifyTicks) {
        // The bytes are full, but the status stays at 1 for five ticks, until the notification
        // phase is over.
        writeProgress(encrypted, encrypted, 1, "Sent, sending notification...");
        statusText_ = QStringLiteral("Upload complete");
      } else if (t <=
                 kTappEncryptTicks + kTappSendTicks + kTappNotifyTicks + kTappUploadDoneTicks) {
        writeProgress(encrypted, encrypted, 2, "Transfer complete");
        statusText_ = QStringLiteral("Transfer complete");
      } else {
        // Tick 91. The return skips the notice, and the entry keeps the state written at tick 90.
        endRun(QStringLiteral("Done (auto-close in 3s)"));
        return;
      }
      break;
    }
    case Flow::failure: {
      const int64_t encrypted = tappEncryptedTotal(set);
      if (t <= kTappFailTicks) {
        // Scaled so that tick 40 lands on 60%: tick 20 gives 0.5 * 0.6, shown as 30%.
        const double x = (double(t) / kTappFailTicks) * kTappFailAt;
        writeProgress(tappRound(double(encrypted) * x), encrypted, 1, "Sending...");
        statusText_ = QStringLiteral("Uploading ") + tappPercent(x);
      } else if (t == kTappFailTicks + 1) {
        // Marks the files before the notice below goes out, so listeners find files and entry in
        // the same failed state.
        tappSetStatuses(set, AttachmentStatus::error);
        writeProgress(0, encrypted, 3, "Send failed");
        statusText_ = QStringLiteral("Failed at 60%");
      } else {
        endRun(std::nullopt);
        return;
      }
      break;
    }
    case Flow::download: {
      const int64_t encrypted = tappEncryptedTotal(set);
      if (t <= kTappReceiveTicks) {
        const double f = double(t) / kTappReceiveTicks;
        writeProgress(tappRound(double(encrypted) * f), encrypted, 1, "Receiving...", true);
        statusText_ = QStringLiteral("Downloading ") + tappPercent(f);
      } else if (t <= kTappReceiveTicks + kTappDownloadDoneTicks) {
        writeProgress(encrypted, encrypted, 2, "Receive complete", true);
        statusText_ = QStringLiteral("Download complete");
      } else {
        endRun(QStringLiteral("Done"));
        return;
      }
      break;
    }
  }
  render();
  tappNotify();
}

// Unlike `stopSimulation`, leaves the transfer entry on the channel, so the final state stays
// readable there. Without a text the banner keeps what it says, as after "Failed at 60%".
void TestAttachmentProgressPage::endRun(std::optional<QString> text) {
  tick_.reset();
  simulating_ = false;
  if (text) statusText_ = *text;
  render();
}

// The tests all write to the same key, so a write replaces the one before. The status goes with
// the label: 0 while encrypting, 1 while bytes move, 2 when complete, 3 when failed.
void TestAttachmentProgressPage::writeProgress(int64_t done, int64_t total, int status,
                                               std::string label, std::optional<bool> isDownload) {
  testChannel_->updateAttachmentTransferProgress(kTransferKey, done, total, status,
                                                 std::move(label), isDownload);
}

// Also reached from the sheet's callbacks when no run is going, as after a static state; it then
// just clears the entry and shows "Stopped".
void TestAttachmentProgressPage::stopSimulation() {
  tick_.reset();
  simulating_ = false;
  testChannel_->clearAttachmentTransferProgress(kTransferKey);
  statusText_ = QStringLiteral("Stopped");
  render();
  tappNotify();
}

void TestAttachmentProgressPage::showStaticState(StaticState state) {
  if (disposed_) return;
  auto set = std::make_shared<MsgDataAttachments>(realSizeAttachments());
  switch (state) {
    case StaticState::complete:
      tappSetStatuses(*set, AttachmentStatus::complete);
      writeProgress(kFallbackTotal, kFallbackTotal, 2, "Transfer complete");
      break;
    case StaticState::pending:
      // Waiting is expressed by the absence of an entry, not by a status.
      testChannel_->clearAttachmentTransferProgress(kTransferKey);
      break;
    case StaticState::failed:
      tappSetStatuses(*set, AttachmentStatus::error);
      writeProgress(0, kFallbackTotal, 3, "Send failed");
      break;
  }
  tappNotify();
  // Nothing is animated here, so the sheet opens at once, without the delay the runs use.
  showSheet(std::move(set), true);
}

// ---- the sheet ----

void TestAttachmentProgressPage::openSheetLater(std::shared_ptr<MsgDataAttachments> attachments,
                                                bool sending) {
  // One pending opening: a test started meanwhile replaces it.
  sheetOpen_ = clock_.singleShot(kSheetDelay, [this, attachments, sending] {
    sheetOpen_.reset();
    // The callers start the run before they ask for this delay, so the sheet opens onto a run
    // already started.
    showSheet(attachments, sending);
  });
}

void TestAttachmentProgressPage::showSheet(std::shared_ptr<MsgDataAttachments> attachments,
                                           bool sending) {
  if (disposed_) return;
  // The sheet's callbacks may fire after the page is gone, so they hold a guarded pointer and
  // check it first.
  QPointer<TestAttachmentProgressPage> self(this);
  const auto stopAndClose = [self] {
    if (!self) return;
    self->stopSimulation();
    self->closeSheet();
  };
  auto* sheet = new AttachmentProgressSheetW(
      testChannel_, attachments, kTransferKey, sending, stopAndClose,
      [self, attachments, sending] {
        if (!self) return;
        // Starts over as an upload with the same attachment set. The old sheet is closed first,
        // and the new one comes after the usual delay.
        self->closeSheet();
        self->simUploadFlow(attachments);
        self->openSheetLater(attachments, sending);
      },
      stopAndClose, {}, &clock_);
  sheet_ = sheet;
  // Not awaited, so this returns at once and the ticks go on under the open sheet.
  startDetached(tappShowModal(this, sheet), tappDetachedError);
}

void TestAttachmentProgressPage::closeSheet() {
  if (sheet_) ModalHost::dismiss(sheet_);
}

// ---- the view ----

void TestAttachmentProgressPage::build() {
  const ColorScheme& s = ThemeFactory::current().scheme;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  stop_ = new QToolButton;
  stop_->setObjectName(QStringLiteral("attachment-test-stop"));
  stop_->setIcon(QIcon(tappIconPixmap(TappIcon::stop, s.error, 24)));
  stop_->setIconSize(QSize(24, 24));
  stop_->setAutoRaise(true);
  stop_->setToolTip(QStringLiteral("Stop simulation"));
  stop_->setAccessibleName(QStringLiteral("Stop simulation"));
  connect(stop_, &QToolButton::clicked, this, [this] { stopSimulation(); });
  column->addWidget(diagAppBar(this, QStringLiteral("Attachment Progress Tests"), {stop_}));

  auto* content = new QWidget;
  auto* list = new QVBoxLayout(content);
  list->setContentsMargins(16, 12, 16, 24);
  list->setSpacing(8);

  banner_ =
      diagCard(QStringLiteral("attachment-test-banner"), s.primaryContainer, s.onPrimaryContainer);
  auto* bannerRow = new QHBoxLayout(banner_);
  bannerRow->setContentsMargins(14, 10, 14, 10);
  bannerRow->setSpacing(12);
  const QColor ink = diagInkOn(s.primary, s.primaryContainer, s.onPrimaryContainer);
  spinner_ = LoadingAnimations::dotsTriangle(ink, 18, clock_);
  info_ = diagIconLabel(DiagIcon::info, ink, 18);
  bannerText_ = MyText::label(QString(), TextStyle(s.onPrimaryContainer, 14, 500));
  bannerText_->setObjectName(QStringLiteral("attachment-test-status"));
  bannerText_->setWordWrap(true);
  // Spinner and info icon share the place before the text; `render` shows one of them.
  bannerRow->addWidget(spinner_);
  bannerRow->addWidget(info_);
  bannerRow->addWidget(bannerText_, 1);
  list->addWidget(banner_);

  struct Card {
    const char* section;  // starts a section when set
    TappIcon icon;
    std::optional<DiagIcon> badge;  // drawn instead of `icon`
    const char* title;
    const char* subtitle;
    bool danger;
    std::function<void()> run;
  };
  // Makes the tap handler of an upload card. `set` is a function, not a ready set, so each tap
  // gets fresh attachments and the error marks of a failed run don't carry over. The inner lambda
  // copies its captures, since it outlives `build`.
  const auto upload = [this](MsgDataAttachments (*set)(), bool fail) {
    return [this, set, fail] {
      auto attachments = std::make_shared<MsgDataAttachments>(set());
      if (fail)
        simUploadFailure(attachments);
      else
        simUploadFlow(attachments);
      openSheetLater(attachments, true);
    };
  };
  const auto download = [this](MsgDataAttachments (*set)()) {
    return [this, set] {
      auto attachments = std::make_shared<MsgDataAttachments>(set());
      simDownloadFlow(attachments);
      openSheetLater(attachments, false);
    };
  };
  const auto still = [this](StaticState state) {
    return [this, state] { showStaticState(state); };
  };
  const Card cards[] = {
      {"Upload (real file sizes)", TappIcon::upload, std::nullopt,
       "Full upload flow (3 images, 30MB)", "Encrypting → Uploading → Notification → Complete",
       false, upload(&realSizeAttachments, false)},
      {nullptr, TappIcon::upload, DiagIcon::error, "Upload failure at 60%",
       "Uploads to 60% then fails — shows retry/delete", true, upload(&realSizeAttachments, true)},
      {"Upload (temp pending attachments, 0B)", TappIcon::hourglass, std::nullopt,
       "Upload with zero-size temp items",
       "Simulates optimistic UI before BG processing — no file sizes", false,
       upload(&zeroSizeAttachments, false)},
      {"Download (receiver side)", TappIcon::download, std::nullopt,
       "Full download flow (3 images)", "Downloading → Download complete", false,
       download(&realSizeAttachments)},
      {"Mixed content types", TappIcon::files, std::nullopt,
       "Upload mixed files (PDF, PNG, TXT, ZIP)", "4 files, ~38MB total", false,
       upload(&mixedAttachments, false)},
      {nullptr, TappIcon::download, std::nullopt, "Download mixed files", "4 files receiving",
       false, download(&mixedAttachments)},
      {"Static states (no animation)", TappIcon::upload, DiagIcon::checkCircle,
       "All complete (static)", "Shows completed state immediately", false,
       still(StaticState::complete)},
      {nullptr, TappIcon::pending, std::nullopt, "All pending (static)",
       "Shows waiting state with no progress", false, still(StaticState::pending)},
      {nullptr, TappIcon::upload, DiagIcon::warning, "All failed (static)",
       "Shows error state with retry/delete", true, still(StaticState::failed)},
  };
  for (const Card& c : cards) {
    // A null section leaves the card under the previous header. Some texts hold arrows and dashes
    // beyond ASCII, hence `fromUtf8`.
    if (c.section) list->addWidget(tappSectionHeader(QString::fromUtf8(c.section)));
    const QColor iconColor = c.danger ? s.error : s.primary;
    const QPixmap icon =
        c.badge ? diagIconPixmap(*c.badge, iconColor, 24) : tappIconPixmap(c.icon, iconColor, 24);
    auto* card =
        new TappTestCard(icon, QString::fromUtf8(c.title), QString::fromUtf8(c.subtitle), c.danger);
    // `connect` keeps its own copy of the handler, as `cards` is gone when `build` returns.
    connect(card, &QAbstractButton::clicked, this, c.run);
    list->addWidget(card);
  }
  list->addStretch(1);
  column->addWidget(StdWidgetz::plainScrollArea(content, QStringLiteral("attachment-test-scroll")),
                    1);
}

// Derives the whole banner and the stop button from `simulating_` and `statusText_`, so call it
// after any change to them. Before the first run the text is empty and the banner hidden.
void TestAttachmentProgressPage::render() {
  stop_->setVisible(simulating_);
  banner_->setVisible(!statusText_.isEmpty());
  spinner_->setVisible(simulating_);
  info_->setVisible(!simulating_);
  bannerText_->setText(statusText_);
}

void TestAttachmentProgressPage::paintEvent(QPaintEvent*) {
  // The theme is read at each paint, unlike the colours `build` handed to the labels.
  QPainter(this).fillRect(rect(), ThemeFactory::current().scaffoldBackground);
}
