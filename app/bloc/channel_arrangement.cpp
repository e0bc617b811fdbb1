/*
 * Turns a copy of the chat spaces into the headers and rows that a list draws. `arrange` first
 * lets `applySorting` order the whole copy, then `buildSortedEntries` passes it to the builder of
 * the chosen order, which deals the chat spaces into sections. Where the panel needs an order
 * inside its sections, the builder sorts them itself; for the list variant the builders other than
 * the smart one rely on sorted input. Nothing is kept between calls, and the entries share the
 * chat spaces by pointer instead of copying them.
 */
#include "app/bloc/channel_arrangement.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>

#include "app/bloc/smart_channel_sorter.h"
#include "core/bloc/channel_state_ui.h"

namespace {

using ArrChannels = ChannelArrangement::Channels;
using ArrLess = std::function<bool(const ChannelStateUI&, const ChannelStateUI&)>;

bool arrConnected(const ChannelStateUI& c) { return SmartChannelSorter::isConnected(c); }

// Comparators: true when a goes before b.
bool arrConnectedFirst(const ChannelStateUI& a, const ChannelStateUI& b) {
  // Two chat spaces that are both connected, or both not, rank equal in either direction, so the
  // stable sort leaves them in the order they came.
  return arrConnected(a) && !arrConnected(b);
}
bool arrUnreadFirst(const ChannelStateUI& a, const ChannelStateUI& b) {
  // The count decides first and the connection only breaks ties: 5 unread and offline goes before
  // 2 unread and connected.
  if (a.newMsgCount != b.newMsgCount) return a.newMsgCount > b.newMsgCount;
  return arrConnectedFirst(a, b);
}
bool arrStarredFirst(const ChannelStateUI& a, const ChannelStateUI& b) {
  const bool sa = ChannelArrangement::isStarredByText(a);
  const bool sb = ChannelArrangement::isStarredByText(b);
  if (sa != sb) return sa;
  return arrConnectedFirst(a, b);
}
bool arrPoolFirst(const ChannelStateUI& a, const ChannelStateUI& b) {
  const QString pa = ChannelArrangement::poolName(a), pb = ChannelArrangement::poolName(b);
  // The connection counts only inside one pool, so a pool's section, filled in this order, has its
  // connected chat spaces on top.
  if (pa != pb) return pa < pb;
  return arrConnectedFirst(a, b);
}
// By code units all ASCII capitals come before the small letters, so "Zoe" goes before "adam".
bool arrNameAscending(const ChannelStateUI& a, const ChannelStateUI& b) {
  return QString::fromStdString(a.name()) < QString::fromStdString(b.name());
}
// Swaps the arguments instead of negating the ascending test: a negated test would be true for
// equal names, which std::stable_sort does not allow. Equal names therefore keep their order here
// too and are not reversed.
bool arrNameDescending(const ChannelStateUI& a, const ChannelStateUI& b) {
  return QString::fromStdString(b.name()) < QString::fromStdString(a.name());
}
bool arrCreatedAscending(const ChannelStateUI& a, const ChannelStateUI& b) {
  return a.creationDate.micros < b.creationDate.micros;
}
bool arrCreatedDescending(const ChannelStateUI& a, const ChannelStateUI& b) {
  return b.creationDate.micros < a.creationDate.micros;
}

// The list holds pointers while the comparators take objects, so each pointer is dereferenced;
// none may be null.
void arrSort(ArrChannels& channels, const ArrLess& less) {
  std::stable_sort(channels.begin(), channels.end(),
                   [&less](const auto& a, const auto& b) { return less(*a, *b); });
}

// Takes its own copy, so a const section can be handed in and stays as it was.
ArrChannels arrSorted(ArrChannels channels, const ArrLess& less) {
  arrSort(channels, less);
  return channels;
}

// Appends a section: its header (when it has rows, or when `always`) and its rows.
void arrSection(ChannelArrangement::Entries& out, const QString& title, ChannelIcon icon,
                const ArrChannels& rows, bool always) {
  if (rows.empty() && !always) return;
  ChannelListEntry header;
  header.kind = ChannelListEntry::Kind::header;
  header.title = title;
  header.icon = icon;
  out.push_back(std::move(header));
  ChannelArrangement::buildFlatList(rows, out);
}

bool arrIsList(ChannelListVariant variant) { return variant == ChannelListVariant::list; }

struct ArrSortRow {
  SortOption order;
  const char* label;
  ChannelIcon icon;
};
// `sortLabel` and `sortIcon` find a row by the enum value's position, not by its `order` field,
// and without a range check. The rows must therefore stand in the order of SortOption, and a new
// option needs its row at the same place.
constexpr std::array<ArrSortRow, kSortOptionCount> kArrSortRows = {{
    {SortOption::smart, "Smart", ChannelIcon::lightBulbOutline},
    {SortOption::tags, "Tags", ChannelIcon::labelOutline},
    {SortOption::starred, "Starred", ChannelIcon::star},
    {SortOption::online, "Online", ChannelIcon::cloudDone},
    {SortOption::unread, "Unread", ChannelIcon::envelopeOutline},
    {SortOption::relayPool, "Relay Pool", ChannelIcon::router},
    {SortOption::alphabetical, "A - Z", ChannelIcon::sortByAlpha},
    {SortOption::alphabeticalRev, "Z - A", ChannelIcon::sortByAlpha},
    {SortOption::dateAdded, "Newest", ChannelIcon::clock},
    {SortOption::dateAddedRev, "Oldest", ChannelIcon::history},
}};

}  // namespace

ChannelArrangement::Entries ChannelArrangement::arrange(Channels channels, SortOption order,
                                                        ChannelListVariant variant, int64_t nowMs) {
  applySorting(channels, order, variant);
  return buildSortedEntries(channels, order, variant, nowMs);
}

// Sorts the whole copy only where the later grouping needs it. For the panel that leaves the name
// and date orders, as its builders sort section by section.
void ChannelArrangement::applySorting(Channels& channels, SortOption order,
                                      ChannelListVariant variant) {
  const bool list = arrIsList(variant);
  switch (order) {
    // The smart builder gets the chat spaces in the model's order and sorts its "Remaining"
    // section itself.
    case SortOption::smart:
      return;
    case SortOption::tags:
    case SortOption::online:
      if (list) arrSort(channels, arrConnectedFirst);
      return;
    case SortOption::starred:
      if (list) arrSort(channels, arrStarredFirst);
      return;
    case SortOption::unread:
      if (list) arrSort(channels, arrUnreadFirst);
      return;
    case SortOption::relayPool:
      if (list) arrSort(channels, arrPoolFirst);
      return;
    // The name and date orders have no sections in which to sort later, so both variants are
    // sorted here.
    case SortOption::alphabetical:
      return arrSort(channels, arrNameAscending);
    case SortOption::alphabeticalRev:
      return arrSort(channels, arrNameDescending);
    case SortOption::dateAdded:
      return arrSort(channels, arrCreatedAscending);
    case SortOption::dateAddedRev:
      return arrSort(channels, arrCreatedDescending);
  }
}

ChannelArrangement::Entries ChannelArrangement::buildSortedEntries(const Channels& channels,
                                                                   SortOption order,
                                                                   ChannelListVariant variant,
                                                                   int64_t nowMs) {
  Entries out;
  switch (order) {
    case SortOption::smart:
      buildSmartSections(channels, variant, nowMs, out);
      break;
    case SortOption::tags:
      buildTagsSections(channels, variant, out);
      break;
    case SortOption::starred:
      buildStarredSections(channels, variant, out);
      break;
    case SortOption::online:
      buildOnlineSections(channels, variant, out);
      break;
    case SortOption::unread:
      buildUnreadSections(channels, variant, out);
      break;
    case SortOption::relayPool:
      buildRelayPoolSections(channels, variant, out);
      break;
    // The name and date orders become rows without headers. An option added without a case of its
    // own would end up here as well.
    default:
      buildFlatList(channels, out);
      break;
  }
  return out;
}

// Cuts the scored chat spaces into runs of ten by rank. With 23 scored, "Smart" takes ranks 0 to
// 9, "Occasional" 10 to 19 and "Rare" 20 to 22, and "Remaining" holds the unscored ones alone.
void ChannelArrangement::buildSmartSections(const Channels& channels, ChannelListVariant variant,
                                            int64_t nowMs, Entries& out) {
  const SmartChannelSorter::ScoreSplit split =
      SmartChannelSorter::scoreChannels(channels, nowMs, kSupportTag);
  const auto slice = [&split](size_t from, size_t to) {
    Channels part;
    // The bound is cut to the number of scored chat spaces, so a slice that starts past the end is
    // simply empty.
    for (size_t i = from; i < std::min(to, split.scored.size()); ++i)
      part.push_back(split.scored[i].channel);
    return part;
  };
  const size_t n = kSmartSectionSize;
  Channels remaining = slice(3 * n, split.scored.size());
  remaining.insert(remaining.end(), split.unscored.begin(), split.unscored.end());
  // The scored leftovers were put in before the unscored ones, and the stable sort keeps them
  // ahead within the connected and the unconnected part.
  arrSort(remaining, arrConnectedFirst);
  const bool list = arrIsList(variant);
  arrSection(out, QStringLiteral("Smart"), ChannelIcon::lightBulbOutline, slice(0, n), list);
  arrSection(out, QStringLiteral("Occasional"), ChannelIcon::clock, slice(n, 2 * n), false);
  arrSection(out, QStringLiteral("Rare"), ChannelIcon::starHalf, slice(2 * n, 3 * n), false);
  arrSection(out, QStringLiteral("Remaining"), ChannelIcon::moreHoriz, remaining, false);
  // The chat spaces that the scorer set apart come last, under a header whose title is the tag
  // itself.
  arrSection(out, QString::fromUtf8(kSupportTag), ChannelIcon::supportAgentOutline, split.excluded,
             false);
}

// A chat space appears once under each of its tags, so there can be more rows than chat spaces:
// tags "Work, Home" put it under both "Home" and "Work".
void ChannelArrangement::buildTagsSections(const Channels& channels, ChannelListVariant variant,
                                           Entries& out) {
  std::map<QString, Channels> byTag;  // ascending by UTF-16 code units
  Channels untagged;
  for (const auto& channel : channels) {
    const std::vector<QString> tags = tagList(*channel);
    if (tags.empty()) untagged.push_back(channel);
    // All tags of one chat space are handled before the next one, so comparing with the section's
    // last entry is enough to catch a repeat.
    for (const QString& tag : tags) {
      Channels& section = byTag[tag];
      // A tag written twice on one chat space lists it once.
      if (section.empty() || section.back() != channel) section.push_back(channel);
    }
  }
  const bool list = arrIsList(variant);
  // The list variant arrives sorted with connected chat spaces first; the panel gets the same
  // order here, one section at a time.
  const auto arrangeSection = [list](const Channels& c) {
    return list ? c : arrSorted(c, arrConnectedFirst);
  };
  for (const auto& [tag, section] : byTag)
    arrSection(out, tag, list ? ChannelIcon::priceTag : ChannelIcon::labelOutline,
               arrangeSection(section), false);
  // Added after the loop, so it closes the list wherever its title would sort among the tags.
  arrSection(out, QString::fromUtf8(kUntagged),
             list ? ChannelIcon::labelOff : ChannelIcon::labelOffOutline, arrangeSection(untagged),
             false);
}

void ChannelArrangement::buildStarredSections(const Channels& channels, ChannelListVariant variant,
                                              Entries& out) {
  const bool list = arrIsList(variant);
  Channels starred, others;
  for (const auto& channel : channels) {
    // With the tags text "Starred2" the chat space is starred in the list but goes under "Others"
    // in the panel.
    const bool isStarred = list ? isStarredByText(*channel) : hasTag(*channel, "Starred");
    (isStarred ? starred : others).push_back(channel);
  }
  if (!list) {
    arrSort(starred, arrConnectedFirst);
    arrSort(others, arrConnectedFirst);
  }
  arrSection(out, QStringLiteral("Starred"), ChannelIcon::star, starred, list);
  arrSection(out, QStringLiteral("Others"), ChannelIcon::moreVert, others, list);
}

// Neither variant needs a sort inside the sections: all rows of a section have the same connection
// state, so connected-first would change nothing.
void ChannelArrangement::buildOnlineSections(const Channels& channels, ChannelListVariant variant,
                                             Entries& out) {
  Channels online, offline;
  for (const auto& channel : channels)
    (arrConnected(*channel) ? online : offline).push_back(channel);
  const bool list = arrIsList(variant);
  arrSection(out, QStringLiteral("Online"), ChannelIcon::cloudDone, online, list);
  arrSection(out, QStringLiteral("Offline"), ChannelIcon::cloudOff, offline, list);
}

void ChannelArrangement::buildUnreadSections(const Channels& channels, ChannelListVariant variant,
                                             Entries& out) {
  Channels unread, read;
  for (const auto& channel : channels)
    (channel->newMsgCount > 0 ? unread : read).push_back(channel);
  const bool list = arrIsList(variant);
  // For the list, `applySorting` has already put the highest counts first, and dealing the chat
  // spaces into two groups keeps that order.
  if (!list) {
    arrSort(unread, arrUnreadFirst);
    arrSort(read, arrConnectedFirst);
  }
  arrSection(out, QStringLiteral("Unread"), ChannelIcon::envelopeOutline, unread, list);
  // The "Read" header is left out when empty in both variants, unlike "Unread", which the list
  // always shows.
  arrSection(out, QStringLiteral("Read"), ChannelIcon::doneAll, read, false);
}

void ChannelArrangement::buildRelayPoolSections(const Channels& channels,
                                                ChannelListVariant variant, Entries& out) {
  std::map<QString, Channels> byPool;  // "Unknown Pool" sorts like any other name
  for (const auto& channel : channels) byPool[poolName(*channel)].push_back(channel);
  const bool list = arrIsList(variant);
  for (const auto& [pool, section] : byPool)
    arrSection(out, pool, ChannelIcon::router,
               list ? section : arrSorted(section, arrConnectedFirst), false);
}

void ChannelArrangement::buildFlatList(const Channels& channels, Entries& out) {
  for (const auto& channel : channels) {
    ChannelListEntry row;
    row.kind = ChannelListEntry::Kind::row;
    row.channel = channel;
    out.push_back(std::move(row));
  }
}

bool ChannelArrangement::hasTag(const ChannelStateUI& channel, const QString& tag) {
  return SmartChannelSorter::hasTag(channel, tag.toStdString());
}

std::vector<QString> ChannelArrangement::tagList(const ChannelStateUI& channel) {
  std::vector<QString> out;
  if (!channel.tags) return out;
  // For "Work, ,Home," this yields "Work" and "Home": the blank part and the one after the last
  // comma are dropped.
  for (const QString& part : QString::fromStdString(*channel.tags).split(u',')) {
    const QString tag = part.trimmed();
    if (!tag.isEmpty()) out.push_back(tag);
  }
  return out;
}

bool ChannelArrangement::isStarredByText(const ChannelStateUI& channel) {
  return channel.tags && channel.tags->find("Starred") != std::string::npos;
}

QString ChannelArrangement::poolName(const ChannelStateUI& channel) {
  // A pool object without its record counts as no pool, so the name is read only when both
  // pointers are set.
  if (!channel.relayPoolUI || !channel.relayPoolUI->relayPoolData)
    return QString::fromUtf8(kUnknownPool);
  return QString::fromStdString(channel.relayPoolUI->relayPoolData->name);
}

QString ChannelArrangement::sortLabel(SortOption order) {
  return QString::fromUtf8(kArrSortRows[static_cast<size_t>(order)].label);
}

ChannelIcon ChannelArrangement::sortIcon(SortOption order) {
  return kArrSortRows[static_cast<size_t>(order)].icon;
}

std::optional<QString> ChannelArrangement::unreadBadgeText(int64_t count) {
  if (count < 1) return std::nullopt;
  if (count >= 999) return QStringLiteral("999+");
  return QString::number(count);
}

ChannelArrangement::BadgeSize ChannelArrangement::unreadBadgeSize(UnreadBadgeSpot spot,
                                                                  int64_t count) {
  // Must use the same limit as `unreadBadgeText`: from 999 on the text has four characters and
  // needs the wider circle.
  const bool wide = count >= 999;
  switch (spot) {
    case UnreadBadgeSpot::listRow:
      return {wide ? 42 : 34, 14};
    case UnreadBadgeSpot::selectorTrigger:
      return {20, 10};
    case UnreadBadgeSpot::panelRow:
      return {wide ? 32 : 24, 11};
  }
  // Reached only with a value outside the enum; it equals the narrow list-row badge.
  return {34, 14};
}
