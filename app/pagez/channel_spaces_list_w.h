// The scrolling body of the channel list page: every chat space in the current order and
// grouping, with collapsible section headers, a row per chat space (avatar, name, unread badge,
// menu button) and a 92-point spacer at the end for the page's floating button.
//
// It rebuilds on every model notice, but the notices of one event-loop turn make one rebuild
// (each incoming message fires one), and rows and headers are reused by chat-space dbid and
// section title, so the scroll position stays where it was. The collapsed sections live with
// the view: a new view shows every section expanded.
//
// A rebuild arranges the chat spaces again only when what the arrangement reads changed: the
// model's chat spaces and their order, the sort option, and per chat space the fields that
// order reads (see the inputs in the source); most notices (a count, a progress report) keep
// the arrangement and show the rows near the viewport again (their name, tint and badge, where
// changed); the others show their chat space again when scrolled near or asked about.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtWidgets/QScrollArea>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/bloc/channel_arrangement.h"
#include "app/bloc/sort_option.h"
#include "core/async/clock.h"

class ChannelStateUI;
class QVBoxLayout;

// What the list reads of the application state, set by whoever shows it.
struct ChannelListSource {
  // The chat spaces in the model's order, where they are kept (read during the call only, so a
  // notice that changes nothing costs no copy of the list); unset: ConnectionStateUI's.
  std::function<const std::vector<std::shared_ptr<ChannelStateUI>>*()> channelStates;
  // AppState.sortOption.
  std::function<SortOption()> sortOption;
  // Sets AppState.sortOption (not stored) and fires AppStateNotify; unset: AppState's own.
  std::function<void(SortOption)> setSortOption;
  // Subscribes to AppStateNotify; the function it returns unsubscribes.
  std::function<std::function<void()>(std::function<void()>)> listen;
};

class ChannelSpacesListW final : public QScrollArea {
  Q_OBJECT

 public:
  static constexpr int kBottomSpacer = 92;  // 60 for the floating button, 16 above and below
  static constexpr int kAvatarSize = 45;
  static constexpr int kHeaderFontSize = 16;
  static constexpr const char* kAvatarAsset = "assets/icon/pindle_outline.svg";

  // Without `source.sortOption` the order is smart; `clock` gives "now" for smart grouping.
  ChannelSpacesListW(ChannelListSource source,
                     std::function<void(std::shared_ptr<ChannelStateUI>)> onChannelTap,
                     Clock& clock = Clock::system(), QWidget* parent = nullptr);
  ~ChannelSpacesListW() override;

  // A model notice: one rebuild at the end of this event-loop turn, however many arrive.
  void appStateChanged();
  // Rebuilds now.
  void rebuild();
  // Flips a section between expanded and collapsed and rebuilds.
  void toggleSection(const QString& title);
  // Makes this the body of a list column: its own restoration key, no trailing space, and a row's
  // menu button hands the chat space and the press's global position to `onMenu`.
  void useAsColumn(const QString& restorationKey,
                   std::function<void(std::shared_ptr<ChannelStateUI>, QPoint)> onMenu);

  const std::vector<std::shared_ptr<ChannelStateUI>>& sortedChannelStates() const {
    return sortedChannelStates_;
  }
  // Title -> expanded; a missing title is expanded.
  const std::map<QString, bool>& expandedSections() const { return expandedSections_; }
  bool isExpanded(const QString& title) const;
  int rebuildCount() const { return rebuildCount_; }

  // The avatar's tint: the user's own colour in the chat space (32-bit ARGB) while its pool is
  // connected, else the theme's on-primary.
  static QColor avatarTint(const ChannelStateUI& channel);

  // What the list shows, top to bottom: "# <title>" for a header, the name for a row, and
  // "<spacer>" (for tests and logs).
  QStringList shownEntries() const;
  // The row of a chat space while it is shown, else null.
  QWidget* rowOf(int64_t dbid) const;
  QWidget* headerOf(const QString& title) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Shows their chat space again in the rows marked stale: those within a viewport's height of
  // the viewport, or (`all`) every one.
  void refreshRows(bool all) const;
  QWidget* takeHeader(const ChannelListEntry& entry);
  // A row is reused by its chat space's dbid and which listing of it this is.
  using RowKey = std::pair<int64_t, int>;
  QWidget* takeRow(const RowKey& key, const std::shared_ptr<ChannelStateUI>& channel);
  void openMenu(const std::shared_ptr<ChannelStateUI>& channel, QPoint globalPosition);
  // Arranges `model` again unless the arrangement inputs are those of the last arrangement;
  // true when it did.
  bool arrange(const std::vector<std::shared_ptr<ChannelStateUI>>& model, SortOption order,
               int64_t nowMs);

  // What the last arrangement read of one chat space under its order.
  struct ArrangementInput {
    const ChannelStateUI* channel = nullptr;
    std::optional<std::string> tags;
    bool connected = false;
    std::optional<int64_t> lastSeenMicros;
    int64_t seenDaysAgo = 0;  // whole days before "now" (smart order)
    int64_t newMsgCount = 0;
    std::string text;  // the name or the pool name, when the order reads it
    int64_t createdMicros = 0;
  };
  // Hands `field` each input that `order` reads of one chat space, as (member, value).
  template <typename Field>
  static void visitArrangementInput(const ChannelStateUI& channel, SortOption order, int64_t nowMs,
                                    Field&& field);
  static bool sameArrangementInput(const ChannelStateUI& channel, SortOption order, int64_t nowMs,
                                   const ArrangementInput& was);
  static void readArrangementInput(const ChannelStateUI& channel, SortOption order, int64_t nowMs,
                                   ArrangementInput& in);

  ChannelListSource source_;
  std::function<void(std::shared_ptr<ChannelStateUI>)> onChannelTap_;
  Clock& clock_;
  std::function<void()> unsubscribe_;
  std::function<void(std::shared_ptr<ChannelStateUI>, QPoint)> onMenu_;
  QWidget* content_;
  QVBoxLayout* column_;
  QWidget* spacer_;
  std::vector<std::shared_ptr<ChannelStateUI>> sortedChannelStates_;
  ChannelArrangement::Entries entries_;
  std::optional<SortOption> arrangedOrder_;       // none: nothing arranged yet
  std::vector<ArrangementInput> arrangedInputs_;  // in the model's order
  bool layoutStale_ = true;  // entries_ or the collapsed sections changed since the layout
  std::vector<const ChannelListEntry*> shownEntryPtrs_;  // into entries_, as lastShown_
  mutable std::vector<char> rowStale_;                   // as lastShown_
  std::map<QString, bool> expandedSections_;
  std::map<QString, QPointer<QWidget>> headers_;
  std::map<RowKey, QPointer<QWidget>> rows_;
  struct EntryKey {
    int64_t dbid;  // -1: a header
    QString title;
    bool operator==(const EntryKey&) const = default;
  };
  std::vector<QWidget*> lastShown_;  // what the layout holds, in order
  std::vector<EntryKey> lastKeys_;   // and what it shows
  bool rebuildQueued_ = false;
  int rebuildCount_ = 0;
};
