// The relay card: icon, status line and menu for every connection status (active and
// inactive), the TLS lines, the orchestrator lines, the expiry texts in virtual time, the last
// connection and the automatic layout at 399 and 400 px; the menu's requests to the worker.
#include <gtest/gtest.h>

#include "app/bloc/connection_state_ui.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/fmt_expiry_date.h"
#include "app/widgetz/modal_host.h"
#include "app/widgetz/relay_card2_w.h"
#include "tests/app/bloc/app_state_fixture.h"
#include "tests/app/widgetz/kit_test_support.h"
#include "tests/app/widgetz/relay_test_support.h"

using namespace std::chrono_literals;
using vornel_test::rtsAt;
using vornel_test::rtsOrchData;
using vornel_test::rtsRelay;
using vornel_test::rtsPool;

namespace {

using S = RelayConnectionStatus;

// Fixture for the card tests that need a window and a virtual clock but no worker. The card looks
// up orchestrator names in the process-wide ConnectionStateUI, so that model is emptied before and
// after each test. Otherwise the orchestrator "Harbour" added in one test could still be known in
// another, where an unknown id has to read "orch #7".
class RelayCardTest : public KitWindowTest {
 protected:
  void SetUp() override {
    KitWindowTest::SetUp();
    ConnectionStateUI::instance().reset();
  }
  // Reverse order of SetUp: the model is emptied while the base fixture is still up, then the base
  // tears itself down.
  void TearDown() override {
    ConnectionStateUI::instance().reset();
    KitWindowTest::TearDown();
  }
  // Flattening the menu to its labels lets one comparison check the entries, their number and
  // their order.
  static QStringList labels(const std::vector<StyledMenuItem>& items) {
    QStringList out;
    for (const auto& item : items) out << item.label;
    return out;
  }
  static QStringList texts(const std::vector<RelayCardLine>& lines) {
    QStringList out;
    for (const auto& line : lines) out << line.text;
    return out;
  }
  const Theme& theme = ThemeFactory::current();
};

// Runs 11 statuses, each with the relay active and inactive, so 22 combinations. The icon has one
// expected value per status because its colour must not depend on the active flag.
TEST_F(RelayCardTest, StatusIconLineAndMenuForEveryStatus) {
  enum class Icon { orange, primary, error, muted };
  // An active relay that is not connected offers Connect, even while it is connecting or
  // disconnecting. Only reserved and connected differ, and they spell out their own lists.
  const QStringList activeOff{"Connect", "Disable", "Edit", "Delete"};
  // An inactive relay has this menu whatever its status, which is why the table has no column for
  // it. A connected but inactive relay offers Enable, not Disconnect.
  const QStringList inactive{"Enable", "Edit", "Delete"};
  const struct {
    S status;
    Icon icon;
    // The columns differ only for connected, disconnecting and not_active, where an inactive relay
    // reads "disabled". Other statuses keep their text, so an inactive relay with a failed login
    // still reads "authentication error".
    QString lineActive, lineInactive;  // "" = nothing on that line
    QStringList menuActive;
  } cases[] = {
      {S::disconnected, Icon::muted, "disconnected", "disconnected", activeOff},
      {S::reserved, Icon::orange, "reserved", "reserved", {"Disable", "Edit", "Delete"}},
      {S::connecting, Icon::muted, "connecting...", "connecting...", activeOff},
      {S::reconnecting, Icon::muted, "connecting...", "connecting...", activeOff},
      {S::connected,
       Icon::primary,
       "connected",
       "disabled",
       {"Disconnect", "Disable", "Edit", "Delete"}},
      {S::disconnecting, Icon::muted, "", "disabled", activeOff},
      {S::error_connect, Icon::muted, "connecting...", "connecting...", activeOff},
      {S::fatal_error_auth, Icon::error, "authentication error", "authentication error", activeOff},
      {S::fatal_error_no_channels, Icon::error, "no channels available", "no channels available",
       activeOff},
      {S::not_active, Icon::muted, "", "disabled", activeOff},
      {S::unknown, Icon::error, "unknown error", "unknown error", activeOff},
  };
  const auto colorOf = [&](Icon icon) {
    switch (icon) {
      case Icon::orange:
        return QColor(0xFFFF9800);
      case Icon::primary:
        return theme.scheme.primary;
      case Icon::error:
        return theme.scheme.error;
      case Icon::muted:
        return theme.scheme.onSurfaceVariant;
    }
    // Reached by none of the four enumerators; it gives the lambda a return value on the path
    // after the switch.
    return QColor();
  };
  for (const auto& c : cases) {
    for (const bool active : {true, false}) {
      // Adds the status number and the active flag to a failure message, since all combinations
      // share the same expectations.
      SCOPED_TRACE(std::to_string(static_cast<int>(c.status)) + (active ? " active" : " inactive"));
      auto relay = rtsRelay(1, "r1", c.status, active);
      EXPECT_EQ(RelayCard2W::connectionIcon(*relay, theme).second, colorOf(c.icon));
      const auto line = RelayCard2W::statusLine(*relay, theme);
      const QString want = active ? c.lineActive : c.lineInactive;
      // A missing line becomes a null QString, which compares equal to the "" in the table.
      EXPECT_EQ(line ? line->text : QString(), want);
      if (c.status == S::reserved) {
        // The line is dereferenced next, so a missing one has to end the test here.
        ASSERT_TRUE(line);
        EXPECT_EQ(line->icon, RelayIcon::hourglass);
        EXPECT_EQ(line->iconColor, QColor(0xFFFF9800));
      }
      RelayCard2W card(relay, nullptr, RelayCardSize::medium);
      EXPECT_EQ(labels(card.menuItems()), active ? c.menuActive : inactive);
      // Delete closes every expected menu, so the last entry is the one that must be marked
      // destructive.
      EXPECT_TRUE(card.menuItems().back().isDestructive);
    }
  }
}

TEST_F(RelayCardTest, StatsColumnTlsNotificationsAndOrchestratorLines) {
  const struct {
    // Both a missing mode and an unknown one such as "bogus" must read "insecure", so a relay is
    // never shown as protected on the strength of a value the card does not recognise.
    std::optional<std::string> mode;
    QString text;
    RelayIcon icon;
  } tls[] = {
      {"ca", "mTLS CA", RelayIcon::verifiedShield},
      {"self-signed", "mTLS self-signed", RelayIcon::lock},
      {"insecure", "insecure", RelayIcon::noEncryption},
      {std::nullopt, "insecure", RelayIcon::noEncryption},
      {"bogus", "insecure", RelayIcon::noEncryption},
  };
  for (const auto& c : tls) {
    auto relay = rtsRelay(1, "r1");
    relay->relayData->tlsMode = c.mode;
    const RelayCardLine line = RelayCard2W::tlsLine(*relay->relayData, theme);
    EXPECT_EQ(line.text, c.text);
    EXPECT_EQ(line.icon, c.icon);
  }
  // No orchestrator data: three lines only.
  auto plain = rtsRelay(1, "r1");
  // The list is compared whole, so an orchestrator line appearing for a relay without such data
  // would fail here.
  EXPECT_EQ(texts(RelayCard2W(plain, nullptr, RelayCardSize::small).statsColumnLines()),
            (QStringList{"insecure", "notifications: unsupported", "user-r1"}));
  // An orchestrator the model does not know reads "orch #7"; a known one by its name.
  auto provisioned = rtsRelay(2, "r2");
  provisioned->relayData->notifySupported = true;
  rtsOrchData(*provisioned, 7, "running");
  // Must run before the orchestrator is added below: the model does not know id 7 yet, so the text
  // falls back to the number.
  EXPECT_EQ(RelayCard2W::orchestratorText(*provisioned->relayData), QStringLiteral("orch #7"));
  // Only the model changes, not the relay. The same relay data now gives "Harbour", which shows
  // that the name is looked up by id when the text is built.
  ConnectionStateUI::instance().addOrchestrator(*vornel_test::rtsOrch(7, "Harbour", std::nullopt));
  const auto lines =
      texts(RelayCard2W(provisioned, nullptr, RelayCardSize::small).statsColumnLines());
  // The fifth line is only counted below; its text is not compared in this test.
  EXPECT_EQ(lines.mid(0, 4),
            (QStringList{"insecure", "notifications: supported", "user-r2", "Harbour"}));
  EXPECT_EQ(lines.size(), 5);
}

TEST_F(RelayCardTest, ExpiryTextsInVirtualTime) {
  // 26 h 10 min reads "1d 2h": 24 h make the day, 2 h remain and the minutes are dropped.
  const auto past = -(26h + 10min);
  const auto soon = 5h;
  const struct {
    const char* what;
    std::optional<std::string> state;
    // Offsets from the clock's present time; nullopt leaves the field unset. The state picks the
    // date: "reserved" takes reservedUntil even when advertisedUntil is 48 h ahead, "running" the
    // reverse. The certificate end counts when neither is set, so 49 h past gives "2d 1h ago".
    std::optional<std::chrono::milliseconds> reserved, advertised, cert;
    QString want;  // "%1" = fmtExpiryDate of the future date
  } cases[] = {
      {"running, advertised past", "running", std::nullopt, past, std::nullopt,
       "expire: 1d 2h ago"},
      {"reserved, reserved past", "reserved", past, std::nullopt, std::nullopt,
       "reserved: expired 1d 2h ago"},
      {"reserved prefers reservedUntil", "reserved", -3h, 48h, std::nullopt,
       "reserved: expired 3h ago"},
      {"running prefers advertisedUntil", "running", 48h, -3h, std::nullopt, "expire: 3h ago"},
      {"only the certificate", "running", std::nullopt, std::nullopt, -(49h), "expire: 2d 1h ago"},
      {"future", "running", std::nullopt, soon, std::nullopt, "expire: %1"},
      {"reserved future", "reserved", soon, std::nullopt, std::nullopt, "reserved until %1"},
      {"no date", "running", std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto relay = rtsRelay(1, "r1");
    // A reference into the relay's own data, so the dates written through it are the ones
    // expiryText reads.
    RelayOrchData& orch = rtsOrchData(*relay, 3, c.state);
    if (c.reserved) orch.reservedUntil = rtsAt(clock, *c.reserved);
    if (c.advertised) orch.advertisedUntil = rtsAt(clock, *c.advertised);
    if (c.cert) orch.certExpiresAt = rtsAt(clock, *c.cert);
    // The expected date comes from the same formatter, so the table pins the wording around it and
    // the choice of date, not the date format. One value serves both future rows, as both use
    // "soon".
    const QString future = fmtExpiryDate(relayQDateTime(rtsAt(clock, soon)), clock);
    // arg() is applied only to texts with a marker, because QString warns about an argument it
    // cannot place.
    EXPECT_EQ(RelayCard2W::expiryText(*relay->relayData, clock),
              c.want.contains("%1") ? c.want.arg(future) : c.want);
  }
}

TEST_F(RelayCardTest, LastConnectionLine) {
  // Connected, but without a last connection date: the missing date decides, not the status.
  auto never = rtsRelay(1, "r1", S::connected);
  EXPECT_EQ(RelayCard2W::lastConnectionText(*never, clock), QStringLiteral("never connected"));
  auto online = rtsRelay(2, "r2", S::connected);
  online->relayData->lastConnected = rtsAt(clock, -10s);
  EXPECT_EQ(RelayCard2W::lastConnectionText(*online, clock), QStringLiteral("Just now"));
  // The same 10 seconds as the online relay, so only the status can make the difference. Offline,
  // the text is a written date, recognised here by its slash.
  auto offline = rtsRelay(3, "r3", S::disconnected);
  offline->relayData->lastConnected = rtsAt(clock, -10s);
  EXPECT_TRUE(RelayCard2W::lastConnectionText(*offline, clock).contains(QLatin1Char('/')));
}

TEST_F(RelayCardTest, AutomaticLayoutFollowsTheCardsOwnWidth) {
  auto* card = new RelayCard2W(rtsRelay(1, "r1", S::connected), nullptr, RelayCardSize::medium,
                               RelayCardLayout::automatic, clock, window.get());
  card->show();
  // The height is asked for the same width, so the card gets the size it wants at 399 px. The
  // limit is inclusive: 399 stays vertical, 400 turns horizontal.
  card->resize(399, card->heightForWidth(399));
  EXPECT_FALSE(card->isHorizontal());
  card->resize(400, card->heightForWidth(400));
  EXPECT_TRUE(card->isHorizontal());
  // Going back below the limit must undo the switch; the layout is not decided once and kept.
  card->resize(399, 100);
  EXPECT_FALSE(card->isHorizontal());
  // The fixed layouts ignore the width.
  RelayCard2W vertical(rtsRelay(2, "r2"), nullptr, RelayCardSize::small, RelayCardLayout::vertical);
  // Twice the automatic limit, and still vertical.
  vertical.resize(800, 100);
  EXPECT_FALSE(vertical.isHorizontal());
  // A collapsed tile is shorter than an open one.
  const int collapsed = vertical.heightForWidth(800);
  bool toggled = false;
  vertical.setExpansion(true, [&](bool) { toggled = true; });
  // Both heights are taken at 800 px, so the difference comes from the expansion alone.
  EXPECT_GT(vertical.heightForWidth(800), collapsed);
}

TEST_F(RelayCardTest, ALongPressOf500MsOpensTheMenu) {
  auto* card = new RelayCard2W(rtsRelay(1, "r1"), nullptr, RelayCardSize::medium,
                               RelayCardLayout::horizontal, clock, window.get());
  card->resize(450, card->heightForWidth(450));
  card->show();
  const QPointF at(20, 20);
  // Built once and sent twice: for the press that is held still and for the one that turns into a
  // drag.
  QMouseEvent press(QEvent::MouseButtonPress, at, card->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(card, &press);
  // The checks stand 1 ms apart around the limit: nothing is open at 499 ms, one menu is open at
  // 500 ms.
  clock.advance(499ms);
  drain();
  EXPECT_TRUE(ModalHost::open(window.get()).isEmpty());
  clock.advance(1ms);
  drain();
  EXPECT_EQ(ModalHost::open(window.get()).size(), 1);
  // Closes the menu without a result. The second half expects an empty list and would otherwise
  // find this menu still open.
  for (ModalOverlay* open : ModalHost::open(window.get())) open->finish(std::nullopt);
  drain();

  // A press that moves (a drag of the list) opens nothing.
  QApplication::sendEvent(card, &press);
  const QPointF away(20, 60);
  // A move has no button that caused it, hence NoButton; the left button is given as held. The
  // pointer has travelled 40 px down from the press.
  QMouseEvent move(QEvent::MouseMove, away, card->mapToGlobal(away), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(card, &move);
  // 600 ms is past the limit, so a long press that the move had not cancelled would have opened
  // the menu by now.
  clock.advance(600ms);
  drain();
  EXPECT_TRUE(ModalHost::open(window.get()).isEmpty());
}

// Fixture with a started app state, so that what a menu entry requests can be read back from the
// test worker by command name.
class RelayCardMenuTest : public vornel_test::AppStateFixture {
 public:
  RelayCardMenuTest() { runInit(vornel_test::astSnapshot(vornel_test::astSettingsMap(0, false))); }
  // Runs the entry's action directly, without opening a menu, and stops at the first match. A
  // label that is missing records a failure but lets the test go on.
  void tapEntry(RelayCard2W& card, const QString& label) {
    for (const auto& item : card.menuItems())
      if (item.label == label) return item.onTap();
    ADD_FAILURE() << "no entry " << label.toStdString();
  }
};

// The worker never replies in this test: each tap has to send its request without needing an
// answer to the one before.
TEST_F(RelayCardMenuTest, EntriesSendTheirRequestsWithoutWaiting) {
  RelayCard2W offline(rtsRelay(4, "r4", S::disconnected), nullptr, RelayCardSize::small);
  tapEntry(offline, "Connect");
  tapEntry(offline, "Disable");
  // Connected but inactive, which is the case where the menu offers Enable.
  RelayCard2W online(rtsRelay(5, "r5", S::connected, false), nullptr, RelayCardSize::small);
  tapEntry(online, "Enable");
  std::shared_ptr<RelayStateUI> deleted;
  auto target = rtsRelay(6, "r6", S::connected);
  // Delete is handed to this callback instead of being looked for among the worker's commands; it
  // must receive the very relay object the card was given.
  RelayCard2W withDelete(
      target, [&](const std::shared_ptr<RelayStateUI>& r) { deleted = r; }, RelayCardSize::small);
  tapEntry(withDelete, "Disconnect");
  tapEntry(withDelete, "Edit");
  tapEntry(withDelete, "Delete");
  EXPECT_EQ(deleted, target);
  EXPECT_EQ(ConnectRelayCmd::fromMap(lastCommand("ConnectRelayCmd")).relayDbid, 4);
  EXPECT_EQ(DisconnectRelayCmd::fromMap(lastCommand("DisconnectRelayCmd")).relayDbid, 6);
  // Commands are listed in the order sent: first Disable for relay 4, then Enable for relay 5. The
  // size is asserted before the list is indexed.
  const auto active = worker().commandsOf("SetRelayActiveCmd");
  ASSERT_EQ(active.size(), 2u);
  EXPECT_EQ(SetRelayActiveCmd::fromMap(active[0]).relayDbid, 4);
  EXPECT_FALSE(SetRelayActiveCmd::fromMap(active[0]).active);
  EXPECT_TRUE(SetRelayActiveCmd::fromMap(active[1]).active);
  EXPECT_TRUE(log.contains("Edit r6 (UI)"));
  EXPECT_TRUE(log.contains("Delete r6 (UI)"));
  EXPECT_TRUE(log.contains("Connect r4 (UI)"));
}

// A refused "Connect" says why; the channel count comes from the pools of the chat spaces.
TEST_F(RelayCardMenuTest, ARefusedConnectIsExplainedAndChatSpacesAreCounted) {
  vornel_test::RtsAlerts alerts;
  auto& model = state().connectionState;
  // The pool is added before relay 7 is put into it; relay 8 joins no pool.
  model.addRelayPool(rtsPool(10, "pool", {}));
  model.addRelayToPools(rtsRelay(7, "carrier")->relayData->copyWith(), {10});
  model.addRelayToPools(rtsRelay(8, "loner")->relayData->copyWith(), {});
  // Channels 1 and 2 come from the snapshot. Pointing both at pool 10 gives its member, relay 7, a
  // count of 2, while relay 8 stays at 0.
  model.getChannelByDbid(1)->relayPoolID = 10;
  model.getChannelByDbid(2)->relayPoolID = 10;
  // The cards get the relays held by the model, not the ones built above, whose data was only
  // copied in.
  RelayCard2W carrier(model.getRelayById(7), nullptr, RelayCardSize::small);
  RelayCard2W loner(model.getRelayById(8), nullptr, RelayCardSize::small);
  EXPECT_EQ(carrier.channelCount(), 2);
  EXPECT_EQ(loner.channelCount(), 0);

  tapEntry(loner, "Connect");
  vornel_test::pumpEvents();
  const vessa::Map cmd = lastCommand("ConnectRelayCmd");
  // The reply carries the id of the command just sent, so it answers that request; false means the
  // connect was refused.
  worker().reply(ConnectRelayResult(commandId(cmd), false));
  vornel_test::pumpEvents();
  // Guards back(), which must not be called on an empty list.
  ASSERT_FALSE(alerts.shown.empty());
  EXPECT_EQ(alerts.shown.back().text,
            QStringLiteral("Relay \"loner\" carries no chat space yet: add it to the relay pool "
                           "of a chat space to connect it"));
  // A connect that succeeds says nothing: the card shows it through the model.
  const size_t before = alerts.shown.size();
  tapEntry(carrier, "Connect");
  vornel_test::pumpEvents();
  // The latest connect command is now the carrier's, so this answers the second tap and not the
  // refused one.
  worker().reply(ConnectRelayResult(commandId(lastCommand("ConnectRelayCmd")), true));
  vornel_test::pumpEvents();
  EXPECT_EQ(alerts.shown.size(), before);
}

}  // namespace
