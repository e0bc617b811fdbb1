/*
 * Supplies what the emoji reaction menu works with: where the popup goes, which emojis were used
 * lately, the emoji catalog, the actions for reacting and copying, and the emoji font. The recent
 * emojis and the catalog live in function-local statics shared by the whole process, in memory
 * only. The catalog is read at the first catalogCache call, which preloadEmojiCatalog can bring
 * forward, and its result is kept, including a failure. A tapped reaction is first recorded as
 * recent and then sent by a detached coroutine.
 */
#include "app/widget_chatz/message_reaction_menu.h"

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtGui/QClipboard>
#include <QtGui/QFont>
#include <QtGui/QFontDatabase>
#include <QtGui/QGuiApplication>
#include <algorithm>
#include <stdexcept>

#include "app/bloc/app_actions_ui.h"
#include "core/async/detached.h"
#include "core/utilz/qlog.h"
#include "core/utilz/secret_fingerprint.h"

namespace {

QStringList& mrmRecents() {
  static QStringList list;
  return list;
}

struct MrmCatalogState {
  // Empty means that no read was tried yet; a failed read fills it too, with its error.
  std::optional<EmojiCatalogLoad> load;
  QString path = QString::fromLatin1(MessageReactionMenu::kCatalogAsset);
  int reads = 0;
};

MrmCatalogState& mrmCatalog() {
  static MrmCatalogState state;
  return state;
}

}  // namespace

const std::array<const char*, 18> MessageReactionMenu::kQuickEmojis = {
    "\U0001F44D", "\u2764\uFE0F", "\u2B50",     "\U0001F389", "\U0001F525", "\U0001F4AF",
    "\U0001F680", "\U0001F64F",   "\U0001F44F", "\U0001F602", "\U0001F62E", "\U0001F622",
    "\U0001F634", "\U0001F60E",   "\U0001F621", "\U0001F914", "\U0001F60D", "\U0001F48B",
};

int MessageReactionMenu::expandedMaxHeight(int columnHeight) {
  // Leaves 24 pixels of the column free, up to 320: a column of 600 gives 320, one of 300 gives
  // 276. A very low column still gets the collapsed height.
  return std::max(kCollapsedHeight, std::min(320, columnHeight - 24));
}

QPoint MessageReactionMenu::placement(QSize column, QPoint press, bool own, bool expanded) {
  const int w = column.width();
  const int h = column.height();
  // The popup opens to the left of the press for own messages and to the right for others.
  int left = own ? press.x() - kPopupWidth : press.x();
  if (left < kMargin) left = kMargin;
  // The right and bottom limits are applied last, so they win in a column too small to keep both
  // margins.
  if (left + kPopupWidth > w - kMargin) left = w - kPopupWidth - kMargin;
  const int height = expanded ? expandedMaxHeight(h) : kCollapsedHeight;
  int top = press.y() - 60;
  if (top < kMargin) top = kMargin;
  if (top + height > h - kMargin) top = h - height - kMargin;
  return {left, top};
}

QStringList MessageReactionMenu::recentEmojis() { return mrmRecents(); }

void MessageReactionMenu::recordRecentEmoji(const QString& emoji) {
  QStringList& list = mrmRecents();
  // Removing first keeps every emoji unique: with a, b, c in the list, using c gives c, a, b. The
  // oldest entries fall off the end beyond kRecentLimit.
  list.removeAll(emoji);
  list.prepend(emoji);
  while (static_cast<size_t>(list.size()) > kRecentLimit) list.removeLast();
}

void MessageReactionMenu::clearRecentsForTests() { mrmRecents().clear(); }

EmojiCatalog MessageReactionMenu::parseEmojiCatalog(const QByteArray& json) {
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
  // Any malformed part throws, so a caller gets either the complete catalog or none.
  if (err.error != QJsonParseError::NoError) {
    throw std::runtime_error("invalid JSON: " + err.errorString().toStdString());
  }
  if (!doc.isObject()) throw std::runtime_error("the top level is not an object");
  const QJsonValue categories = doc.object().value(QStringLiteral("categories"));
  // A missing key yields an undefined value, which is not an array and ends here as well.
  if (!categories.isArray()) throw std::runtime_error("\"categories\" is not a list");
  EmojiCatalog out;
  for (const QJsonValue& c : categories.toArray()) {
    const QJsonObject o = c.toObject();
    if (!c.isObject() || !o.value(QStringLiteral("name")).isString() ||
        !o.value(QStringLiteral("emojis")).isArray()) {
      throw std::runtime_error("a category is not {name, emojis}");
    }
    QStringList emojis;
    for (const QJsonValue& e : o.value(QStringLiteral("emojis")).toArray()) {
      if (!e.isString()) throw std::runtime_error("an emoji is not a text");
      emojis << e.toString();
    }
    const QString name = o.value(QStringLiteral("name")).toString();
    // The search runs over a plain list, which keeps the categories in the order of the file.
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.first == name; });
    if (it != out.end()) {
      it->second = emojis;  // a repeated name keeps its first place and the later list
    } else {
      out.emplace_back(name, emojis);
    }
  }
  return out;
}

EmojiCatalog MessageReactionMenu::loadEmojiCatalog(const QString& path) {
  QFile file(path);
  // Counted before opening, so a missing file counts as a read too.
  ++mrmCatalog().reads;
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("the catalog asset is missing");
  return parseEmojiCatalog(file.readAll());
}

const EmojiCatalogLoad& MessageReactionMenu::catalogCache() {
  MrmCatalogState& s = mrmCatalog();
  if (!s.load) {
    // Filled before the attempt, so that an exception also leaves a result behind and later calls
    // do not read the file again.
    s.load.emplace();
    try {
      // The assignment happens only after a full parse; on an error the catalog stays empty.
      s.load->catalog = loadEmojiCatalog(s.path);
    } catch (const std::exception& e) {
      s.load->error = QString::fromUtf8(e.what());
      Qlog::log().warning(std::string("[MRM] Emoji catalog not loaded: ") + e.what());
    }
    s.load->done = true;
  }
  // The reference points into the shared state and is valid until resetCatalogForTests replaces
  // it.
  return *s.load;
}

void MessageReactionMenu::preloadEmojiCatalog() { (void)catalogCache(); }

void MessageReactionMenu::resetCatalogForTests(const QString& path) {
  // A fresh state drops the cached result and sets the read count to zero; the next catalogCache
  // call reads from the new path.
  mrmCatalog() = MrmCatalogState{};
  mrmCatalog().path = path;
}

int MessageReactionMenu::catalogReadsForTests() { return mrmCatalog().reads; }

void MessageReactionMenu::onReactionTapped(const MsgDataUIPtr& message,
                                           const std::shared_ptr<ChannelStateUI>& channel,
                                           const QString& emoji) {
  // The log gets a fingerprint in place of the emoji itself.
  Qlog::log().info("[MRM] " + secretFingerprint(emoji.toStdString()));
  // Recorded before the sending, so the emoji stays in the list even if the reaction fails.
  recordRecentEmoji(emoji);
  // The lambda captures nothing on purpose: its object is gone after this statement, while
  // by-value parameters live on in the coroutine's frame until it ends.
  startDetached(
      [](MsgDataUIPtr m, std::shared_ptr<ChannelStateUI> c, std::string e) -> QCoro::Task<void> {
        co_await AppActionsUI::sendReactionMessage(std::move(m), std::move(c), std::move(e));
      }(message, channel, emoji.toStdString()),
      [](const std::string& error) { Qlog::log().error("[MRM] Reaction failed: " + error); });
}

void MessageReactionMenu::onCopyTapped(const MsgDataUI& message) {
  try {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) throw std::runtime_error("no clipboard");
    clipboard->setText(QString::fromStdString(message.msgData.content()));
    // Haptic feedback has no desktop form.
    Qlog::log().trace("[MRM] Copied message to clipboard");
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[MRM] Copy failed: ") + e.what());
  }
}

bool useCustomEmojiFont() {
  // A process without a GUI (the headless UI side of tests) has no font database.
  static const bool has = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
                          QFontDatabase::families().contains(QStringLiteral("Noto Color Emoji"));
  return has;
}

QFont emojiFont(int pixelSize) {
  QFont f;
  if (useCustomEmojiFont()) {
    // The default family stays as second choice, for characters that the emoji font does not have.
    f.setFamilies({QStringLiteral("Noto Color Emoji"), f.family()});
  }
  f.setPixelSize(pixelSize);
  return f;
}

// Makes the one-time font lookup happen now instead of at the first emoji drawn; it needs the
// application object to exist already.
void settleEmojiFont() { (void)useCustomEmojiFont(); }
