// An attachment whose notification the relay does not take is still delivered: two background
// actions in this process on their own folders and store roots share one chat space on a test
// relay; the relay fails the notification's send, the sender's client drops and connects again,
// and the queued notification goes out with the relay's online pass. The receiver learns of the
// transfer once, pulls the chunks the relay kept and stores a file that decrypts equal to the
// sent one. Timers run on a virtual clock that moves with real time.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QtCore/QElapsedTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/bloc/conn_state.h"
#include "core/data/attachment_file_manager.h"
#include "core/data/my_vessa.h"
#include "core/data/my_vessa_attachments.h"
#include "core/data/my_vessa_fixture.h"
#include "core/data/records/app_settings_data.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/myself_data.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/data/records/somebody_data.h"
#include "core/proc/actions/app_actions_bg.h"
#include "core/proc/attachments/app_actions_bg_attachment_send.h"
#include "core/proc/attachments/app_actions_bg_attachments.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/relay/relay_channel_name.h"
#include "core/relay/relay_state.h"
#include "core/store_key/file_store_key_provider.h"
#include "tests/core/proc/actions/app_actions_bg_fixture.h"
#include "tests/core/relay/relay_test_support.h"
#include "vessa/vessa_impl.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vornel_test::RelayMethod;

// One side's actions on its own data folder and store root; what reached its UI is kept.
struct Side {
  Side(const fs::path& base, const std::string& name, VirtualClock& clock)
      : name(name), dir(base / name / "data"), keys(base / name / "keys"), clock(clock) {
    fs::create_directories(dir);
    fs::create_directories(keys);
  }
  ~Side() {
    actions.reset();
    if (root) root->close();
  }
  std::shared_ptr<StoreKeyProvider> keyProvider() const {
    return std::make_shared<FileStoreKeyProvider>(QString::fromStdString(keys.string()));
  }

  // One relay, one pool on it and the channel, whose member is this side's own user.
  void seed(int relayPort, const ChannelData& shared) {
    vessa::VessaImpl seedRoot;
    auto store =
        vornel_test::runTask(MyVessa::init1(dir.string(), seedRoot, nullptr, keyProvider()));
    store->init2();
    removeStoreSeed(*store);
    auto relay = store->addRelay(RelayData(-1, "loop", "127.0.0.1", relayPort,
                                           vornel_test::kRelayToken, 60, "user-" + name));
    auto pool = RelayPoolData::blank("pool", RelayMode::single);
    pool.relayDbIdList = {relay->dbid};
    auto record = shared.copyWith();
    record->relayPoolDbid = store->addRelayPool(pool)->dbid;
    me = store->appSettingsData()->myself->user->uuid;
    record->me = std::make_shared<SomebodyData>(-1, me);
    channelDbid = store->addChannel(*record)->dbid;
    store.reset();
    seedRoot.close();
  }

  void start() {
    root = std::make_unique<vessa::VessaImpl>();
    AppActionsBGOptions options =
        vornel_test::inProcessActionsOptions(keyProvider(), clock, nullptr);
    options.initCipherLibrary = true;  // the real message crypto runs here
    options.storeRoot = root.get();
    auto made = vornel_test::startTask(AppActionsBG::create(
        dir.string(), [this](const IsoCmd& m) { ui.push_back(m.toMap()); }, options));
    ASSERT_TRUE(vornel_test::spinUntil([&] { return made->ended(); }, 60s));
    if (made->failure) std::rethrow_exception(made->failure);
    actions = std::move(*made->value);
  }

  std::vector<vessa::Map> uiOf(const std::string& name) const {
    std::vector<vessa::Map> out;
    for (const auto& m : ui) {
      const vessa::Value* cls = m.find(vessa::Value("isoCmd"));
      if (cls && cls->isText() && cls->asText() == name) out.push_back(m);
    }
    return out;
  }
  bool synced() const { return !uiOf("UIRelaySyncDoneCmd").empty(); }

  std::string name;
  fs::path dir;
  fs::path keys;
  VirtualClock& clock;
  std::string me;
  int64_t channelDbid = -1;
  std::unique_ptr<vessa::VessaImpl> root;
  std::unique_ptr<AppActionsBG> actions;
  std::vector<vessa::Map> ui;
};

class AttachmentNoticeResendTest : public ::testing::Test {
 protected:
  AttachmentNoticeResendTest() {
    vornel_test::qtApp();
    char tmpl[] = "/tmp/attachment-resend-XXXXXX";
    base = ::mkdtemp(tmpl);
  }
  ~AttachmentNoticeResendTest() override {
    // Relays closed first, and their last reports let through while the actions still live:
    // a stream's close report posted after its relay was gone would reach a later test.
    for (Side* side : {a.get(), b.get()}) {
      if (!side || !side->actions) continue;
      for (const auto& r : side->actions->connState->relays()) {
        try {
          vornel_test::runAdvancing(r->disconnect(), clock, 100ms);
        } catch (const std::exception&) {  // a relay that will not close is closed below
        }
      }
    }
    settle([] { return false; }, 200ms);
    a.reset();
    b.reset();
    settle([] { return false; }, 100ms);
    std::error_code ignored;
    fs::remove_all(base, ignored);
  }

  // Turns the event loop until `done`, the virtual clock moving with real time (at most ten
  // times faster, so that relay calls answered in real time keep within their limits).
  bool settle(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    QElapsedTimer real, step;
    real.start();
    step.start();
    while (!done()) {
      if (real.elapsed() > limit.count()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
      std::this_thread::sleep_for(1ms);
      clock.advance(std::chrono::milliseconds(std::clamp<qint64>(step.restart() * 10, 1, 20)));
    }
    return true;
  }

  VirtualClock clock;
  fs::path base;
  vornel_test::TestRelayServer relay{
      vornel_test::TestRelayOptions{"127.0.0.1", 0, std::nullopt, vornel_test::kRelayToken}};
  std::unique_ptr<Side> a;
  std::unique_ptr<Side> b;
};

TEST_F(AttachmentNoticeResendTest, AFailedNotificationIsDeliveredOnceAfterTheRelayReconnects) {
  a = std::make_unique<Side>(base, "a", clock);
  b = std::make_unique<Side>(base, "b", clock);
  auto shared = ChannelData::blank({.name = "Dock"});
  a->seed(relay.port(), *shared);
  b->seed(relay.port(), *shared);
  a->start();
  b->start();
  ASSERT_TRUE(a->actions && b->actions);
  ASSERT_TRUE(settle([&] { return a->synced() && b->synced(); }));

  const fs::path picked = base / "report.bin";
  std::string content(300 * 1024, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131) ^ (i >> 9));
  std::ofstream(picked, std::ios::binary) << content;

  // The notification's direct send meets an unavailable relay: the client drops and dials
  // again on its own.
  relay.service().script().set(
      RelayMethod::SendMessage,
      vornel_test::statusScript(grpc::StatusCode::UNAVAILABLE, "relay restarting", 1));
  const int64_t ts = 1718000000777;
  const std::string transferId = shared->uuid + "_" + std::to_string(ts);
  auto sending = vornel_test::startTask(a->actions->attachmentSendActions->sendAttachmentsFromUI(
      SendAttachmentsCmd(1, a->channelDbid, {picked.string()}, {}, std::nullopt, "report", ts,
                         transferId, 0, false, 0)));
  ASSERT_TRUE(settle([&] { return sending->ended(); }));
  ASSERT_TRUE(sending->value);
  // Queued counts as sent; the chunks stay at the relay for the queued notice.
  EXPECT_TRUE(sending->value->success) << sending->value->error.value_or("");
  EXPECT_EQ(sending->value->attachmentKey, ts);
  EXPECT_EQ(relay.service().callCount(RelayMethod::CancelAttachment), 0);
  ASSERT_TRUE(relay.service().attachment(relayTransferName(transferId)));

  // The resend after the reconnect tells the sender's UI; the receiver pulls the file.
  ASSERT_TRUE(settle([&] {
    for (const auto& m : a->uiOf("UISentStatusCmd")) {
      const auto s = UISentStatusCmd::fromMap(m);
      if (s.ts == ts && s.success) return true;
    }
    return false;
  }));
  auto noticesOnB = [&] {
    int n = 0;
    for (const auto& m : b->uiOf("UIAttachmentReceivedCmd"))
      n += UIAttachmentReceivedCmd::fromMap(m).key == ts;
    return n;
  };
  // First the notice (pending), then the end of the pull (complete).
  ASSERT_TRUE(settle([&] { return noticesOnB() >= 2; }));
  settle([] { return false; }, 300ms);  // a second delivery would show by now
  EXPECT_EQ(noticesOnB(), 2);
  EXPECT_EQ(relay.service().acceptedMessages().size(), 1u);
  EXPECT_TRUE(a->actions->myVessa->takeMsgOutQueue(a->channelDbid).empty());

  MyVessa& store = *b->actions->myVessa;
  const auto channel = store.channelDataMap().at(b->channelDbid);
  const auto record =
      store.attachmentsStore().loadAttachments(b->channelDbid, channel->attachmentsBoxCuid, ts);
  ASSERT_TRUE(record);
  ASSERT_EQ(record->items.size(), 1u);
  EXPECT_EQ(record->items[0].status, AttachmentStatus::complete);
  const auto ctx = AppActionsBGAttachments::buildAttachmentCryptoContext(*channel);
  auto reading = vornel_test::startTask(store.attachmentFileManager().readAttachment(
      b->channelDbid, channel->uuid, record->items[0].fileCuid, ctx.params(),
      ctx.cipherSequence()));
  ASSERT_TRUE(settle([&] { return reading->ended(); }));
  ASSERT_TRUE(reading->value);
  const std::string received(reading->value->begin(), reading->value->end());
  ASSERT_EQ(received.size(), content.size());
  EXPECT_TRUE(received == content)
      << "first difference at byte "
      << std::mismatch(received.begin(), received.end(), content.begin()).first - received.begin();
}

}  // namespace
