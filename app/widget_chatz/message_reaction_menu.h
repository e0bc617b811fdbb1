// The process-wide parts of the reaction popup: the 18 quick emojis, the popup's placement in a
// chat column, the recently used emojis (memory only, newest first, at most 24) and the emoji
// catalog asset (":/assets/emoji/emoji_catalog.json", read and checked once per process; a
// failed load stays failed).
#pragma once

#include <QtCore/QPoint>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QFont>
#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "core/bloc/channel_state_ui.h"

// Category name -> emojis, in file order.
using EmojiCatalog = std::vector<std::pair<QString, QStringList>>;

struct EmojiCatalogLoad {
  bool done = false;
  std::optional<EmojiCatalog> catalog;  // none: the load failed
  QString error;
};

class MessageReactionMenu {
 public:
  static constexpr int kPopupWidth = 320;
  static constexpr int kCollapsedHeight = 120;
  static constexpr int kMargin = 12;
  static constexpr size_t kRecentLimit = 24;
  static const std::array<const char*, 18> kQuickEmojis;
  static constexpr const char* kCatalogAsset = ":/assets/emoji/emoji_catalog.json";

  // H - 24, at most 320, at least 120.
  static int expandedMaxHeight(int columnHeight);
  // The popup's top-left in the column's coordinates for a press at `press` (column
  // coordinates). A column narrower than 344 gives a negative left edge.
  static QPoint placement(QSize column, QPoint press, bool own, bool expanded);

  static QStringList recentEmojis();
  static void recordRecentEmoji(const QString& emoji);
  static void clearRecentsForTests();

  // Parses and checks the catalog's JSON; throws std::runtime_error on any deviation.
  static EmojiCatalog parseEmojiCatalog(const QByteArray& json);
  // Reads and parses the asset; throws on a missing file or any deviation.
  static EmojiCatalog loadEmojiCatalog(const QString& path = QString::fromLatin1(kCatalogAsset));
  // The one cached load of the process, started on first use (synchronously: the asset is a
  // compiled-in resource).
  static const EmojiCatalogLoad& catalogCache();
  // `AppState.initBG`'s step: starts the load unless cached.
  static void preloadEmojiCatalog();
  // Tests: forget the cache, and read from `path` next time; `reads` counts the file reads.
  static void resetCatalogForTests(const QString& path);
  static int catalogReadsForTests();

  // Records the emoji and starts the toggle of the user's reaction without waiting.
  static void onReactionTapped(const MsgDataUIPtr& message,
                               const std::shared_ptr<ChannelStateUI>& channel,
                               const QString& emoji);
  // Puts the message's text on the clipboard.
  static void onCopyTapped(const MsgDataUI& message);
};

// Whether "Noto Color Emoji" is installed; then emoji texts ask for that family first.
bool useCustomEmojiFont();
// The font for emoji texts of `pixelSize`.
QFont emojiFont(int pixelSize);
// `AppState.initBG`'s step: the first read of `useCustomEmojiFont`.
void settleEmojiFont();
