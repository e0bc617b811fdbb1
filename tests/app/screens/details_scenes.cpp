// details, details-no-pool, share-chat-space, share-chat-space-short, messages-sheet,
// rotate-relay: the chat space's details card and its share, messages and relay rotation sheets,
// each in a window of its own.
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

#include "app/bloc/app_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/channel_relay_rotate_sheet_w.h"
#include "app/dialogs/channel_share_w.h"
#include "app/dialogs/messages_sheet_w.h"
#include "app/widgetz/channel_details_content.h"
#include "core/bloc/channel_state_ui.h"
#include "core/bloc/relay_state_ui.h"
#include "core/data/records/channel_share_invite_data.h"
#include "core/data/records/media_settings_data.h"
#include "core/data/records/orchestrator_data.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/data/records/zaq_data.h"
#include "tests/app/screens/screen_scenes.h"

namespace {

// Works in milliseconds and multiplies by 1000 at the end, since DateTime is given microseconds
// here. For 35 minutes that is 35 * 60000 = 2,100,000 ms before now. The base is the real clock,
// so the distance to now is the same in each run while the calendar date moves.
vessa::DateTime dsLocalAgo(qint64 minutes) {
  return vessa::DateTime{(QDateTime::currentMSecsSinceEpoch() - minutes * 60000) * 1000, false};
}

// Builds a new channel on each call, so one scene can change its channel without touching
// another's. The two variants differ only in the pool id and in whether relayPoolUI is set.
std::shared_ptr<ChannelStateUI> dsChannel(bool withPool) {
  ChannelStateUI::Options o;
  o.alias = std::string("Saturday crew");
  o.isAdmin = true;
  o.notifyAllowed = true;
  o.notifyEnabled = true;
  o.notifyAlias = std::string("crew");
  o.shareEnabled = true;
  // Several tags travel in one comma-separated string, with no spaces around the commas.
  o.tags = std::string("Starred,Work,plants");
  o.totalMsgCount = 1284;
  o.newMsgCount = 3;
  o.zaq = std::make_shared<ZAQData>(5, 2);
  o.media = std::make_shared<MediaSettingsData>(1, true, 2);
  o.lastSeenDate = dsLocalAgo(35);
  // Unlike the relative dates, this one is fixed. QDateTime reads it in the machine's time zone,
  // so the local wall time is 21:40 wherever the scene runs, though the stored instant differs.
  // The factor 1000 again turns milliseconds into microseconds.
  o.creationDate = vessa::DateTime{
      QDateTime(QDate(2025, 12, 31), QTime(21, 40)).toMSecsSinceEpoch() * 1000, false};
  o.msgLifecycleDays = 14;
  SomebodyStateUIMap others;
  others.set("u-bob", std::make_shared<SomebodyStateUI>("6f1c8a22-bob", "bob"));
  others.set("u-alice", std::make_shared<SomebodyStateUI>("0d93e4b7-alice", "Alice"));
  // others is moved from here and must not be used afterwards. The pool id is 1 to match the
  // RelayPoolData made below; 77 goes with a relayPoolUI that is left unset.
  auto c =
      std::make_shared<ChannelStateUI>(12, "3f9c2e71-8a4b-4c1d-9e06-5b7a2d8c4f13", "Garden club",
                                       std::make_shared<SomebodyStateUI>("a1b2c3d4-me", "Mira"),
                                       std::move(others), withPool ? 1 : 77, o);
  // One invite of each share type. 2 * 1440 + 90 is 2970, which counted in minutes is two days and
  // an hour and a half; its date lies 60 * 30 = 1800 minutes, or 30 hours, back.
  c->shareInviteList = std::vector{
      std::make_shared<ChannelShareInviteData>(12, "6a1f0c3e-2b7d-4e59-8c41-9d0e7f3a2b15",
                                               ShareType::singlePerson, 60, dsLocalAgo(12)),
      std::make_shared<ChannelShareInviteData>(12, "c0ffee00-1234-4abc-8def-0123456789ab",
                                               ShareType::groupOfPeople, 2 * 1440 + 90,
                                               dsLocalAgo(60 * 30))};
  if (withPool)
    c->relayPoolUI = std::make_shared<RelayPoolUI>(
        std::make_shared<RelayPoolData>(1, "Home relays", RelayMode::multi), true);
  return c;
}

// The details card with room around it for its corners and shadow.
QWidget* dsPadded(QWidget* card) {
  // The box starts without a parent and takes ownership of the card through the layout, so whoever
  // receives the box owns both.
  auto* box = new QWidget;
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(16, 16, 16, 16);
  v->addWidget(card);
  return box;
}

ScreenShot dsDetails(bool withPool) {
  auto* card = new ChannelDetailsPopupContent(dsChannel(withPool), false, true, true, nullptr);
  auto* content = card->content();
  auto shot = sceneInWindow(dsPadded(card), {460, withPool ? 1580 : 1000}, false);
  if (withPool) {
    // The hook holds a bare pointer into the card, so it may run only while the shot's window is
    // alive. It uses toggles, which makes it a step to run once per scene.
    shot.beforeGrab = [content] {
      using S = ChannelDetailsContent::Section;
      for (S s : {S::encryption, S::invites, S::media}) content->toggle(s);
      content->toggleMemberUuids();
    };
  }
  return shot;
}

// The initializer runs during static initialization, before main() has made a QApplication, and no
// widget may be created then. That is why each scene is registered as a function that builds its
// window later.
const bool detailsScenesRegistered = [] {
  registerScreenScene(QStringLiteral("details"), [] { return dsDetails(true); });
  registerScreenScene(QStringLiteral("details-no-pool"), [] { return dsDetails(false); });
  registerScreenScene(QStringLiteral("share-chat-space"), [] {
    auto* sheet = new ChannelShareW(dsChannel(true));
    sheet->setAdvancedOpen(true);
    sheet->toggleInviteInfo();
    sheet->daysWheel()->turnTo(2);
    sheet->minutesWheel()->turnTo(2);
    return sceneInWindow(sheet, {440, 1000}, true);
  });
  // The same channel as above, but the advanced part and the invite info are not opened, so a
  // window of 820 instead of 1000 is enough.
  registerScreenScene(QStringLiteral("share-chat-space-short"), [] {
    auto* sheet = new ChannelShareW(dsChannel(true));
    sheet->hoursWheel()->turnTo(0);
    return sceneInWindow(sheet, {440, 820}, true);
  });
  registerScreenScene(QStringLiteral("messages-sheet"), [] {
    auto* sheet = new MessagesSheetW(dsChannel(true));
    sheet->toggleDeleteConfirm();
    return sceneInWindow(sheet, {440, 720}, true);
  });
  registerScreenScene(QStringLiteral("rotate-relay"), [] {
    // This model is one shared instance, so what the scene adds stays there for later scenes in
    // the same process.
    auto& model = ConnectionStateUI::instance();
    model.addRelayPool(std::make_shared<RelayPoolUI>(
        std::make_shared<RelayPoolData>(1, "Home relays", RelayMode::multi), true));
    // The relay comes after its pool, because addRelayToPools() refers to the pool by id 1. Its
    // orchestrator link uses id 3, the id of the record added below.
    RelayData relay(5, "Dock relay", "relay.dock.example", 19760, "token", 60, "user");
    relay.orch = RelayOrchData(3, "orch-5", "standard");
    model.addRelayToPools(relay, {1});
    model.addOrchestrator(OrchestratorData(
        3, "Dock orchestrator", std::nullopt, "127.0.0.1", 9000, "o-uuid", false, std::nullopt,
        std::nullopt, std::nullopt, std::nullopt, std::nullopt, true, vessa::DateTime{0, true}));
    // dsChannel() gives the channel a pool object of its own, which knows nothing of the relay
    // added above. It is replaced by the model's pool 1 so that the sheet works with the pool the
    // relay was added to.
    auto channel = dsChannel(true);
    channel->relayPoolUI = model.getRelayPool(1);
    return sceneInWindow(new ChannelRelayRotateSheetW(channel), {440, 560}, true);
  });
  return true;
}();

}  // namespace
