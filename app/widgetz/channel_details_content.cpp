/*
 * Shows a channel as a column of collapsible section cards and wraps that column in a framed,
 * scrolling popup card. What is drawn follows from the shared channel model, the configuration,
 * the flags in state_ and the current theme: toggles and load() change the flags or the model and
 * then call redraw(), which replaces the whole body. The constructor draws from the model at once
 * and then starts load(), which asks for fresh invites and media settings and writes them into
 * that same model. The framed card serves both as a modal and as an overlay of the chat column,
 * differing in who handles its close button.
 */
#include "app/widgetz/channel_details_content.h"

#include <QtCore/QPointer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "app/bloc/app_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/proc/proc_main.h"
#include "app/theme/theme_factory.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/chat_widget.h"
#include "app/widgetz/kit_icons.h"
#include "app/widgetz/modal_host.h"
#include "app/widgetz/my_text.h"
#include "app/widgetz/relay_pool_details_content.h"
#include "app/widgetz/relay_pool_details_dropdown.h"
#include "core/async/detached.h"
#include "core/bloc/channel_state_ui.h"
#include "core/bloc/relay_state_ui.h"
#include "core/data/records/channel_share_invite_data.h"
#include "core/data/records/media_settings_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/data/records/zaq_data.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/utilz/qlog.h"

namespace {

using namespace std::chrono_literals;

constexpr int kCdcLabelColumn = 120;
constexpr int kCdcSectionGap = 20;
// Used by the card's maximum width, its size hint and the modal's layout. They have to agree: a
// wider rectangle from the modal would be cut down to the card's maximum and leave it off centre.
constexpr int kCdcCardMaxWidth = 400;
// The invite's uuid is appended to this directly, with no encoding, so the prefix has to end right
// at the equals sign.
const char* const kCdcInviteLinkPrefix = "com.vornel://qex/chat?invite-code=";

QString cdcQ(const std::string& s) { return QString::fromStdString(s); }
QString cdcYesNo(bool b) { return b ? QStringLiteral("Yes") : QStringLiteral("No"); }

QLabel* cdcText(const QString& text, int px, int weight, QColor color) {
  auto* l = MyText::label(text, TextStyle(color, px, weight));
  return l;
}

// The style rule is bound to the object name, so the border and background stay on the card and do
// not spread to the labels inside it. The background is written with its alpha; plain name() would
// drop that and turn the transparent default into opaque black.
QFrame* cdcCard(const QString& objectName, QColor border, QColor background = Qt::transparent) {
  auto* card = new QFrame;
  card->setObjectName(objectName);
  card->setStyleSheet(QStringLiteral("#%1 { border: 1px solid %2; border-radius: 12px;"
                                     " background: %3; }")
                          .arg(objectName, border.name(), background.name(QColor::HexArgb)));
  return card;
}

QFrame* cdcRule(QColor color) {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFixedHeight(1);
  line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(color.name()));
  return line;
}

// Any number other than 2, 3 or 4 reads as HKDF-SHA-256, so a further function needs its own case
// here or it is shown under that name.
QString cdcKdfName(int64_t kdf) {
  switch (kdf) {
    case 2:
      return QStringLiteral("HKDF-SHA-384");
    case 3:
      return QStringLiteral("HKDF-SHA-512");
    case 4:
      return QStringLiteral("HKDF-Blake2b-512");
    default:
      return QStringLiteral("HKDF-SHA-256");
  }
}

// The settings keep the mode as an index, which exportModeAt() turns into the enum. The switch has
// no default label, so a compiler can warn when the enum gains a mode without a text; the
// compatible mode leaves the switch for the last return.
QString cdcExportModeText(int64_t index) {
  switch (exportModeAt(index)) {
    case MediaImageExportMode::hybridOriginalPlusJpg:
      return QStringLiteral("Hybrid: Original + JPG");
    case MediaImageExportMode::originalOnly:
      return QStringLiteral("Original only");
    case MediaImageExportMode::compatibleJpgOnly:
      break;
  }
  return QStringLiteral("Compatible: JPG only");
}

// Built like cdcExportModeText(): the original size is the case that falls out to the last return.
QString cdcResizeText(int64_t index) {
  switch (resizeOptionAt(index)) {
    case MediaImageResizeOption::fit2048:
      return QStringLiteral("Large (max 2048px)");
    case MediaImageResizeOption::fit1280:
      return QStringLiteral("Medium (max 1280px)");
    case MediaImageResizeOption::fit1024:
      return QStringLiteral("Small (max 1024px)");
    case MediaImageResizeOption::fit720:
      return QStringLiteral("Tiny (max 720px)");
    case MediaImageResizeOption::original:
      break;
  }
  return QStringLiteral("Original size");
}

// The pool object attached to the channel wins over a lookup by id. The result may be null, which
// poolCard() takes as a channel without a pool.
std::shared_ptr<RelayPoolUI> cdcPoolOf(const ChannelStateUI& channel) {
  if (channel.relayPoolUI) return channel.relayPoolUI;
  return AppState::instance().connectionState.getRelayPool(channel.relayPoolID);
}

// The key ends up in the card's object name, such as "section-media", which is also its style
// selector. invitesSection() writes "section-invites" out by hand for its loading card, so that
// text and this key must stay alike.
QString cdcSectionKey(ChannelDetailsContent::Section s) {
  using S = ChannelDetailsContent::Section;
  switch (s) {
    case S::details:
      return QStringLiteral("details");
    case S::members:
      return QStringLiteral("members");
    case S::invites:
      return QStringLiteral("invites");
    case S::encryption:
      return QStringLiteral("encryption");
    case S::media:
      return QStringLiteral("media");
  }
  return {};
}

}  // namespace

ChannelDetailsContent::ChannelDetailsContent(std::shared_ptr<ChannelStateUI> channel,
                                             ChannelDetailsConfig config, QWidget* parent)
    : QWidget(parent), channel_(std::move(channel)), config_(config) {
  setObjectName(QStringLiteral("ChannelDetailsContent"));
  // The starting flags have to be in place before the first redraw(), which reads them. Only these
  // two sections can be opened through the configuration.
  state_.detailsExpanded = config_.detailsInitiallyExpanded;
  state_.membersExpanded = config_.membersInitiallyExpanded;
  // redraw() adds the body to this layout, so it must exist before the first call.
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  redraw();
  // The task begins running inside this call and goes as far as its first wait, so the loading
  // card is already drawn when the constructor returns. load() deals with failed requests and
  // unreadable answers itself; this handler gets what escapes from the rest.
  startDetached(load(), [](const std::string& e) {
    Qlog::log().error("[ChannelDetailsContent] loading the details failed: " + e);
  });
}

// The day comes from the application's clock, not straight from the system, so "Today" and
// "Yesterday" agree with the time the rest of the application uses.
QDate ChannelDetailsContent::today() const {
  return AppState::instance().clock().now().toLocalTime().date();
}

// Marks the content as loading, asks for the details, copies a readable answer into the shared
// model and draws again. With no process to ask, an exception, an unsuccessful result or
// unreadable data, the model stays as it was and the same final redraw takes the loading card
// away.
QCoro::Task<void> ChannelDetailsContent::load() {
  // The widget can be destroyed while the request is waiting, so the pointer is tested after the
  // wait before any member is touched. The local copy of the channel keeps the model alive
  // meanwhile.
  QPointer<ChannelDetailsContent> self(this);
  const auto channel = channel_;
  state_.isLoading = true;
  redraw();
  // Stays null when there is no process to ask, which is then handled like a failed request.
  std::shared_ptr<const GetChannelDetailsResult> result;
  try {
    if (ProcMain* proc = AppState::instance().getProcInitSafe())
      result = co_await proc->getChannelDetails(channel->dbid);
  } catch (const std::exception&) {
    result.reset();  // a failure keeps what the model has
  }
  if (!self) co_return;
  if (result && result->success) {
    try {
      std::vector<std::shared_ptr<ChannelShareInviteData>> invites;
      for (const vessa::Map& map : result->shareInvites)
        invites.push_back(ChannelShareInviteData::fromMap(map));
      std::shared_ptr<MediaSettingsData> media;
      if (result->media) media = MediaSettingsData::fromMap(vessa::Map(*result->media));
      // Nothing changes unless the whole answer reads.
      channel->shareInviteList = std::move(invites);
      // An answer without media settings keeps those the model has, whereas the invite list is
      // replaced even by an empty one.
      if (media) channel->media = std::move(media);
    } catch (const std::exception& e) {
      Qlog::log().warning(std::string("[ChannelDetailsContent] unreadable details: ") + e.what());
    }
  }
  // Must be cleared before the redraw, because invitesSection() shows its loading card for as long
  // as the flag is set.
  state_.isLoading = false;
  redraw();
}

// Sections open and close independently; opening one leaves the others alone. The whole column is
// rebuilt each time, including the button whose click led here.
void ChannelDetailsContent::toggle(Section section) {
  switch (section) {
    case Section::details:
      state_.detailsExpanded = !state_.detailsExpanded;
      break;
    case Section::members:
      state_.membersExpanded = !state_.membersExpanded;
      break;
    case Section::invites:
      state_.invitesExpanded = !state_.invitesExpanded;
      break;
    case Section::encryption:
      state_.encryptionExpanded = !state_.encryptionExpanded;
      break;
    case Section::media:
      state_.mediaExpanded = !state_.mediaExpanded;
      break;
  }
  redraw();
}

// One switch covers all members. It lives in state_, so it survives both a redraw and closing and
// reopening the members section.
void ChannelDetailsContent::toggleMemberUuids() {
  state_.showMemberUuids = !state_.showMemberUuids;
  redraw();
}

// Reads the titles back from the cards in layout order, through the "sectionTitle" property that
// each card is given. The channel title carries no such property and is skipped. While the details
// load, the invites card reports its loading text instead of its usual title.
QStringList ChannelDetailsContent::sectionTitles() const {
  QStringList out;
  if (!body_) return out;
  for (int i = 0; i < body_->layout()->count(); ++i)
    if (QWidget* w = body_->layout()->itemAt(i)->widget())
      if (w->property("sectionTitle").isValid()) out << w->property("sectionTitle").toString();
  return out;
}

// Gives "Today 3:05 PM", "Yesterday 12:30 AM" or, for other days, month, day and year without
// padding, such as "3/7/2024 9:00 AM". The caller passes the day that counts as today, so the
// result does not depend on a clock read in here.
QString ChannelDetailsContent::dateTimeText(const vessa::DateTime& value, const QDate& today) {
  const QDateTime at =
      QDateTime::fromMSecsSinceEpoch(value.micros / 1000, value.utc ? Qt::UTC : Qt::LocalTime);
  const QDate d = at.date();
  QString date;
  if (d == today)
    date = QStringLiteral("Today");
  else if (d == today.addDays(-1))
    date = QStringLiteral("Yesterday");
  else
    date = QStringLiteral("%1/%2/%3").arg(d.month()).arg(d.day()).arg(d.year());
  const int h = at.time().hour();
  // Hours 0 and 12 both leave a remainder of 0 and must read as 12: hour 0 gives 12 AM, hour 12
  // gives 12 PM and hour 15 gives 3 PM.
  const int h12 = h % 12 == 0 ? 12 : h % 12;
  return QStringLiteral("%1 %2:%3 %4")
      .arg(date)
      .arg(h12)
      .arg(at.time().minute(), 2, 10, QLatin1Char('0'))
      .arg(h < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

// Collects label and value pairs that rowsBox() later draws in this order. Optional facts such as
// the alias or the tags are left out when unset or empty, while "Last Seen" keeps its row with a
// blank value.
std::vector<ChannelDetailsContent::Row> ChannelDetailsContent::detailRows(const ChannelStateUI& c,
                                                                          bool showRelayPoolCard,
                                                                          const QDate& today) {
  std::vector<Row> rows;
  rows.emplace_back(QStringLiteral("Name"), cdcQ(c.channelName));
  if (c.alias && !c.alias->empty()) rows.emplace_back(QStringLiteral("Alias"), cdcQ(*c.alias));
  // The pool's name gets a row only when no pool card is shown, since that card already presents
  // the pool.
  if (c.relayPoolUI && !showRelayPoolCard) {
    const auto& data = c.relayPoolUI->relayPoolData;
    rows.emplace_back(QStringLiteral("Relay Pool"), data ? cdcQ(data->name) : QString());
  }
  if (c.notifyAllowed) {
    rows.emplace_back(QStringLiteral("Notifications"),
                      c.notifyEnabled ? QStringLiteral("Enabled") : QStringLiteral("Disabled"));
    // The notification alias is nested under the permission: a channel that may not notify shows
    // neither row, even if an alias is stored.
    if (c.notifyAlias && !c.notifyAlias->empty())
      rows.emplace_back(QStringLiteral("Notify Alias"), cdcQ(*c.notifyAlias));
  }
  rows.emplace_back(QString(), QString());  // the divider
  rows.emplace_back(QStringLiteral("ID"), QString::number(c.dbid));
  rows.emplace_back(QStringLiteral("UUID"), cdcQ(c.uuid));
  rows.emplace_back(QStringLiteral("Stored Messages"), QString::number(c.totalMsgCount));
  rows.emplace_back(QStringLiteral("Loaded Messages"),
                    QString::number(static_cast<qulonglong>(c.messagesLength())));
  rows.emplace_back(QStringLiteral("New Messages"), QString::number(c.newMsgCount));
  // The pool's own flag lags behind its relays (it is set per chat space from the worker's last
  // full snapshot): a pool with a connected relay carries messages, so it reads as connected.
  auto& model = AppState::instance().connectionState;
  // The same choice as in cdcPoolOf(): the attached pool first, then the lookup by id. With no
  // pool at all the row reads "No".
  const auto pool = c.relayPoolUI ? c.relayPoolUI : model.getRelayPool(c.relayPoolID);
  rows.emplace_back(QStringLiteral("Connected"),
                    cdcYesNo(pool && (pool->isConnected ||
                                      isRelayPoolOnline(*pool->relayPoolData, model))));
  // The map holds the other members only, so one is added for the user: three others give 4. The
  // title in membersSection() counts the same way.
  rows.emplace_back(QStringLiteral("Members"),
                    QString::number(static_cast<qulonglong>(c.othersMap.size() + 1)));
  rows.emplace_back(QStringLiteral("Sharing Enabled"), cdcYesNo(c.shareEnabled));
  rows.emplace_back(QStringLiteral("Admin Enabled"), cdcYesNo(c.isAdmin));
  rows.emplace_back(QStringLiteral("Last Seen"),
                    c.lastSeenDate ? dateTimeText(*c.lastSeenDate, today) : QString());
  rows.emplace_back(QStringLiteral("Created"), dateTimeText(c.creationDate, today));
  if (c.tags && !c.tags->empty()) rows.emplace_back(QStringLiteral("Tags"), cdcQ(*c.tags));
  return rows;
}

// A combination of 0 stands for no encryption and gives a single status row, as the other
// parameters would then mean nothing. Otherwise the "Ratchet" and "Forward Secrecy" rows are fixed
// texts and the rest is read from the record.
std::vector<ChannelDetailsContent::Row> ChannelDetailsContent::encryptionRows(const ZAQData& z) {
  if (z.combo() == 0)
    return {{QStringLiteral("Status"),
             QStringLiteral("No encryption \u2014 messages sent in plaintext")}};
  return {
      {QStringLiteral("Algorithm"), cdcQ(ZAQData::comboLabel(z.combo()))},
      {QStringLiteral("Cipher Layers"), QString::number(z.iterations())},
      {QStringLiteral("Key Derivation"), cdcKdfName(z.kdfFunction())},
      {QStringLiteral("Ratchet"), QStringLiteral("Double Ratchet")},
      {QStringLiteral("Key Rotation"),
       z.ratchetFrequency() == 0 ? QStringLiteral("Every message")
                                 : QStringLiteral("Every %1 messages").arg(z.ratchetFrequency())},
      {QStringLiteral("Forward Secrecy"), QStringLiteral("Enabled")},
      {QStringLiteral("Padding"),
       QStringLiteral("%1-byte blocks (min %2 bytes)").arg(z.blockSize()).arg(z.minPaddingBytes())},
  };
}

std::vector<ChannelDetailsContent::Row> ChannelDetailsContent::mediaRows(
    const MediaSettingsData& m) {
  return {{QStringLiteral("Image Format"), cdcExportModeText(m.imageExportMode)},
          {QStringLiteral("Resize"), cdcResizeText(m.imageResizeOption)},
          {QStringLiteral("Strip Metadata"), cdcYesNo(m.stripMetadata)}};
}

// Lists the names in the order membersSection() draws them: the user first, then the others sorted
// without regard to case. Both places sort for themselves, so a change of order has to be made in
// both.
QStringList ChannelDetailsContent::memberNames(const ChannelStateUI& channel) {
  std::vector<QString> others;
  for (const auto& [uuid, member] : channel.othersMap)
    if (member) others.push_back(cdcQ(member->displayName()));
  // The stable sort leaves names that differ only in case, such as "Anna" and "anna", in the map's
  // order.
  std::stable_sort(others.begin(), others.end(),
                   [](const QString& a, const QString& b) { return a.toLower() < b.toLower(); });
  QStringList out;
  if (channel.me) out << cdcQ(channel.me->displayName());
  for (const QString& name : others) out << name;
  return out;
}

// Draws the pairs as two columns, a fixed one for labels and a stretching one for values. With
// highlighted set, both take the same stronger colour. The box has no parent yet; sectionCard()
// takes it into the card's layout.
QWidget* ChannelDetailsContent::rowsBox(const std::vector<Row>& rows, bool highlighted) {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  auto* box = new QWidget;
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 4, 0, 0);
  v->setSpacing(6);
  for (const auto& [label, value] : rows) {
    // An empty label is the agreed mark for a divider, so a real row must have a label or its
    // value is lost.
    if (label.isEmpty()) {
      v->addWidget(cdcRule(cs.outlineVariant));
      continue;
    }
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    auto* l = cdcText(label, 12, 600, highlighted ? cs.onSecondaryContainer : cs.onSurfaceVariant);
    l->setFixedWidth(kCdcLabelColumn);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    line->addWidget(l);
    // Break points after "-" and "," so that a uuid or a tag list wraps in its column.
    QString shown = value;
    shown.replace(QLatin1Char('-'), QStringLiteral("-\u200B"))
        .replace(QLatin1Char(','), QStringLiteral(",\u200B"));
    auto* val = cdcText(shown, 13, 400, highlighted ? cs.onSecondaryContainer : cs.onSurface);
    val->setObjectName(QStringLiteral("row-value"));
    // The value labels share one object name, so this property is what tells their rows apart.
    val->setProperty("rowLabel", label);
    val->setWordWrap(true);
    // A long value without blanks wraps in its column instead of widening the card.
    val->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    val->setMinimumWidth(0);
    val->setTextInteractionFlags(Qt::TextSelectableByMouse);
    line->addWidget(val, 1);
    v->addLayout(line);
  }
  return box;
}

// The body doubles as the open or closed state: null draws a closed card with a downward arrow and
// no rule, anything else an open one. The extra header widget may be null as well. Both are handed
// over to the card's layout and are then owned by the card.
QWidget* ChannelDetailsContent::sectionCard(Section section, const QString& title,
                                            QWidget* extraHeader, QWidget* body) {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  auto* card = cdcCard(QStringLiteral("section-") + cdcSectionKey(section), cs.outlineVariant);
  auto* v = new QVBoxLayout(card);
  v->setContentsMargins(12, 8, 12, 10);
  v->setSpacing(6);
  auto* header = new QHBoxLayout;
  auto* toggleButton = new QToolButton;
  toggleButton->setObjectName(QStringLiteral("section-toggle"));
  toggleButton->setAutoRaise(true);
  toggleButton->setText(body ? QStringLiteral("\u25B2") : QStringLiteral("\u25BC"));
  toggleButton->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(cs.primary.name()));
  QPointer<ChannelDetailsContent> self(this);
  connect(toggleButton, &QToolButton::clicked, this, [self, section] {
    if (self) self->toggle(section);
  });
  header->addWidget(toggleButton);
  auto* t = cdcText(title, 15, 700, cs.primary);
  t->setObjectName(QStringLiteral("section-title"));
  header->addWidget(t, 1);
  if (extraHeader) header->addWidget(extraHeader);
  v->addLayout(header);
  // This is the mark sectionTitles() looks for, so a card built elsewhere has to set it too.
  card->setProperty("sectionTitle", title);
  if (body) {
    v->addWidget(cdcRule(cs.outlineVariant));
    v->addWidget(body);
  }
  return card;
}

// Gives the dropdown for a known pool, or an error-coloured card saying that the channel is now
// read-only. Both carry the "sectionTitle" property, as neither goes through sectionCard().
QWidget* ChannelDetailsContent::poolCard() {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  if (const auto pool = cdcPoolOf(*channel_)) {
    auto* card = new RelayPoolDetailsDropdown(pool, QStringLiteral("Relay Pool"));
    card->setProperty("sectionTitle", QStringLiteral("Relay Pool"));
    return card;
  }
  auto* card = cdcCard(QStringLiteral("no-pool-card"), cs.error);
  card->setProperty("sectionTitle", QStringLiteral("No relay pool"));
  auto* h = new QHBoxLayout(card);
  h->setContentsMargins(14, 12, 14, 12);
  auto* icon = new QLabel;
  icon->setPixmap(kitIcon(KitIcon::remove, cs.error).pixmap(24, 24));
  h->addWidget(icon, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->addWidget(cdcText(QStringLiteral("Relay Pool"), 15, 700, cs.onSurface));
  texts->addWidget(cdcText(QStringLiteral("No relay pool"), 14, 700, cs.error));
  auto* note = cdcText(QStringLiteral("This channel no longer has a relay pool. It remains "
                                      "available in read-only mode only."),
                       12, 400, cs.onSurfaceVariant);
  note->setWordWrap(true);
  texts->addWidget(note);
  h->addLayout(texts, 1);
  return card;
}

// Requires channel_->zaq to be set, which redraw() checks before calling. The lock and the badge
// sit in the header, so the encryption status stays visible while the section is closed.
QWidget* ChannelDetailsContent::encryptionSection() {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  const bool enabled = channel_->zaq->combo() != 0;
  auto* extra = new QWidget;
  auto* h = new QHBoxLayout(extra);
  h->setContentsMargins(0, 0, 0, 0);
  auto* lock = cdcText(enabled ? QStringLiteral("\U0001F512") : QStringLiteral("\U0001F513"), 14,
                       400, enabled ? cs.primary : cs.error);
  lock->setObjectName(enabled ? QStringLiteral("lock-closed") : QStringLiteral("lock-open"));
  h->addWidget(lock);
  auto* badge = cdcText(enabled ? QStringLiteral("Enabled") : QStringLiteral("Disabled"), 11, 600,
                        enabled ? cs.onPrimaryContainer : cs.onErrorContainer);
  badge->setObjectName(QStringLiteral("encryption-badge"));
  badge->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px; padding: 2px 8px;")
                           .arg((enabled ? cs.primaryContainer : cs.errorContainer).name()));
  h->addWidget(badge);
  QWidget* body = nullptr;
  // The rows are highlighted when encryption is off, which makes the single plaintext notice stand
  // out.
  if (state_.encryptionExpanded) body = rowsBox(encryptionRows(*channel_->zaq), !enabled);
  return sectionCard(Section::encryption, QStringLiteral("Encryption"), extra, body);
}

QWidget* ChannelDetailsContent::invitesSection() {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  // While loading, a card without a toggle replaces the list, even if the model already holds
  // older invites. The expanded flag is left alone and applies again once loading ends.
  if (state_.isLoading) {
    auto* card = cdcCard(QStringLiteral("section-invites"), cs.outlineVariant);
    auto* h = new QHBoxLayout(card);
    h->setContentsMargins(12, 10, 12, 10);
    auto* spin = cdcText(QStringLiteral("\u25CC"), 16, 400, cs.primary);
    h->addWidget(spin);
    const QString loading = QStringLiteral("Loading share invites\u2026");
    h->addWidget(cdcText(loading, 14, 400, cs.onSurface), 1);
    card->setProperty("sectionTitle", loading);
    return card;
  }
  // This is a copy of the list, so sorting it below does not reorder the model. It is taken even
  // when the section is closed, because the title shows the count.
  auto invites = channel_->shareInvites();
  QWidget* body = nullptr;
  if (state_.invitesExpanded) {
    // Newest first, by creation time; invites created at the same microsecond keep the model's
    // order.
    std::stable_sort(invites.begin(), invites.end(), [](const auto& a, const auto& b) {
      return a->createdAt.micros > b->createdAt.micros;
    });
    body = new QWidget;
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 4, 0, 0);
    v->setSpacing(8);
    const QDate day = today();
    for (const auto& invite : invites) {
      auto* card = cdcCard(QStringLiteral("invite-card"), cs.outlineVariant);
      auto* c = new QVBoxLayout(card);
      c->setContentsMargins(10, 8, 10, 8);
      auto* top = new QHBoxLayout;
      auto* codeBox = new QVBoxLayout;
      codeBox->addWidget(cdcText(QStringLiteral("Invite Code"), 11, 600, cs.onSurfaceVariant));
      auto* code = cdcText(cdcQ(invite->uuid).replace(QLatin1Char('-'), QStringLiteral("-\u200B")),
                           13, 400, cs.onSurface);
      code->setObjectName(QStringLiteral("invite-code"));
      // Holds the code as it is, while the label's text has zero-width break points after its
      // hyphens.
      code->setProperty("inviteCode", cdcQ(invite->uuid));
      code->setWordWrap(true);
      code->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
      // Limits the code to two lines: with a line spacing of 17 px that is 36 px, and further
      // lines are cut off.
      code->setMaximumHeight(code->fontMetrics().lineSpacing() * 2 + 2);
      codeBox->addWidget(code);
      top->addLayout(codeBox, 1);
      auto* copy = new QToolButton;
      copy->setObjectName(QStringLiteral("invite-copy"));
      copy->setText(QStringLiteral("Copy"));
      copy->setToolTip(QStringLiteral("Copy to clipboard"));
      copy->setStyleSheet(QStringLiteral("QToolButton { color: %1; border: 1px solid %2;"
                                         " border-radius: 8px; padding: 3px 10px; }")
                              .arg(cs.primary.name(), cs.outlineVariant.name()));
      // Built from the plain uuid and not from the label's text, whose invisible break points
      // would spoil the link.
      const QString link = QString::fromLatin1(kCdcInviteLinkPrefix) + cdcQ(invite->uuid);
      // The lambda holds its own copy of the link and the button is the connection's context, so
      // it needs neither this widget nor the invite to be alive.
      connect(copy, &QToolButton::clicked, copy, [link] {
        QGuiApplication::clipboard()->setText(link);
        GlobalUIAlert::showInfo(QStringLiteral("Invite code copied"), 2s);
      });
      top->addWidget(copy, 0, Qt::AlignTop);
      c->addLayout(top);
      auto* facts = new QHBoxLayout;
      const std::pair<QString, QString> cells[] = {
          {QStringLiteral("Share Type"), cdcQ(shareTypeLabel(invite->shareType))},
          {QStringLiteral("Expires In"), cdcQ(invite->durationString())},
          {QStringLiteral("Created"), dateTimeText(invite->createdAt, day)}};
      for (const auto& [caption, value] : cells) {
        auto* cell = new QVBoxLayout;
        cell->addWidget(cdcText(caption, 11, 600, cs.onSurfaceVariant));
        auto* val = cdcText(value, 12, 400, cs.onSurface);
        // The object name follows from the caption: "Share Type" becomes "invite-sharetype" and
        // "Expires In" becomes "invite-expiresin". Rewording a caption therefore renames the
        // widget.
        val->setObjectName(QStringLiteral("invite-") + caption.toLower().remove(QLatin1Char(' ')));
        cell->addWidget(val);
        facts->addLayout(cell, 1);
      }
      c->addLayout(facts);
      v->addWidget(card);
    }
  }
  return sectionCard(
      Section::invites,
      QStringLiteral("Share Invites (%1)").arg(static_cast<qulonglong>(invites.size())), nullptr,
      body);
}

QWidget* ChannelDetailsContent::membersSection() {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  QWidget* extra = nullptr;
  QWidget* body = nullptr;
  // The uuid button belongs to the open section only; a closed one shows just its title with the
  // count.
  if (state_.membersExpanded) {
    auto* info = new QToolButton;
    info->setObjectName(QStringLiteral("member-uuids"));
    info->setAutoRaise(true);
    info->setText(QStringLiteral("\u2139"));
    info->setToolTip(state_.showMemberUuids ? QStringLiteral("Hide UUIDs")
                                            : QStringLiteral("Show UUIDs"));
    // Filled (primary colour) while the uuids show, muted otherwise.
    info->setStyleSheet(
        QStringLiteral("color: %1; border: none;")
            .arg((state_.showMemberUuids ? cs.primary : cs.onSurfaceVariant).name()));
    QPointer<ChannelDetailsContent> self(this);
    connect(info, &QToolButton::clicked, this, [self] {
      if (self) self->toggleMemberUuids();
    });
    extra = info;
    std::vector<std::shared_ptr<SomebodyStateUI>> others;
    for (const auto& [uuid, member] : channel_->othersMap)
      if (member) others.push_back(member);
    std::stable_sort(others.begin(), others.end(), [](const auto& a, const auto& b) {
      return cdcQ(a->displayName()).toLower() < cdcQ(b->displayName()).toLower();
    });
    body = new QWidget;
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 4, 0, 0);
    v->setSpacing(6);
    // The lambda refers to locals of this method, so it may only be called before the method
    // returns. The user's own row differs by a filled dot and a heavier name.
    const auto addMember = [&](const SomebodyStateUI& m, bool mine) {
      auto* row = new QHBoxLayout;
      row->addWidget(
          cdcText(mine ? QStringLiteral("\u25CF") : QStringLiteral("\u25CB"), 14, 400, cs.primary),
          0, Qt::AlignTop);
      auto* texts = new QVBoxLayout;
      texts->setSpacing(0);
      auto* name = cdcText(cdcQ(m.displayName()), 14, mine ? 600 : 400, cs.onSurface);
      name->setObjectName(QStringLiteral("member-name"));
      texts->addWidget(name);
      if (state_.showMemberUuids) {
        auto* id = cdcText(QString(), 11, 400, cs.onSurfaceVariant);
        id->setObjectName(QStringLiteral("member-uuid"));
        // Eliding needs the metrics of the label's own font, so the label is created empty first
        // and gets its text, at most 220 px wide, afterwards.
        id->setText(id->fontMetrics().elidedText(cdcQ(m.uuid), Qt::ElideRight, 220));
        texts->addWidget(id);
      }
      row->addLayout(texts, 1);
      v->addLayout(row);
    };
    if (channel_->me) addMember(*channel_->me, true);
    for (const auto& m : others) addMember(*m, false);
  }
  return sectionCard(
      Section::members,
      QStringLiteral("Members (%1)").arg(static_cast<qulonglong>(channel_->othersMap.size() + 1)),
      extra, body);
}

// Builds the whole column anew from the model, the configuration, state_ and the theme. The
// constructor connects to no model signal, so a change made to the channel elsewhere shows only at
// the next call.
void ChannelDetailsContent::redraw() {
  if (body_) {
    // Out of the view at once (lookups no longer find it); freed from the event loop, as the
    // tap that got here may come from inside it.
    body_->hide();
    // Losing its parent also takes the old body out of column_, so old and new are not laid out
    // together.
    body_->setParent(nullptr);
    body_->deleteLater();
  }
  const ColorScheme& cs = ThemeFactory::current().scheme;
  body_ = new QWidget(this);
  auto* v = new QVBoxLayout(body_);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(kCdcSectionGap);
  if (config_.showTitle) {
    auto* title = cdcText(cdcQ(channel_->name()), 22, 700, cs.onSurface);
    title->setObjectName(QStringLiteral("details-title"));
    title->setWordWrap(true);
    v->addWidget(title);
  }
  if (config_.showRelayPoolCard) v->addWidget(poolCard());
  // The members section has two possible places, before the details or at the end; the two
  // opposite tests of membersFirst make sure it is added exactly once.
  const auto members = [&] { v->addWidget(membersSection()); };
  if (config_.membersFirst) members();
  // A body is built only for an open section; the null of a closed one is what sectionCard() reads
  // as closed.
  QWidget* detailsBody = state_.detailsExpanded
                             ? rowsBox(detailRows(*channel_, config_.showRelayPoolCard, today()))
                             : nullptr;
  v->addWidget(
      sectionCard(Section::details, QStringLiteral("Channel Details"), nullptr, detailsBody));
  if (channel_->zaq) v->addWidget(encryptionSection());
  // During loading the section appears even without invites, to hold the loading card, and goes
  // away afterwards if the list is still empty.
  if (state_.isLoading || !channel_->shareInvites().empty()) v->addWidget(invitesSection());
  if (channel_->media) {
    QWidget* mediaBody = state_.mediaExpanded ? rowsBox(mediaRows(*channel_->media)) : nullptr;
    v->addWidget(sectionCard(Section::media, QStringLiteral("Media Settings"), nullptr, mediaBody));
  }
  if (!config_.membersFirst) members();
  column_->addWidget(body_);
  updateGeometry();
}

// ---- the framed card ----

ChannelDetailsPopupContent::ChannelDetailsPopupContent(
    std::shared_ptr<ChannelStateUI> channel, bool membersFirst, bool membersInitiallyExpanded,
    bool detailsInitiallyExpanded, std::function<void()> onClose, QWidget* parent)
    : QFrame(parent) {
  setObjectName(QStringLiteral("ChannelDetailsPopupContent"));
  const ColorScheme& cs = ThemeFactory::current().scheme;
  // The header paints its own background over the card's top edge, so it repeats the 20 px radius;
  // square corners would cover the card's rounded ones. Both rules go by object name and leave
  // other children untouched.
  setStyleSheet(QStringLiteral("#ChannelDetailsPopupContent { background: %1; border-radius: 20px;"
                               " }  #details-header { background: %2; border-top-left-radius: "
                               "20px; border-top-right-radius: 20px; }")
                    .arg(cs.surface.name(), cs.primaryContainer.name()));
  setMaximumWidth(kCdcCardMaxWidth);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(24);
  shadow->setOffset(0, 4);
  shadow->setColor(QColor(0, 0, 0, 80));
  setGraphicsEffect(shadow);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  auto* header = new QWidget;
  header->setObjectName(QStringLiteral("details-header"));
  header->setAttribute(Qt::WA_StyledBackground, true);
  auto* h = new QHBoxLayout(header);
  h->setContentsMargins(20, 12, 12, 12);
  auto* name = cdcText(cdcQ(channel->channelName), 20, 700, cs.onPrimaryContainer);
  name->setObjectName(QStringLiteral("details-header-name"));
  name->setWordWrap(true);
  // A long channel name is limited to two lines, so the header cannot crowd out the details below
  // it.
  name->setMaximumHeight(name->fontMetrics().lineSpacing() * 2 + 2);
  h->addWidget(name, 1);
  auto* close = new QToolButton;
  close->setObjectName(QStringLiteral("details-close"));
  close->setAutoRaise(true);
  close->setIcon(kitIcon(KitIcon::close, cs.onPrimaryContainer));
  // An empty callback is allowed and makes the click do nothing here; showChannelDetailsPopup()
  // passes none and connects its own handler to this button.
  connect(close, &QToolButton::clicked, this, [onClose = std::move(onClose)] {
    if (onClose) onClose();
  });
  h->addWidget(close, 0, Qt::AlignTop);
  v->addWidget(header);
  ChannelDetailsConfig config;
  config.showRelayPoolCard = true;
  config.membersFirst = membersFirst;
  config.membersInitiallyExpanded = membersInitiallyExpanded;
  config.detailsInitiallyExpanded = detailsInitiallyExpanded;
  // The channel is moved away here, so whatever the header needs from it has to be read earlier.
  content_ = new ChannelDetailsContent(std::move(channel), config);
  auto* padded = new QWidget;
  auto* p = new QVBoxLayout(padded);
  p->setContentsMargins(16, 16, 16, 16);
  p->addWidget(content_);
  // Takes up the spare height, so short content stays at the top of the scroll area and is not
  // stretched.
  p->addStretch(1);
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("details-scroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  // The padded widget follows the viewport's width. With the horizontal bar off, long text has to
  // wrap and the card scrolls vertically only.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet(QStringLiteral("background: transparent;"));
  scroll->setWidget(padded);
  v->addWidget(scroll, 1);
}

// Asks the content for its height directly, because a scroll area limits its own hint whatever it
// contains. Inside a window of 300 by 800 the result is at most 285 wide and 680 high. A card that
// is itself the window has nothing to measure against, so only the maximum width applies.
QSize ChannelDetailsPopupContent::sizeHint() const {
  const QWidget* w = window();
  int height = 120 + (content_ ? content_->sizeHint().height() : 0);
  if (w && w != this) height = std::min(height, w->height() * 85 / 100);
  int width = kCdcCardMaxWidth;
  if (w && w != this) width = std::min(width, w->width() * 95 / 100);
  return {width, height};
}

// Shows the card as a modal over the context's window and finishes when the modal does. A missing
// channel or context ends the task at once, with nothing shown.
QCoro::Task<void> showChannelDetailsPopup(std::shared_ptr<ChannelStateUI> channel,
                                          QWidget* context) {
  if (!channel || !context) co_return;
  auto* card = new ChannelDetailsPopupContent(channel, false, true, true, nullptr);
  QPointer<ChannelDetailsPopupContent> guard(card);
  // The close button ends the modal that holds the card.
  auto* close = card->findChild<QToolButton*>(QStringLiteral("details-close"));
  QObject::connect(close, &QToolButton::clicked, card, [guard] {
    if (guard) ModalHost::dismiss(guard);
  });
  ModalOptions options;
  options.layout = [](QWidget* content, const QRect& overlay) {
    // The smallest of three limits wins. An overlay 1000 wide gives 400; one 360 wide gives 312,
    // from 360 less 48, which beats 95 percent (342). The lower bound of 0 keeps a tiny overlay
    // from yielding a negative width.
    const int width =
        std::min({kCdcCardMaxWidth, overlay.width() * 95 / 100, std::max(0, overlay.width() - 48)});
    // In an overlay 700 high the limit is 595, from 85 percent; at 160 high it is 128, from the 32
    // px margin. Content that hints at less gets just its own height and is centred.
    const int maxHeight = std::min(overlay.height() * 85 / 100, std::max(0, overlay.height() - 32));
    const int height = std::min(maxHeight, content->sizeHint().height());
    content->setGeometry(overlay.x() + (overlay.width() - width) / 2,
                         overlay.y() + (overlay.height() - height) / 2, width, height);
  };
  co_await ModalHost::show(context, card, std::move(options));
}

// Builds the same card for the chat column, which must not be null. The overlay state only
// supplies the starting flags; sections opened or closed later are not written back to it. The
// card is returned without a parent for the caller to place.
QWidget* buildChatColumnChannelDetails(ChatWidget* column) {
  QPointer<ChatWidget> self(column);
  const auto& s = column->overlayState();
  return new ChannelDetailsPopupContent(column->channel(), s.somebodyFirst, s.somebodyExpanded,
                                        s.detailsExpanded, [self] {
                                          // The column may be gone by the time of the click, so it
                                          // is reached through the guarded pointer.
                                          if (self) self->hideOverlay();
                                        });
}
