#include "app/widget_chatz/message_row.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "app/notify/dynamic_messages_notify.h"
#include "app/theme/theme_factory.h"
#include "app/widget_chatz/reaction_views.h"
#include "app/widget_chatz/text_rows.h"
#include "app/widgetz/chat_widget.h"
#include "core/utilz/qlog.h"

namespace {

QString mrQ(const std::string& s) { return QString::fromStdString(s); }

QLabel* mrPlainLabel(const QString& text, QWidget* parent, int pointSize = 0, bool bold = false) {
  auto* l = new QLabel(parent);
  l->setTextFormat(Qt::PlainText);
  l->setText(text);
  l->setWordWrap(true);
  if (pointSize > 0 || bold) {
    QFont f = l->font();
    if (pointSize > 0) f.setPixelSize(pointSize);
    f.setBold(bold);
    l->setFont(f);
  }
  return l;
}

// The error or pending mark under an own message.
class MrStatusMark final : public QWidget {
 public:
  MrStatusMark(bool failed, QWidget* parent) : QWidget(parent), failed_(failed) {
    setFixedSize(16, 16);
    setObjectName(failed ? QStringLiteral("status-failed") : QStringLiteral("status-pending"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = failed_ ? QColor(0xD3, 0x2F, 0x2F) : QColor(0xFF, 0xB3, 0x00);
    p.setPen(QPen(c, 1.6));
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    if (failed_) {
      p.drawLine(QPointF(8, 4.5), QPointF(8, 9));
      p.drawPoint(QPointF(8, 11.5));
    } else {
      p.drawLine(QPointF(8, 8), QPointF(8, 4.5));
      p.drawLine(QPointF(8, 8), QPointF(10.5, 9.5));
    }
  }

 private:
  bool failed_;
};

// The sender's name: a light label that reports a tap (a button costs more to build per row).
class MrSenderName final : public QLabel {
 public:
  MrSenderName(const QString& name, const QColor& color, QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("sender-name"));
    setTextFormat(Qt::PlainText);
    setText(name);
    setCursor(Qt::PointingHandCursor);
    setContentsMargins(4, 0, 4, 0);
    QFont f = font();
    f.setBold(true);
    setFont(f);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, color);
    setPalette(pal);
  }

  std::function<void()> onTap;

 protected:
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    e->accept();
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap) onTap();
  }
};

// The reactions of a message: the badges at the message's side; its taps stop here.
class MrReactionStrip final : public QWidget {
 public:
  MrReactionStrip(const MsgDataUI::Reactions& reactions, bool alignEnd,
                  std::shared_ptr<ChannelStateUI> channel, ReactionBadgesWidget::Details details,
                  QWidget* parent)
      : QWidget(parent) {
    setObjectName(QStringLiteral("reactions-strip"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    if (alignEnd) row->addStretch(1);
    row->addWidget(
        new ReactionBadgesWidget(reactions, std::move(channel), std::move(details), this));
    if (!alignEnd) row->addStretch(1);
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }
};

// The message block: divider, header and body in a column, with the reactions strip laid over
// its own slot 10 px higher than the slot lies.
class MrBlock final : public QWidget {
 public:
  explicit MrBlock(QWidget* parent) : QWidget(parent), column_(new QVBoxLayout(this)) {
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(2);
  }
  QVBoxLayout* column() const { return column_; }
  void setStrip(QWidget* strip) {
    strip_ = strip;
    const int h = strip->sizeHint().height();
    slot_ = new QSpacerItem(0, std::max(0, h - MessageRowW::kReactionLift), QSizePolicy::Minimum,
                            QSizePolicy::Fixed);
    column_->addItem(slot_);
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    if (!strip_) return;
    column_->setGeometry(rect());
    const QRect slot = slot_->geometry();
    strip_->setGeometry(0, slot.y() - MessageRowW::kReactionLift, width(),
                        strip_->sizeHint().height());
    strip_->raise();
  }

 private:
  QVBoxLayout* column_;
  QWidget* strip_ = nullptr;
  QSpacerItem* slot_ = nullptr;
};

}  // namespace

QWidget* DynamicMessagesNotify::genWidget(QWidget* parent, size_t index,
                                          const NamedRowValues& values, size_t length) {
  if (index >= llist.size()) return nullptr;
  const MsgDataUIPtr& m = llist[index];
  if (m->isRemoved) return nullptr;  // keeps its place, shows nothing
  return new MessageRowW(*this, m, index, length, values, parent);
}

bool MessageRowW::showsHeader(const MsgDataUIList& list, size_t index, size_t n) {
  const MsgDataUI& m = *list[index];
  const MsgDataUI* older = index + 1 < list.size() ? list[index + 1].get() : nullptr;
  const bool considered = !older || older->msgData.userUuid() != m.msgData.userUuid() ||
                          !older->showHeader() || index + 1 == n;
  return considered && m.showHeader();
}

std::string MessageRowW::reactorName(const MsgDataUI& m, const ChannelStateUI* channel) {
  if (channel) {
    const std::string& uuid = m.msgData.userUuid();
    std::shared_ptr<SomebodyStateUI> member =
        channel->me && channel->me->uuid == uuid ? channel->me : channel->othersMap.find(uuid);
    if (member) return member->displayName();
  }
  return m.alias();
}

MessageRowW::MessageRowW(DynamicMessagesNotify& notify, MsgDataUIPtr message, size_t index,
                         size_t length, const NamedRowValues& values, QWidget* parent)
    : QWidget(parent),
      notify_(notify),
      message_(std::move(message)),
      channel_(values.channelStateUI) {
  setObjectName(QStringLiteral("message-row"));
  const MsgDataUI& m = *message_;
  const Theme& theme = ThemeFactory::current();
  pending_ = m.me && !m.isSent && !m.sendFailed;

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(12, 2, 12, 2);
  outer->setSpacing(2);
  const Qt::Alignment side = m.me ? Qt::AlignRight : Qt::AlignLeft;

  auto* block = new MrBlock(this);
  block->setObjectName(QStringLiteral("message-block"));
  if (const auto divider = notify_.dividerAt(index)) {
    block->column()->addWidget(new DateDividerWidget(mrQ(*divider), block));
  }
  if (showsHeader(notify_.llist, index, length)) {
    auto* name = new MrSenderName(mrQ(m.alias()), theme.scheme.primary, block);
    name->onTap = [this] { onSenderTapped(); };
    block->column()->addWidget(name, 0, side);
    header_ = name;
  }
  if (QWidget* body = buildBody(values)) {
    body->setParent(block);
    block->column()->addWidget(body);  // full width: its height is measured at that width
  }
  if (channel_ && m.reactions && !m.reactions->empty()) {
    // The row option takes names: the badges resolve the uuids first.
    block->setStrip(
        new MrReactionStrip(*m.reactions, m.me, channel_, values.showReactionDetails, block));
  }
  if (pending_) {
    auto* effect = new QGraphicsOpacityEffect(block);
    effect->setOpacity(0.5);
    block->setGraphicsEffect(effect);
  }
  outer->addWidget(block);

  if (m.me && (m.sendFailed || !m.isSent)) {
    outer->addWidget(new MrStatusMark(m.sendFailed, this), 0, side);
  }
  if (m.detailsShown || values.showDetails) {
    auto* details = new ChatMsgDetailsWidget(m, notify_.clock(), this);
    outer->addWidget(details);
    details_ = details;
  }
}

QWidget* MessageRowW::buildBody(const NamedRowValues& values) {
  (void)values;
  const MsgDataUI& m = *message_;
  const auto typeText = [&] { return mrQ(std::string(msgTypeName(m.msgData.type()))); };
  QLabel* body = nullptr;
  switch (m.msgData.type()) {
    case MsgType::dummy:
      return nullptr;
    case MsgType::text: {
      auto* text = new TextWidget(message_, channel_, this);
      text->setObjectName(QStringLiteral("message-body"));
      return text;
    }
    case MsgType::emoji_large:
      body = mrPlainLabel(mrQ(m.msgData.content()), this, 40);
      break;
    case MsgType::reaction: {
      // Lives while on screen: a row scrolled away is destroyed and its notice starts again
      // when it comes back.
      DynamicMessagesNotify* notify = &notify_;
      MsgDataUIPtr msg = message_;
      auto* notice = new ReactionNotificationWidget(
          mrQ(m.msgData.content()), mrQ(reactorName(m, channel_.get())),
          [notify, msg] { notify->scheduleRemoval(msg, std::chrono::milliseconds(0)); },
          notify_.clock(), this);
      notice->setObjectName(QStringLiteral("message-body"));
      return notice;
    }
    case MsgType::alias_response: {
      body = mrPlainLabel(typeText(), this, 13);
      std::weak_ptr<MsgDataUI> weak = message_;
      notify_.scheduleRemoval(message_, kAliasResponseLength, [weak] {
        if (auto m = weak.lock()) m->isRemoved = true;
      });
      break;
    }
    case MsgType::decrypt_error:
    case MsgType::alias:
    case MsgType::deleted:
    case MsgType::clear_messages:
    case MsgType::leave:
    case MsgType::attachment:
      body = mrPlainLabel(typeText(), this, 13);
      break;
    default:
      // The type, the key and the sender only: the message's text form may hold its text.
      Qlog::log().error("[DNM] Unhandled MsgType in DynamicMessagesNotify: MsgType." +
                        std::string(msgTypeName(m.msgData.type())) +
                        " key=" + std::to_string(m.msgData.timestampMillis()) +
                        " uuid=" + m.msgData.userUuid());
      return nullptr;
  }
  body->setObjectName(QStringLiteral("message-body"));
  body->setAlignment(m.me ? Qt::AlignRight : Qt::AlignLeft);
  return body;
}

void MessageRowW::onSenderTapped() {
  ChatWidget* column = ChatWidget::of(this);
  if (!column || !channel_) {
    Qlog::log().error("[DNM] ChatWidgetState or channel not found for own alias tap");
    return;
  }
  if (message_->me) {
    column->showAliasSetupOverlay(channel_);
  } else {
    std::shared_ptr<SomebodyStateUI> sender = message_->sender;
    if (!sender) sender = channel_->othersMap.find(message_->msgData.userUuid());
    column->showAliasSetupOverlay(channel_, false, false, sender);
  }
}

void MessageRowW::mousePressEvent(QMouseEvent* e) {
  pressed_ = e->button() == Qt::LeftButton;
  e->accept();
}

void MessageRowW::mouseReleaseEvent(QMouseEvent* e) {
  if (!pressed_ || e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) {
    pressed_ = false;
    return;
  }
  pressed_ = false;
  message_->detailsShown = !message_->detailsShown;
  notify_.rowChanged(message_);  // this row is built anew; nothing touches `this` after
}
