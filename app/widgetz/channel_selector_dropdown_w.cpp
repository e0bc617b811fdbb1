#include "app/widgetz/channel_selector_dropdown_w.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "app/bloc/channel_arrangement.h"
#include "app/bloc/connection_state_ui.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/channel_icons.h"
#include "app/widgetz/kit_icons.h"
#include "core/async/clock.h"
#include "core/bloc/channel_state_ui.h"

namespace {

// Three sliders: the "tune" icon.
QPixmap selectorTuneIcon(QColor color, int size) {
  return kitIconPixmap(color, size, [color, size](QPainter& p) {
    const double s = size / 24.0;
    p.setPen(QPen(color, 2 * s, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 3; ++i) {
      const double y = (6 + 6 * i) * s;
      p.drawLine(QLineF(3 * s, y, 21 * s, y));
      const double knob = (i == 1 ? 8 : 15) * s;
      p.setBrush(color);
      p.drawEllipse(QPointF(knob, y), 2 * s, 2 * s);
    }
  });
}

// A label in one colour, plain text.
QLabel* selectorText(const QString& text, QColor color, int pixelSize, bool bold = false) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  QFont f = label->font();
  f.setPixelSize(pixelSize);
  f.setBold(bold);
  label->setFont(f);
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, color);
  label->setPalette(pal);
  return label;
}

// A row that runs `onTap` when clicked, on a background of its own.
class SelectorTapRow final : public QWidget {
 public:
  SelectorTapRow(QColor background, std::function<void()> onTap)
      : background_(background), onTap_(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!background_.isValid()) return;
    QPainter(this).fillRect(rect(), background_);
  }
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap_) {
      auto tap = onTap_;  // the tap may delete this row
      tap();
    }
  }

 private:
  QColor background_;
  std::function<void()> onTap_;
};

// The transparent layer over the whole window: a press anywhere on it closes the drop-down.
class SelectorOutsideLayer final : public QWidget {
 public:
  SelectorOutsideLayer(QWidget* window, std::function<void()> onOutsideTap)
      : QWidget(window), onOutsideTap_(std::move(onOutsideTap)) {
    setObjectName(QStringLiteral("SelectorOutsideLayer"));
    setGeometry(window->rect());
    window->installEventFilter(this);
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    if (onOutsideTap_) {
      auto tap = onOutsideTap_;
      tap();
    }
  }
  void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == parentWidget() && e->type() == QEvent::Resize)
      setGeometry(parentWidget()->rect());
    return false;
  }

 private:
  std::function<void()> onOutsideTap_;
};

// The raised panel with rounded corners.
class SelectorPanel final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  // A press inside the panel never reaches the outside layer.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void paintEvent(QPaintEvent*) override {
    const Theme& t = ThemeFactory::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
    p.setPen(QPen(withOpacity(t.scheme.shadow, 0.25), 1));
    p.setBrush(t.scheme.surfaceContainerLow.isValid() ? t.scheme.surfaceContainerLow
                                                      : t.scheme.surface);
    p.drawPath(path);
  }
};

std::vector<std::shared_ptr<ChannelStateUI>> selectorChannels(const ChannelListSource& source) {
  return source.channelStates ? source.channelStates()
                              : ConnectionStateUI::instance().channelStates();
}

}  // namespace

// ---- DropdownContent ----

DropdownContent::DropdownContent(
    std::shared_ptr<ChannelStateUI> channel, ChannelListSource source,
    std::function<void(std::shared_ptr<ChannelStateUI>)> onChannelSelected,
    std::function<void()> onChannelList, std::function<void()> onRebuild,
    std::function<void()> onClose, QWidget* parent)
    : QWidget(parent),
      channel_(std::move(channel)),
      source_(std::move(source)),
      onChannelSelected_(std::move(onChannelSelected)),
      onChannelList_(std::move(onChannelList)),
      onRebuild_(std::move(onRebuild)),
      onClose_(std::move(onClose)) {
  setObjectName(QStringLiteral("DropdownContent"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  rebuild();
}

QWidget* DropdownContent::buildSortHeader(const Theme& theme, SortOption option) {
  auto* row =
      new SelectorTapRow(theme.scheme.surfaceContainerHighest, [this] { toggleSortChips(); });
  row->setObjectName(QStringLiteral("SortHeader"));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(12, 10, 12, 10);
  line->setSpacing(0);
  auto* icon = new QLabel;
  icon->setObjectName(QStringLiteral("SortHeaderIcon"));
  icon->setProperty("channelIcon", static_cast<int>(ChannelArrangement::sortIcon(option)));
  icon->setPixmap(
      channelIconPixmap(ChannelArrangement::sortIcon(option), theme.scheme.primary, 18));
  line->addWidget(icon);
  line->addSpacing(8);
  auto* text = selectorText(QStringLiteral("Sort: ") + ChannelArrangement::sortLabel(option),
                            theme.scheme.onSurface, 14, true);
  text->setObjectName(QStringLiteral("SortHeaderText"));
  line->addWidget(text);
  line->addStretch(1);
  auto* tune = new QLabel;
  tune->setObjectName(QStringLiteral("SortHeaderTune"));
  tune->setPixmap(
      selectorTuneIcon(showSortChips_ ? theme.scheme.primary : theme.scheme.onSurfaceVariant, 20));
  line->addWidget(tune);
  return row;
}

void DropdownContent::toggleSortChips() {
  showSortChips_ = !showSortChips_;
  rebuild();
  if (onRebuild_) onRebuild_();
}

void DropdownContent::rebuild() {
  const Theme& theme = ThemeFactory::current();
  auto* column = static_cast<QVBoxLayout*>(layout());
  if (sortHeader_) sortHeader_->deleteLater();
  if (list_) list_->deleteLater();
  rows_.clear();
  shown_.clear();
  const SortOption order = source_.sortOption ? source_.sortOption() : SortOption::smart;
  sortHeader_ = buildSortHeader(theme, order);
  column->insertWidget(0, sortHeader_);

  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("DropdownList"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* body = new QWidget;
  auto* lines = new QVBoxLayout(body);
  lines->setContentsMargins(0, 4, 0, 4);
  lines->setSpacing(0);
  const auto entries = ChannelArrangement::arrange(
      selectorChannels(source_), order, ChannelListVariant::panel, Clock::system().nowMs());
  for (const ChannelListEntry& e : entries) {
    if (e.isHeader()) {
      auto* header = selectorText(e.title, theme.scheme.primary, 12, true);
      header->setContentsMargins(12, 8, 12, 4);
      lines->addWidget(header);
      shown_ << QStringLiteral("# ") + e.title;
      continue;
    }
    const auto channel = e.channel;
    const bool current = channel_ && channel && channel_->uuid == channel->uuid;
    auto* row = new SelectorTapRow(current ? withOpacity(theme.scheme.primary, 0.12) : QColor(),
                                   [this, channel] {
                                     if (onChannelSelected_) onChannelSelected_(channel);
                                   });
    row->setObjectName(QStringLiteral("DropdownRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(16, 8, 12, 8);
    const QString name = QString::fromStdString(channel->name());
    auto* text = selectorText(name, theme.scheme.onSurface, 14);
    line->addWidget(text, 1);
    lines->addWidget(row);
    rows_[channel->dbid] = row;
    shown_ << name;
  }
  lines->addStretch(1);
  scroll->setWidget(body);
  list_ = scroll;
  column->insertWidget(1, scroll, 1);
}

QStringList DropdownContent::shownEntries() const { return shown_; }

QWidget* DropdownContent::rowOf(int64_t dbid) const {
  const auto it = rows_.find(dbid);
  return it == rows_.end() ? nullptr : it->second.data();
}

// ---- ChannelSelectorDropdownW ----

ChannelSelectorDropdownW::ChannelSelectorDropdownW(
    std::shared_ptr<ChannelStateUI> channel,
    std::function<void(std::shared_ptr<ChannelStateUI>)> onChannelSelected, QString placeholder,
    std::optional<QString> label, std::function<void()> onChannelList, ChannelListSource source,
    QWidget* parent)
    : QWidget(parent),
      channel_(std::move(channel)),
      onChannelSelected_(std::move(onChannelSelected)),
      placeholder_(std::move(placeholder)),
      label_(std::move(label)),
      onChannelList_(std::move(onChannelList)),
      source_(std::move(source)) {
  setObjectName(QStringLiteral("ChannelSelectorDropdownW"));
  setCursor(Qt::PointingHandCursor);
  setMinimumHeight(kFaceHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

ChannelSelectorDropdownW::~ChannelSelectorDropdownW() {
  isDisposing_ = true;
  removeOverlay();
}

QString ChannelSelectorDropdownW::title() const {
  if (label_) return *label_;
  if (channel_) return QString::fromStdString(channel_->name());
  return placeholder_;
}

void ChannelSelectorDropdownW::setChannel(std::shared_ptr<ChannelStateUI> channel) {
  channel_ = std::move(channel);
  update();
}

// The face's text font: what the face is measured and painted with (bold once something is
// chosen or labelled).
static QFont selectorFaceFont(QFont f, bool empty) {
  f.setPixelSize(15);
  f.setBold(!empty);
  return f;
}

QSize ChannelSelectorDropdownW::sizeHint() const {
  const QFont f = selectorFaceFont(font(), !label_ && !channel_);
  return {std::min(QFontMetrics(f).horizontalAdvance(title()) + 56, kPanelMaxWidth), kFaceHeight};
}

int ChannelSelectorDropdownW::panelWidth(int faceWidth) {
  return std::clamp(faceWidth, kPanelMinWidth, kPanelMaxWidth);
}

void ChannelSelectorDropdownW::showOverlay() {
  if (overlayEntry_) return;
  QWidget* host = window();
  QPointer<ChannelSelectorDropdownW> self(this);
  auto close = [self] {
    if (self) self->removeOverlay();
  };
  auto* layer = new SelectorOutsideLayer(host, close);
  auto* panel = new SelectorPanel(layer);
  panel->setObjectName(QStringLiteral("SelectorPanel"));
  auto* inner = new QVBoxLayout(panel);
  inner->setContentsMargins(0, 6, 0, 6);
  content_ = new DropdownContent(
      channel_, source_,
      [self](std::shared_ptr<ChannelStateUI> chosen) {
        if (!self) return;
        auto pick = self->onChannelSelected_;
        self->removeOverlay();
        if (pick) pick(std::move(chosen));
      },
      onChannelList_,
      [self] {
        if (self) self->placePanel();
      },
      close, panel);
  inner->addWidget(content_);
  overlayEntry_ = layer;
  panel_ = panel;
  isOpen_ = true;
  placePanel();
  layer->show();
  layer->raise();
  update();
}

void ChannelSelectorDropdownW::placePanel() {
  if (!panel_ || !overlayEntry_) return;
  const int width = panelWidth(this->width());
  const QPoint topLeft = mapTo(window(), QPoint(0, height() + kPanelGap));
  const int wanted = panel_->sizeHint().height();
  const int room = std::max(0, overlayEntry_->height() - topLeft.y() - 8);
  const int height = std::min({std::max(wanted, 120), kPanelMaxHeight, room});
  panel_->setGeometry(topLeft.x(), topLeft.y(), width, height);
}

void ChannelSelectorDropdownW::removeOverlay() {
  if (overlayEntry_) {
    QWidget* layer = overlayEntry_;
    overlayEntry_ = nullptr;
    layer->hide();
    layer->deleteLater();
  }
  if (!isDisposing_ && isVisible()) {
    isOpen_ = false;
    update();
  }
}

void ChannelSelectorDropdownW::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
  if (isOpen_)
    removeOverlay();
  else
    showOverlay();
}

void ChannelSelectorDropdownW::paintEvent(QPaintEvent*) {
  const Theme& t = ThemeFactory::current();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF frame = QRectF(rect()).adjusted(0.5, 4.5, -0.5, -4.5);
  p.setPen(QPen(isOpen_ ? t.scheme.primary : t.scheme.outlineVariant, 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(frame, 8, 8);
  const bool empty = !label_ && !channel_;
  p.setPen(empty ? t.scheme.onSurfaceVariant : t.scheme.onSurface);
  const QFont f = selectorFaceFont(font(), empty);
  p.setFont(f);
  const QRect textRect = rect().adjusted(12, 0, -32, 0);
  p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
             QFontMetrics(f).elidedText(title(), Qt::ElideRight, textRect.width()));
  const QPixmap arrow = channelIconPixmap(
      isOpen_ ? ChannelIcon::chevronUp : ChannelIcon::chevronDown, t.scheme.onSurfaceVariant, 20);
  p.drawPixmap(width() - 28, (height() - 20) / 2, arrow);
}
