/*
 * Lets the user pick a mood from a grid and adds its label and emoji to a chat's text field.
 * buildChatColumnMoodSheet takes the labels from the channel's style and wraps the selector in a
 * bottom sheet with a handle. A tap on a cell goes by index to onMoodSelected, which calls the
 * pick callback and then the close callback. Labels and emojis are paired by position, so the
 * order of the incoming label list decides which emoji each label gets.
 */
#include "app/widgetz/mood_selector.h"

#include <QtCore/QPointer>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextCursor>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>
#include <stdexcept>

#include "app/theme/theme_factory.h"
#include "app/widgetz/chat_widget.h"

namespace {

// One mood: the emoji at 32, the label under it at 11 (two lines at most); a tap picks it.
class MsMoodCell final : public QWidget {
 public:
  MsMoodCell(const MoodLabelStrings::Mood& mood, std::function<void()> onTap, QWidget* parent)
      : QWidget(parent), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("mood-cell"));
    setCursor(Qt::PointingHandCursor);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(4);
    auto* emoji = new QLabel(this);
    emoji->setTextFormat(Qt::PlainText);
    QFont ef = emoji->font();
    ef.setPixelSize(32);
    emoji->setFont(ef);
    emoji->setText(mood.second);
    emoji->setAlignment(Qt::AlignCenter);
    auto* label = new QLabel(this);
    label->setObjectName(QStringLiteral("mood-label"));
    // Plain text keeps any markup in a supplied label from being interpreted.
    label->setTextFormat(Qt::PlainText);
    QFont lf = label->font();
    lf.setPixelSize(11);
    label->setFont(lf);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    const QFontMetrics fm(lf);
    // Wrapped text is limited to two line spacings: at 13 pixels each, anything below 26 is cut
    // off.
    label->setMaximumHeight(fm.lineSpacing() * 2);
    label->setText(mood.first);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, ThemeFactory::current().scheme.onSurface);
    label->setPalette(pal);
    column->addWidget(emoji);
    column->addWidget(label);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!pressed_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(path, ThemeFactory::current().highlightColor);
  }
  void mousePressEvent(QMouseEvent* e) override {
    // Another button leaves this false, so its release picks nothing.
    pressed_ = e->button() == Qt::LeftButton;
    update();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // The release must also fall inside the cell, so dragging off it cancels the pick.
    const bool tap = pressed_ && rect().contains(e->position().toPoint());
    pressed_ = false;
    update();
    // Called last, after the pressed state is reset, because the callback may lead to the selector
    // being taken down.
    if (tap && onTap_) onTap_();
  }

 private:
  std::function<void()> onTap_;
  bool pressed_ = false;
};

}  // namespace

// The position in this table is the mood index; moving an entry changes which label it goes with.
const std::array<QString, MoodLabelStrings::kCount>& MoodLabelStrings::emojis() {
  static const std::array<QString, kCount> kEmojis = {
      QString::fromUcs4(U"\U0001F929"), QString::fromUcs4(U"\U0001F60A"),
      QString::fromUcs4(U"\U0001F60C"), QString::fromUcs4(U"\U0001F60E"),
      QString::fromUcs4(U"\U0001F610"), QString::fromUcs4(U"\U0001F612"),
      QString::fromUcs4(U"\U0001F634"), QString::fromUcs4(U"\U0001F611"),
      QString::fromUcs4(U"\U0001F620"), QString::fromUcs4(U"\U0001F624"),
      QString::fromUcs4(U"\U0001F622"), QString::fromUcs4(U"\U0001F614")};
  return kEmojis;
}

// The count is checked here so that each index below kCount has both a label and an emoji; any
// other count throws.
MoodLabelStrings MoodLabelStrings::fromStringList(const QStringList& labels) {
  if (labels.size() != kCount) throw std::invalid_argument("labels must have exactly 12 elements");
  return MoodLabelStrings(labels);
}

// Returns the label first and the emoji second, the order that the cells and onMoodSelected rely
// on. An index outside 0 to kCount - 1 throws before either list is read.
MoodLabelStrings::Mood MoodLabelStrings::getMoodLabel(int index) const {
  if (index < 0 || index >= kCount) throw std::out_of_range("Index out of range for mood labels");
  return {labels_[index], emojis()[static_cast<size_t>(index)]};
}

std::vector<MoodLabelStrings::Mood> MoodLabelStrings::getAllMoodLabels() const {
  std::vector<Mood> out;
  for (int i = 0; i < kCount; ++i) out.push_back(getMoodLabel(i));
  return out;
}

MoodSelectorWidget::MoodSelectorWidget(const MoodLabelStrings& labels,
                                       std::function<void(QString, QString)> onMoodPicked,
                                       std::function<void()> onClose, QWidget* parent)
    : QWidget(parent),
      titleText_(QStringLiteral("Select one to start the day")),
      moods_(labels.getAllMoodLabels()),
      onMoodPicked_(std::move(onMoodPicked)),
      onClose_(std::move(onClose)) {
  setObjectName(QStringLiteral("mood-selector"));
  const ColorScheme& cs = ThemeFactory::current().scheme;
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* box = new QWidget;
  // The style sheet selects the box by this name, which keeps the border off its children, and
  // ChatColumnOverlayMood::sizeHint finds the box by it. Change all of them together.
  box->setObjectName(QStringLiteral("mood-box"));
  box->setAttribute(Qt::WA_StyledBackground, true);
  // A thin border on the top and the sides, none at the bottom.
  box->setStyleSheet(QStringLiteral("#mood-box { background: %1; border: 1px solid %2; "
                                    "border-bottom: none; border-top-left-radius: 8px; "
                                    "border-top-right-radius: 8px; }")
                         .arg(cs.surface.name(), cs.outlineVariant.name()));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(0);
  auto* title = new QLabel(box);
  title->setObjectName(QStringLiteral("mood-title"));
  title->setTextFormat(Qt::PlainText);
  title->setText(titleText_);
  title->setAlignment(Qt::AlignCenter);
  QFont tf = title->font();
  tf.setPixelSize(14);
  tf.setWeight(QFont::Medium);
  title->setFont(tf);
  QPalette pal = title->palette();
  pal.setColor(QPalette::WindowText, cs.onSurface);
  title->setPalette(pal);
  column->addWidget(title);
  column->addSpacing(8);
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(12);
  for (int i = 0; i < static_cast<int>(moods_.size()); ++i) {
    auto* cell = new MsMoodCell(
        moods_[static_cast<size_t>(i)], [this, i] { onMoodSelected(i); }, box);
    // Fills row by row: if kColumns were 4, index 5 would go to row 1, column 1.
    grid->addWidget(cell, i / kColumns, i % kColumns);
    cells_.push_back(cell);
  }
  // Equal stretch shares the spare width evenly among the columns.
  for (int c = 0; c < kColumns; ++c) grid->setColumnStretch(c, 1);
  column->addLayout(grid);
  // Takes up spare height, so the title and the grid stay at the top of a tall box.
  column->addStretch(1);
  scroll->setWidget(box);
  outer->addWidget(scroll);
}

// Hands over the pick first and asks for closing second; either callback may be empty. An index
// outside moods_ throws from at().
void MoodSelectorWidget::onMoodSelected(int index) {
  const auto& [label, emoji] = moods_.at(static_cast<size_t>(index));
  // Copies: the callbacks may take this selector down.
  const auto picked = onMoodPicked_;
  // Copied before the first call, because that call may already destroy the member it would be
  // read from.
  const auto close = onClose_;
  if (picked) picked(label, emoji);
  if (close) close();
}

// The sheet may take 60 percent of the available height less 20: for 820 that is 800 * 0.6 = 480.
// The label list must have the exact count that fromStringList checks, or construction throws.
ChatColumnOverlayMood::ChatColumnOverlayMood(const QStringList& labels,
                                             std::function<void(QString, QString)> onMoodPicked,
                                             std::function<void()> onClose, int availableHeight,
                                             QWidget* parent)
    : QWidget(parent), maxHeight_(static_cast<int>((availableHeight - 20) * 0.6)) {
  setObjectName(QStringLiteral("mood-sheet"));
  setMaximumWidth(kMaxWidth);
  auto* column = new QVBoxLayout(this);
  // The 20 pixels are the strip in which paintEvent draws the handle, so the two must change
  // together.
  column->setContentsMargins(0, 8 + 4 + 8, 0, 0);  // the handle sits 8 below the edge
  selector_ = new MoodSelectorWidget(MoodLabelStrings::fromStringList(labels),
                                     std::move(onMoodPicked), std::move(onClose), this);
  column->addWidget(selector_);
}

// Measures the box inside the scroll area, because a scroll area limits its own size hint and
// would not report the full content. A box 300 high asks for 20 + 300 + 2 = 322; one 500 high
// would need 522 and is held to a maximum of 480, with the rest reached by scrolling. A negative
// maximum counts as 0.
QSize ChatColumnOverlayMood::sizeHint() const {
  QWidget* box = selector_->findChild<QWidget*>(QStringLiteral("mood-box"));
  const int content = 20 + (box ? box->sizeHint().height() : selector_->sizeHint().height()) + 2;
  return {kMaxWidth, std::min(content, std::max(0, maxHeight_))};
}

void ChatColumnOverlayMood::paintEvent(QPaintEvent*) {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The top 5 pixels are left free for the shadow.
  const QRectF r = QRectF(rect()).adjusted(0, 5, 0, 0);
  QPainterPath sheet;
  // The shape runs 20 pixels past the bottom of the widget, so its lower rounded corners fall
  // outside the visible area.
  sheet.addRoundedRect(r.adjusted(0, 0, 0, 20), 20, 20);  // top corners only
  // A soft shadow above the sheet.
  for (int i = 1; i <= 5; ++i) {
    QPainterPath halo;
    halo.addRoundedRect(r.adjusted(0, -i, 0, 20), 20, 20);
    // The alpha goes 10, 8, 6, 4, 2 as the shape grows by one pixel a step. The shapes overlap, so
    // the shade is darkest next to the sheet and faintest at the widget's top edge.
    p.fillPath(halo, QColor(0, 0, 0, 10 - 2 * (i - 1)));
  }
  p.setClipRect(rect());
  p.fillPath(sheet, cs.surface);
  p.setPen(Qt::NoPen);
  p.setBrush(withOpacity(cs.onSurfaceVariant, 0.4));
  // Centred: in a sheet 640 wide it starts at x = 300. It covers y from 13 to 17, inside the 20
  // pixels kept free above the selector.
  p.drawRoundedRect(QRectF((width() - 40) / 2.0, 5 + 8, 40, 4), 2, 2);
}

// The sheet is made without a parent, so the caller has to place it in one. Its callbacks can
// outlive the chat widget, so they hold a guarded pointer and do nothing once the widget is gone.
QWidget* buildChatColumnMoodSheet(ChatWidget* column) {
  QPointer<ChatWidget> self(column);
  QStringList labels;
  for (const std::string& t : column->channel()->style.data.texts) {
    labels << QString::fromStdString(t);
  }
  return new ChatColumnOverlayMood(
      labels,
      [self](const QString& label, const QString& emoji) {
        if (!self) return;
        QPlainTextEdit* field = self->textField();
        // The pick goes after the text already typed, label then emoji, with no separator added.
        field->setPlainText(field->toPlainText() + label + emoji);
        QTextCursor c = field->textCursor();
        // setPlainText puts the cursor back at the start, so it is moved to the end for further
        // typing.
        c.movePosition(QTextCursor::End);
        field->setTextCursor(c);
        // The text must be seen where it landed, though the field does not take the keyboard.
        self->expandComposer(false);
        field->clearFocus();
      },
      [self] {
        if (self) self->hideOverlay();
      },
      column->height());
}
