// Two real worker programs share a chat space the way users do (made on one, shared under an
// invite code, accepted on the other) and exchange texts, a reaction and an attachment through
// the test relays. Afterwards nothing any relay received (every request of every method, with
// its metadata) holds the channel's uuid in any form, a text, the file's name, an alias or the
// invite code; and nothing in either worker's data folder, log files included, holds a text,
// the reaction, the file's name, the chat space's name, an alias or the invite code.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/data/my_vessa.h"
#include "core/data/my_vessa_fixture.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/msg_data_attachments.h"
#include "core/data/records/somebody_data.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/proc/harness/bg_worker_store_fixture.h"
#include "core/utilz/id_utilz.h"
#include "tests/core/proc/faults/channel_join.h"
#include "tests/core/relay/relay_test_support.h"

namespace {

namespace fs = std::filesystem;
using vornel_test::BgWorkerHarness;
using vornel_test::BgWorkerStart;

constexpr const char* kToken = "learn-token";

// One worker program with its own folder under `base`. The constructor opens the store in this
// process and removes its seed, and `withWorkerStore` is finished before the harness is made,
// because a store's locks are held by whoever has it open. The harness is only built here; the
// test starts it. `root` stays usable after `harness` is reset, which the disk search at the end
// depends on.
struct Worker {
  Worker(const fs::path& base, const std::string& name) : root(base / name) {
    fs::create_directories(root / "data");
    fs::create_directories(root / "keys");
    vornel_test::withWorkerStore(root / "data", root / "keys",
                                 [](MyVessa& store) { removeStoreSeed(store); });
    harness = std::make_unique<BgWorkerHarness>((root / "data").string(), (root / "keys").string());
  }
  fs::path root;
  std::unique_ptr<BgWorkerHarness> harness;
};

std::string lower(std::string s) {
  // The lambda takes `unsigned char` because `std::tolower` is undefined for negative values,
  // which a plain `char` holds for bytes above 127 where it is signed.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}
std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

// Every form a uuid text can travel in: as written, either case, its hex without dashes, and
// its 16 raw bytes.
std::vector<std::string> uuidForms(const std::string& uuid) {
  std::string hex;
  for (char c : uuid)
    if (c != '-') hex.push_back(c);
  // Each pair of hex digits becomes one byte: "3f" gives 0x3f, and the 32 digits of a uuid give 16
  // bytes. The digits must be valid hex, since `std::stoi` throws when it finds none to read. The
  // result may contain zero bytes, so it has to stay a `std::string`, whose search goes by length.
  std::string raw;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    raw.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return {uuid, lower(uuid), upper(uuid), lower(hex), upper(hex), raw};
}

// What a file holds; every file below `dir`.
std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The searches at the end prove something only if the traffic really took place, so each exchange
// is first awaited at the receiving side. A failed ASSERT ends the test at once, while the
// searches use EXPECT and ADD_FAILURE and so report every string they find.
TEST(WhatRelaysLearn, NothingOfTheChatSpaceReachesARelayOrLiesInTheClearOnDisk) {
  vornel_test::qtApp();
  // `mkdtemp` writes the folder's final name over the X's, so this must be a writable array and
  // not a pointer to a literal.
  char tmpl[] = "/tmp/vornel-learn-XXXXXX";
  const fs::path base = ::mkdtemp(tmpl);
  // Both relays are declared before `workers`, so they are destroyed after them, also when an
  // ASSERT leaves the test early.
  vornel_test::TestRelayServer shareRelay;
  vornel_test::TestRelayServer relay{
      vornel_test::TestRelayOptions{"127.0.0.1", 0, std::nullopt, kToken}};
  std::vector<std::unique_ptr<Worker>> workers;
  workers.push_back(std::make_unique<Worker>(base, "a"));
  workers.push_back(std::make_unique<Worker>(base, "b"));
  for (auto& w : workers) w->harness->start(BgWorkerStart{.shareRelay = shareRelay.target()});

  // The names and texts are unusual word pairs, so that finding one in a relay's bytes or in a
  // file can hardly be chance.
  const std::string spaceName = "Quillwort Harbour";
  const std::string notifyAlias = "Crew of Quillwort";
  const std::string memberAlias = "Zebra Quartermaster";
  const std::string inviteCode = IdUtilz::uuidV4();
  auto channel = ChannelData::blank({.name = spaceName,
                                     .notifyEnable = true,
                                     .notifyEnabledUser = true,
                                     .notifyAlias = notifyAlias,
                                     .uuid = IdUtilz::uuidV4()});
  channel->me = std::make_shared<SomebodyData>(-1, IdUtilz::uuidV4(), memberAlias);

  // `createAndJoin` drives the workers through these callbacks and names each by its index in
  // `workers`. `ask` waits for the answer carrying the command's id, `tell` does not wait, and
  // `awaitUI` also accepts a message that came before the call and returns the newest one.
  vornel_test::ChannelJoin how;
  how.ask = [&](size_t w, const IsoCmd& cmd, const std::string& cls) {
    workers[w]->harness->send(cmd);
    return workers[w]->harness->awaitMessage(cls.c_str(), cmd.id);
  };
  how.tell = [&](size_t w, const IsoCmd& cmd) { workers[w]->harness->send(cmd); };
  how.awaitUI = [&](size_t w, const std::string& cls) -> std::optional<vessa::Map> {
    BgWorkerHarness& h = *workers[w]->harness;
    if (!h.waitUntil([&] { return !h.receivedOf(cls.c_str()).empty(); })) return std::nullopt;
    return h.receivedOf(cls.c_str()).back();
  };
  vornel_test::JoinedChannel joined;
  ASSERT_NO_THROW(joined = vornel_test::createAndJoin(how, 2, {relay.port()}, kToken,
                                                      RelayMode::single, *channel, inviteCode));
  BgWorkerHarness& a = *workers[0]->harness;
  BgWorkerHarness& b = *workers[1]->harness;
  // Each store numbers its own channels, so the same chat space needs a separate id for each
  // worker.
  const int64_t onA = joined.channelDbids[0];
  const int64_t onB = joined.channelDbids[1];
  // Each has the channel on screen: what arrives for it reaches the UI.
  a.send(SetActiveViewingChannelsCmd(400, vessa::IntSet{onA}, false));
  b.send(SetActiveViewingChannelsCmd(401, vessa::IntSet{onB}, false));
  ASSERT_TRUE(b.waitUntil([&] { return !b.receivedOf("UIRelaySyncDoneCmd").empty(); }));
  ASSERT_TRUE(a.waitUntil([&] { return !a.receivedOf("UIRelaySyncDoneCmd").empty(); }));

  // Texts both ways, and a reaction.
  const std::vector<std::string> texts = {"periwinkle lanterns at dawn", "ochre kites return"};
  // Raised before each command, so the first is 501 and the `awaitMessage` after it can use the
  // same value. The numbers stay clear of 400 and 401 above.
  int64_t id = 500;
  a.send(SendMsgCmd(++id,
                    SendMsgData(onA, MsgData(texts[0], MsgType::text, joined.members[0]).toMap())));
  ASSERT_TRUE(a.awaitMessage("SendMsgResult", id));
  b.send(SendMsgCmd(++id,
                    SendMsgData(onB, MsgData(texts[1], MsgType::text, joined.members[1]).toMap())));
  ASSERT_TRUE(b.awaitMessage("SendMsgResult", id));
  auto shown = [](BgWorkerHarness& h, const std::string& text) {
    return h.waitUntil([&] {
      for (const auto& m : h.receivedOf("UISendMsgCmd"))
        if (UISendMsgCmd::fromMap(m).data.msg().msgData.content() == text) return true;
      return false;
    });
  };
  ASSERT_TRUE(shown(b, texts[0]));
  ASSERT_TRUE(shown(a, texts[1]));
  // A reaction names its message by timestamp, so it is read from the message as b received it.
  // The wait for `texts[0]` above ensures that the loop finds it.
  int64_t target = 0;
  for (const auto& m : b.receivedOf("UISendMsgCmd")) {
    const auto msg = UISendMsgCmd::fromMap(m).data.msg().msgData;
    if (msg.content() == texts[0]) target = msg.timestampMillis();
  }
  const std::string reaction = "🦜 marigold";
  b.send(SendReactionCmd(++id, onB, target, reaction, joined.members[1]));
  ASSERT_TRUE(b.awaitMessage("SendReactionResult", id));
  ASSERT_TRUE(a.waitUntil([&] {
    for (const auto& m : a.receivedOf("UIChannelReactionCmd"))
      if (UIChannelReactionCmd::fromMap(m).emoji == reaction) return true;
    return false;
  }));

  // An attachment under the transfer id the UI makes: the peer pulls it back whole.
  const std::string fileName = "saffron-ledger-notes.bin";
  const fs::path picked = base / fileName;
  std::string fileBytes;
  // Only the low 8 bits are kept. `i * 53` alone would repeat every 256 bytes; `i / 7` shifts it,
  // so byte 0 is 0 but byte 256 is 36, and a piece put back 256 bytes off would not compare equal.
  for (int i = 0; i < 6000; ++i) fileBytes.push_back(static_cast<char>(i * 53 + i / 7));
  // The temporary stream closes at the end of this statement, so the whole file is on disk before
  // the worker is asked to send it.
  std::ofstream(picked, std::ios::binary) << fileBytes;
  const int64_t ts = 1718000000777;
  const std::string transferId = channel->uuid + "_" + std::to_string(ts);
  a.send(SendAttachmentsCmd(++id, onA, {picked.string()}, {}, std::nullopt, "", ts, transferId, 0,
                            false, 0));
  auto sent = a.awaitMessage("SendAttachmentsResult", id);
  ASSERT_TRUE(sent);
  ASSERT_TRUE(SendAttachmentsResult::fromMap(*sent).success)
      << SendAttachmentsResult::fromMap(*sent).error.value_or("");
  // The first notice announces the transfer and the second follows the pull, so the file is read
  // only after two. Each comparison adds 0 or 1.
  ASSERT_TRUE(b.waitUntil([&] {
    int notices = 0;
    for (const auto& m : b.receivedOf("UIAttachmentReceivedCmd"))
      notices += UIAttachmentReceivedCmd::fromMap(m).key == ts;
    return notices >= 2;
  }));
  b.send(LoadAttachmentsMetaCmd(++id, onB, ts));
  auto meta = b.awaitMessage("LoadAttachmentsMetaResult", id);
  ASSERT_TRUE(meta);
  const auto record = MsgDataAttachments::fromMap(*LoadAttachmentsMetaResult::fromMap(*meta).meta);
  ASSERT_EQ(record.items.size(), 1u);
  EXPECT_EQ(record.items[0].originalName, fileName);
  b.send(LoadAttachmentFileCmd(++id, onB, record.items[0].fileCuid));
  auto loaded = b.awaitMessage("LoadAttachmentFileResult", id);
  ASSERT_TRUE(loaded);
  const auto file = LoadAttachmentFileResult::fromMap(*loaded);
  ASSERT_TRUE(file.success && file.bytes);
  EXPECT_EQ(std::string(file.bytes->begin(), file.bytes->end()), fileBytes);

  // The relays: every byte each received.
  std::vector<std::string> secret = uuidForms(channel->uuid);
  for (const auto& s :
       {texts[0], texts[1], fileName, spaceName, notifyAlias, memberAlias, inviteCode, transferId})
    secret.push_back(s);
  for (auto* server : {&relay, &shareRelay}) {
    const std::string bytes = server->service().receivedBytes();
    // Without this, a relay that received nothing would pass the search below.
    EXPECT_FALSE(bytes.empty());
    for (const auto& s : secret) EXPECT_EQ(bytes.find(s), std::string::npos) << s;
  }

  // The data folders, log files included, once the workers have written all and gone.
  const std::vector<std::string> onDisk = {texts[0],  texts[1],    reaction,    fileName,
                                           spaceName, notifyAlias, memberAlias, inviteCode};
  // Ending the workers lets them finish writing their stores and logs before the files are read.
  workers[0]->harness.reset();
  workers[1]->harness.reset();
  int logFiles = 0;
  for (auto& w : workers) {
    for (const auto& entry : fs::recursive_directory_iterator(w->root / "data")) {
      if (!entry.is_regular_file()) continue;
      logFiles += entry.path().extension() == ".log";
      const std::string held = contents(entry.path());
      for (const auto& s : onDisk) {
        const size_t at = held.find(s);
        if (at == std::string::npos) continue;
        // Cuts out the line around the match: in "ab\ncd tide ef\ngh" the match is at 6, the line
        // breaks at 2 and 13, and "cd tide ef" is shown. With no break before it the excerpt
        // starts at 0; with none after it `to - start` is huge and the limit of 200 applies.
        const size_t from = held.rfind('\n', at);
        const size_t to = held.find('\n', at);
        const size_t start = from == std::string::npos ? 0 : from + 1;
        ADD_FAILURE() << s << " in " << entry.path() << ": "
                      << held.substr(start, std::min<size_t>(to - start, 200));
      }
    }
  }
  // Shows that the walk did meet log files, two for the two workers.
  EXPECT_EQ(logFiles, 2);
  workers.clear();
  fs::remove_all(base);
}

}  // namespace
