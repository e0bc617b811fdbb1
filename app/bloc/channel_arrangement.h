// How the chat-space lists arrange the chat spaces: one of the ten orders, most of which group
// the chat spaces into titled sections. No widgets: in go a copy of the model's chat spaces
// (in the model's order), the order, the variant and "now" (read once by the caller); out comes
// the ordered list of section headers and chat-space rows.
//
// Two variants share the rules: the column and page list (sorts the whole copy first, shows a
// few fixed headers even when empty, starred = "Starred" anywhere in the tags text) and the
// selector panel (sorts each section on its own, leaves out empty sections, starred = the exact
// tag "Starred"). Every sort is stable: chat spaces a comparator ranks equal keep the model's
// order. Names and pool names compare by UTF-16 code units, case-sensitive.
#pragma once

#include <QtCore/QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/bloc/sort_option.h"
#include "app/widgetz/channel_icons.h"

class ChannelStateUI;

enum class ChannelListVariant {
  list,   // the chat-space column and the channel list page
  panel,  // the chat-space selector's panel
};

struct ChannelListEntry {
  enum class Kind { header, row };
  Kind kind = Kind::row;
  QString title;  // header: the section title, also the key of its expanded state
  ChannelIcon icon = ChannelIcon::moreHoriz;  // header
  std::shared_ptr<ChannelStateUI> channel;    // row

  bool isHeader() const { return kind == Kind::header; }
};

// Where an unread badge is drawn, which fixes its size.
enum class UnreadBadgeSpot { listRow, selectorTrigger, panelRow };

class ChannelArrangement {
 public:
  using Channels = std::vector<std::shared_ptr<ChannelStateUI>>;
  using Entries = std::vector<ChannelListEntry>;

  // The first-run seed's support chat spaces carry this tag; smart grouping keeps them apart.
  static constexpr const char* kSupportTag = "Vornel Beta Support";
  static constexpr const char* kUnknownPool = "Unknown Pool";
  static constexpr const char* kUntagged = "Untagged";
  // Section sizes of the smart grouping: "Smart", "Occasional", "Rare", then "Remaining".
  static constexpr size_t kSmartSectionSize = 10;

  // The whole arrangement: sorts `channels` (the caller's copy) and groups it.
  static Entries arrange(Channels channels, SortOption order, ChannelListVariant variant,
                         int64_t nowMs);

  static void applySorting(Channels& channels, SortOption order, ChannelListVariant variant);
  // Picks the grouping of the order for an already sorted list.
  static Entries buildSortedEntries(const Channels& channels, SortOption order,
                                    ChannelListVariant variant, int64_t nowMs);

  static void buildSmartSections(const Channels& channels, ChannelListVariant variant,
                                 int64_t nowMs, Entries& out);
  static void buildTagsSections(const Channels& channels, ChannelListVariant variant, Entries& out);
  static void buildStarredSections(const Channels& channels, ChannelListVariant variant,
                                   Entries& out);
  static void buildOnlineSections(const Channels& channels, ChannelListVariant variant,
                                  Entries& out);
  static void buildUnreadSections(const Channels& channels, ChannelListVariant variant,
                                  Entries& out);
  static void buildRelayPoolSections(const Channels& channels, ChannelListVariant variant,
                                     Entries& out);
  static void buildFlatList(const Channels& channels, Entries& out);

  // One comma-separated part of the tags, trimmed, is exactly `tag` (case-sensitive).
  static bool hasTag(const ChannelStateUI& channel, const QString& tag);
  // The tags split at ",", trimmed, empty parts dropped.
  static std::vector<QString> tagList(const ChannelStateUI& channel);
  // "Starred" anywhere in the tags text (case-sensitive): a tag "Starred2" counts.
  static bool isStarredByText(const ChannelStateUI& channel);
  // The pool's name, or "Unknown Pool" without a pool.
  static QString poolName(const ChannelStateUI& channel);

  static QString sortLabel(SortOption order);
  static ChannelIcon sortIcon(SortOption order);

  // None below 1; "999+" from 999 on; else the count.
  static std::optional<QString> unreadBadgeText(int64_t count);
  struct BadgeSize {
    int diameter;
    int fontSize;
  };
  static BadgeSize unreadBadgeSize(UnreadBadgeSpot spot, int64_t count);
};
