// The details view over the fake background port: the section order for the configuration and
// what the chat space has, the load that replaces invites and media (and every failure that keeps
// the model), the date-time form (12-hour clock, today / yesterday by calendar day, m/d/yyyy),
// the cipher rows, the member order, the copied invite link, and no secret in the log.
#include "app/widgetz/channel_details_content.h"

#include <gtest/gtest.h>

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include "app/bloc/connection_state_ui.h"
#include "core/bloc/relay_state_ui.h"
#include "core/data/records/channel_share_invite_data.h"
#include "core/data/records/media_settings_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/data/records/zaq_data.h"
#include "tests/app/bloc/app_state_fixture.h"
#include "tests/app/widgetz/relay_test_support.h"

namespace {

using Section = ChannelDetailsContent::Section;

// Drives the details view through a load and checks its sections, rows and effect on the channel
// model. Opening the view sends a details request, and the fixture's answer replies to the newest
// one under its command id, so a test opens first and answers second. The view reads the shared
// channel object, which the tests fill beforehand and inspect afterwards. Rows are found by widget
// name and exist only while their section is open. The date, cipher and member texts also come
// from static functions, which are tested without a view.
constexpr const char* kCdtCode = "0b5f7a34-91c2-4d6e-8a10-5e3c2b1f9d77";

// A local date-time as the model keeps it.
vessa::DateTime cdtLocal(int y, int mo, int d, int h, int mi) {
  // Built in local time because the expected texts name local clock times; the test then holds in
  // any time zone.
  const QDateTime at(QDate(y, mo, d), QTime(h, mi), Qt::LocalTime);
  // Qt gives milliseconds and the model counts microseconds, hence the factor of 1000.
  return vessa::DateTime{at.toMSecsSinceEpoch() * 1000, false};
}

// The map comes from the record's own toMap, so its keys match what the view's load parses. The 90
// is a duration in minutes, shown later as "1h 30m".
vessa::Map cdtInviteMap(const std::string& code, int64_t createdMs) {
  return ChannelShareInviteData(1, code, ShareType::groupOfPeople, 90,
                                vessa::DateTime{createdMs * 1000, false})
      .toMap();
}

class ChannelDetailsContentTest : public vornel_test::AppStateFixture {
 protected:
  ChannelDetailsContentTest() {
    // The snapshot has to be loaded first, since the channel with database id 1 is looked up in
    // the state it fills.
    runInit(vornel_test::astSnapshot(vornel_test::astSettingsMap(0, false)));
    channel = state().connectionState.getChannelByDbid(1);
    window.resize(420, 900);
    window.show();
  }

  // The window owns the view as its parent. A test that opens several views deletes each one
  // itself, so that later lookups and requests concern one view. Pumping events lets the request
  // reach the worker before answer looks for it.
  ChannelDetailsContent* open(ChannelDetailsConfig config) {
    auto* view = new ChannelDetailsContent(channel, config, &window);
    view->show();
    vornel_test::pumpEvents();
    return view;
  }
  // Answers the newest details request.
  void answer(bool success, std::vector<vessa::Map> invites, std::optional<vessa::Map> media) {
    // The reply must carry the id of the request it answers, so the id is read from the last
    // command instead of being fixed.
    const vessa::Map cmd = lastCommand("GetChannelDetailsCmd");
    worker().reply(
        GetChannelDetailsResult(commandId(cmd), success, std::move(invites), std::move(media)));
    vornel_test::pumpEvents();
  }
  // The values of the open rows, by label.
  static QString rowValue(QWidget* view, const QString& label) {
    // Zero-width spaces are removed so that a value compares as plain text.
    for (auto* l : view->findChildren<QLabel*>(QStringLiteral("row-value")))
      if (l->property("rowLabel").toString() == label) return l->text().remove(QChar(0x200B));
    // Tells a missing row from a row whose value is empty; both cases are checked below.
    return QStringLiteral("<none>");
  }

  QWidget window;
  std::shared_ptr<ChannelStateUI> channel;
};

TEST_F(ChannelDetailsContentTest, SectionOrderFollowsTheConfigurationAndWhatTheChatSpaceHas) {
  // Two others plus the user give the "Members (3)" expected in every case.
  channel->othersMap.set("o1", std::make_shared<SomebodyStateUI>("o1", "bob"));
  channel->othersMap.set("o2", std::make_shared<SomebodyStateUI>("o2", "Alice"));
  const QString loading = QStringLiteral("Loading share invites\u2026");
  // The pool entry stays first even without a pool, as "No relay pool". The invites section shows
  // a loading title until the answer, then a count, or disappears if none came. Media settings
  // appear only after the load, because the model starts without them.
  const struct {
    const char* name;
    bool withPool, withZaq, withMedia, inviteComes, membersFirst;
    QStringList whileLoading, afterLoad;
  } cases[] = {
      {"everything, members last",
       true,
       true,
       true,
       true,
       false,
       {"Relay Pool", "Channel Details", "Encryption", loading, "Members (3)"},
       {"Relay Pool", "Channel Details", "Encryption", "Share Invites (1)", "Media Settings",
        "Members (3)"}},
      {"members first, under the pool card",
       true,
       true,
       true,
       true,
       true,
       {"Relay Pool", "Members (3)", "Channel Details", "Encryption", loading},
       {"Relay Pool", "Members (3)", "Channel Details", "Encryption", "Share Invites (1)",
        "Media Settings"}},
      {"no pool, no cipher, no media, no invites",
       false,
       false,
       false,
       false,
       false,
       {"No relay pool", "Channel Details", loading, "Members (3)"},
       {"No relay pool", "Channel Details", "Members (3)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case resets the pool, cipher, media and invites before opening, since the channel is
    // shared and the previous load has changed it. The pool id is set along with the pool object;
    // 999 goes with no pool.
    channel->relayPoolUI =
        c.withPool ? std::make_shared<RelayPoolUI>(
                         std::make_shared<RelayPoolData>(4, "Quay pool", RelayMode::single), true)
                   : nullptr;
    channel->relayPoolID = c.withPool ? 4 : 999;
    channel->zaq = c.withZaq ? std::make_shared<ZAQData>(5, 2) : nullptr;
    channel->media = nullptr;
    // Clears the optional itself, which differs from storing an empty list.
    channel->shareInviteList.reset();
    ChannelDetailsConfig config;
    config.showRelayPoolCard = true;
    config.membersFirst = c.membersFirst;
    auto* view = open(config);
    EXPECT_TRUE(view->state().isLoading);
    EXPECT_EQ(view->sectionTitles(), c.whileLoading);
    std::vector<vessa::Map> invites;
    if (c.inviteComes) invites.push_back(cdtInviteMap(kCdtCode, clock.nowMs()));
    answer(true, invites,
           c.withMedia ? std::optional<vessa::Map>(MediaSettingsData(1, true, 2).toMap())
                       : std::nullopt);
    EXPECT_FALSE(view->state().isLoading);
    EXPECT_EQ(view->sectionTitles(), c.afterLoad);
    delete view;
  }
}

TEST_F(ChannelDetailsContentTest, TheLoadReplacesInvitesAndMediaAndEveryFailureKeepsTheModel) {
  // This invite stands for what the model held before the load; its code shows afterwards whether
  // the list was replaced.
  const auto kept = std::make_shared<ChannelShareInviteData>(
      1, "kept-code", ShareType::singlePerson, 60, cdtLocal(2026, 1, 1, 0, 0));
  // Each damaged map is paired with a valid partner in the table. A bad invite must also keep the
  // old media, and bad media must also keep the old invites, so the load applies both or neither.
  vessa::Map badInvite = cdtInviteMap("x", 0);
  badInvite.erase(vessa::Value("uuid"));
  vessa::Map badMedia;
  badMedia[vessa::Value("imageExportMode")] = vessa::Value("not a number");
  const struct {
    const char* name;
    bool success;
    std::vector<vessa::Map> invites;
    std::optional<vessa::Map> media;
    bool replaced;
  } cases[] = {
      {"success", true, {cdtInviteMap(kCdtCode, 5)}, MediaSettingsData(2, false, 4).toMap(), true},
      {"refused",
       false,
       {cdtInviteMap(kCdtCode, 5)},
       MediaSettingsData(2, false, 4).toMap(),
       false},
      {"an invite map without its code",
       true,
       {badInvite},
       MediaSettingsData(2, false, 4).toMap(),
       false},
      {"a media map of the wrong kind", true, {cdtInviteMap(kCdtCode, 5)}, badMedia, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restored for each case, because the successful one overwrites both. Media mode 0 is the old
    // value and 2 the one in the reply.
    channel->shareInviteList = std::vector{kept};
    channel->media = std::make_shared<MediaSettingsData>(0, true, 0);
    auto* view = open({});
    answer(c.success, c.invites, c.media);
    EXPECT_FALSE(view->state().isLoading);
    // Old and new lists both have one entry, so the size only guards the index; the code on the
    // next line tells them apart.
    ASSERT_EQ(channel->shareInvites().size(), 1u);
    EXPECT_EQ(channel->shareInvites()[0]->uuid, c.replaced ? kCdtCode : "kept-code");
    EXPECT_EQ(channel->media->imageExportMode, c.replaced ? 2 : 0);
    delete view;
  }
  // A success without invites empties the list; a worker that is gone keeps it.
  auto* view = open({});
  answer(true, {}, std::nullopt);
  EXPECT_TRUE(channel->shareInvites().empty());
  EXPECT_EQ(channel->media->imageExportMode, 0);  // no media map: the model's stays
  delete view;
  channel->shareInviteList = std::vector{kept};
  // The worker is closed before the view opens, so no reply can come. The load has to end by
  // itself, which is why the test waits on isLoading instead of answering.
  closeWorker();
  view = open({});
  ASSERT_TRUE(vornel_test::spinUntil([&] { return !view->state().isLoading; }));
  EXPECT_EQ(channel->shareInvites().size(), 1u);
}

TEST_F(ChannelDetailsContentTest, DateTimeFormReadsTheCalendarDayAndTheTwelveHourClock) {
  // The day is passed in, so the results do not depend on the real date. The first of March makes
  // yesterday cross a month end.
  const QDate today(2026, 3, 1);
  // Hour 0 reads as 12 AM and hour 12 as 12 PM, while 9:07 gets no leading zero on the hour. Two
  // days back is already a full date, and so is tomorrow: only today and the day before have
  // words.
  const struct {
    vessa::DateTime value;
    const char* text;
  } cases[] = {
      {cdtLocal(2026, 3, 1, 0, 5), "Today 12:05 AM"},
      {cdtLocal(2026, 3, 1, 12, 30), "Today 12:30 PM"},
      {cdtLocal(2026, 3, 1, 23, 59), "Today 11:59 PM"},
      {cdtLocal(2026, 3, 1, 9, 7), "Today 9:07 AM"},
      {cdtLocal(2026, 2, 28, 23, 59), "Yesterday 11:59 PM"},  // the last day of February
      {cdtLocal(2026, 2, 27, 23, 59), "2/27/2026 11:59 PM"},
      {cdtLocal(2025, 12, 31, 13, 0), "12/31/2025 1:00 PM"},
      {cdtLocal(2026, 3, 2, 8, 0), "3/2/2026 8:00 AM"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ChannelDetailsContent::dateTimeText(c.value, today), QString::fromLatin1(c.text));

  // In the view: now is 00:01, the chat space was last seen two minutes before.
  clock.setWallTime(QDateTime(today, QTime(0, 1), Qt::LocalTime));
  channel->lastSeenDate = cdtLocal(2026, 2, 28, 23, 59);
  channel->creationDate = cdtLocal(2025, 12, 31, 9, 7);
  ChannelDetailsConfig config;
  // Without this the details section would be closed and rowValue would find no rows.
  config.detailsInitiallyExpanded = true;
  auto* view = open(config);
  answer(true, {}, std::nullopt);
  EXPECT_EQ(rowValue(view, "Last Seen"), QStringLiteral("Yesterday 11:59 PM"));
  EXPECT_EQ(rowValue(view, "Created"), QStringLiteral("12/31/2025 9:07 AM"));
  EXPECT_EQ(rowValue(view, "UUID"), QString::fromStdString(channel->uuid));
  channel->lastSeenDate.reset();
  // Closing and reopening the section rebuilds its rows from the changed model and leaves it open.
  // The row stays, with an empty value, when there is no last-seen date.
  view->toggle(Section::details);
  view->toggle(Section::details);
  EXPECT_EQ(rowValue(view, "Last Seen"), QString());
}

TEST_F(ChannelDetailsContentTest, ConnectedFollowsThePoolsRelays) {
  auto& model = state().connectionState;
  // The pool starts without relays and the relay is added to it by id, so the pool and the lookup
  // by id below lead to the same relay.
  model.addRelayPool(vornel_test::rtsPool(10, "pool", {}));
  model.addRelayToPools(vornel_test::rtsRelay(1, "r1")->relayData->copyWith(), {10});
  channel->relayPoolID = 10;
  channel->relayPoolUI = model.getRelayPool(10);
  // Must hold at the start, or the "No" below would not show the change.
  ASSERT_FALSE(channel->relayPoolUI->isConnected);
  ChannelDetailsConfig config;
  config.detailsInitiallyExpanded = true;
  auto* view = open(config);
  EXPECT_EQ(rowValue(view, "Connected"), QStringLiteral("No"));
  // The relay connects; the pool's own flag has not been told yet.
  model.getRelayById(1)->connState = RelayConnectionStatus::connected;
  // Rebuilds the rows. Only the relay's state has changed, so "Yes" shows that the row reads the
  // relays and not the pool's flag.
  view->toggle(Section::details);
  view->toggle(Section::details);
  EXPECT_EQ(rowValue(view, "Connected"), QStringLiteral("Yes"));
}

TEST_F(ChannelDetailsContentTest, EncryptionRowsAndTheDisabledBadge) {
  // Values 0, 1 and 5 all give SHA-256, so 5, which lies past the named ones, falls back to it.
  const struct {
    int64_t kdf;
    const char* name;
  } kdfs[] = {{0, "HKDF-SHA-256"}, {1, "HKDF-SHA-256"}, {5, "HKDF-SHA-256"},
              {2, "HKDF-SHA-384"}, {3, "HKDF-SHA-512"}, {4, "HKDF-Blake2b-512"}};
  for (const auto& k : kdfs) {
    ZAQDataOptions o;
    o.kdfFunction = k.kdf;
    const auto rows = ChannelDetailsContent::encryptionRows(ZAQData(5, 3, o));
    // Guards the fixed row indexes used below: 1 is the layers, 2 the key derivation, 4 the
    // ratchet and 6 the padding.
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[2].second, QString::fromLatin1(k.name)) << k.kdf;
  }
  ZAQDataOptions every;
  // Zero reads as "Every message"; with default options the same row says "Every 50 messages".
  every.ratchetFrequency = 0;
  every.blockSize = 512;
  every.minPaddingBytes = 64;
  const auto rows = ChannelDetailsContent::encryptionRows(ZAQData(5, 3, every));
  EXPECT_EQ(rows[1], std::make_pair(QStringLiteral("Cipher Layers"), QStringLiteral("3")));
  EXPECT_EQ(rows[4].second, QStringLiteral("Every message"));
  EXPECT_EQ(rows[6].second, QStringLiteral("512-byte blocks (min 64 bytes)"));
  EXPECT_EQ(ChannelDetailsContent::encryptionRows(ZAQData(5, 3))[4].second,
            QStringLiteral("Every 50 messages"));

  // Combination 0: the "Disabled" badge, the open lock, one status row.
  channel->zaq = std::make_shared<ZAQData>(0, 1);
  auto* view = open({});
  answer(true, {}, std::nullopt);
  // The encryption section starts closed, so it is opened before its rows are read.
  view->toggle(Section::encryption);
  auto* badge = view->findChild<QLabel*>(QStringLiteral("encryption-badge"));
  ASSERT_NE(badge, nullptr);
  EXPECT_EQ(badge->text(), QStringLiteral("Disabled"));
  EXPECT_NE(view->findChild<QLabel*>(QStringLiteral("lock-open")), nullptr);
  EXPECT_EQ(rowValue(view, "Status"),
            QStringLiteral("No encryption \u2014 messages sent in plaintext"));
  // With encryption off the Algorithm row is missing altogether, not merely empty.
  EXPECT_EQ(rowValue(view, "Algorithm"), QStringLiteral("<none>"));
}

TEST_F(ChannelDetailsContentTest, MembersComeAfterTheUserByNameIgnoringCase) {
  // "zed" would sort last, so its first place shows that the user is put ahead of the sorting.
  channel->me->alias = "zed";
  channel->othersMap.set("o1", std::make_shared<SomebodyStateUI>("o1", "bob"));
  channel->othersMap.set("o2", std::make_shared<SomebodyStateUI>("o2", "Alice"));
  // The third argument wins over the second: this member is shown, and sorted, as "Carl" and not
  // "x". A case-sensitive sort would put Carl before bob.
  channel->othersMap.set("o3", std::make_shared<SomebodyStateUI>("o3", "x", "Carl"));
  EXPECT_EQ(ChannelDetailsContent::memberNames(*channel),
            (QStringList{"zed", "Alice", "bob", "Carl"}));
  ChannelDetailsConfig config;
  config.membersInitiallyExpanded = true;
  // The request is left unanswered; the member list comes from the model and needs no load.
  auto* view = open(config);
  QStringList shown;
  for (auto* l : view->findChildren<QLabel*>(QStringLiteral("member-name"))) shown << l->text();
  EXPECT_EQ(shown, (QStringList{"zed", "Alice", "bob", "Carl"}));
  EXPECT_TRUE(view->findChildren<QLabel*>(QStringLiteral("member-uuid")).isEmpty());
  view->findChild<QToolButton*>(QStringLiteral("member-uuids"))->click();
  EXPECT_TRUE(view->state().showMemberUuids);
  // The click must switch the ids on without also collapsing the section that holds the button.
  EXPECT_TRUE(view->state().membersExpanded);
  // One id for the user and one for each of the three others.
  EXPECT_EQ(view->findChildren<QLabel*>(QStringLiteral("member-uuid")).size(), 4);
}

TEST_F(ChannelDetailsContentTest, InvitesNewestFirstAndTheCopiedLink) {
  // A known id, so the log check at the end has an exact string to search for.
  channel->uuid = "4e2d9c71-6b0a-4f38-9e15-c3a7d2b8f604";
  const int64_t now = clock.nowMs();
  auto* view = open({});
  // The older invite, three days back (259,200,000 ms), is sent first, so the expected order can
  // only come from sorting.
  answer(true, {cdtInviteMap("older-code", now - 3 * 86400000LL), cdtInviteMap(kCdtCode, now)},
         std::nullopt);
  view->toggle(Section::invites);
  const auto codes = view->findChildren<QLabel*>(QStringLiteral("invite-code"));
  ASSERT_EQ(codes.size(), 2);
  EXPECT_EQ(codes[0]->property("inviteCode").toString(), QString::fromLatin1(kCdtCode));
  // Only the first six characters are compared, which leaves out the time of day. Index 0 in each
  // of these lists is the first row, the newest invite.
  EXPECT_EQ(view->findChildren<QLabel*>(QStringLiteral("invite-created"))[0]->text().left(6),
            QStringLiteral("Today "));
  EXPECT_EQ(view->findChildren<QLabel*>(QStringLiteral("invite-sharetype"))[0]->text(),
            QStringLiteral("Group of People"));
  EXPECT_EQ(view->findChildren<QLabel*>(QStringLiteral("invite-expiresin"))[0]->text(),
            QStringLiteral("1h 30m"));
  // Copies the first invite, so the link must carry kCdtCode.
  view->findChildren<QToolButton*>(QStringLiteral("invite-copy"))[0]->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            QStringLiteral("com.vornel://qex/chat?invite-code=") + QString::fromLatin1(kCdtCode));
  EXPECT_TRUE(GlobalUIAlert::alertList.contains(QStringLiteral("[INFO] Invite code copied")));
  // Checked last, when loading, showing and copying have had their chance to log. Neither the
  // invite code nor the channel's id may appear in any line.
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.find(kCdtCode), std::string::npos) << line;
    EXPECT_EQ(line.find(channel->uuid), std::string::npos) << line;
  }
}

TEST_F(ChannelDetailsContentTest, ThePopupCardShowsTheStoredNameAndItsCloseButtonCallsBack) {
  // The alias differs from the stored channel name, so the header check shows which of the two is
  // used.
  channel->alias = "dock";
  int closed = 0;
  auto* card = new ChannelDetailsPopupContent(
      channel, true, true, false, [&] { ++closed; }, &window);
  card->show();
  EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("details-header-name"))->text(),
            QString::fromStdString(channel->channelName));
  // No others were added, so the count is the user alone. value(1) returns an empty string if the
  // title is missing, so the check fails instead of reading out of range.
  EXPECT_EQ(card->content()->sectionTitles().value(1), QStringLiteral("Members (1)"));
  EXPECT_FALSE(card->content()->state().detailsExpanded);
  card->findChild<QToolButton*>(QStringLiteral("details-close"))->click();
  EXPECT_EQ(closed, 1);
}

}  // namespace
