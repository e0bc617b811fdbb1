// The developer-mode diagnostics of outgoing encryption: the fingerprints and the redaction, and
// the engine's log with developer mode off and on (never the channel uuid or a key).
#include "core/proc/engine/proc_bg_msg_zaq_debug.h"

#include <gtest/gtest.h>

#include "core/crypto/crypto_context.h"
#include "core/data/records/app_settings_data.h"
#include "tests/core/proc/engine/engine_fixture.h"

namespace {

using D = ProcBgMsgZaqDebug;

TEST(ZaqDebugFingerprints, CanonicalJsonBase64AndRedaction) {
  // A fingerprint is the first 16 hex digits of the digest, that is 8 of its 32 bytes.
  EXPECT_EQ(D::fingerprintBytes("abc"), "ba7816bf8f01cfea");  // SHA-256 of "abc"
  const vessa::Map ab{{"a", 1}, {"b", vessa::Map{{"y", 2}, {"x", 3}}}};
  const vessa::Map ba{{"b", vessa::Map{{"x", 3}, {"y", 2}}}, {"a", 1}};
  // The two maps list their keys in a different order at both levels, so equal fingerprints need
  // sorting inside nested maps too; the next check pins the exact compact text that is hashed.
  EXPECT_EQ(D::fingerprintJsonValue(ab), D::fingerprintJsonValue(ba));
  EXPECT_EQ(D::fingerprintJsonValue(ab), D::fingerprintBytes("{\"a\":1,\"b\":{\"x\":3,\"y\":2}}"));
  // Only map keys are reordered: the order of a list is part of its value.
  EXPECT_NE(D::fingerprintJsonValue(vessa::List{1, 2}), D::fingerprintJsonValue(vessa::List{2, 1}));

  // 43 characters carry 258 bits, which is 32 bytes and two spare bits. The fingerprint covers
  // these decoded bytes, so optional padding does not change it.
  const std::string key(43, 'A');
  EXPECT_EQ(D::fingerprintBase64UrlNoPad(key), D::fingerprintBase64UrlNoPad(key + "="));
  EXPECT_EQ(D::fingerprintBase64UrlNoPad(key), D::fingerprintBytes(std::string(32, '\0')));
  EXPECT_EQ(D::fingerprintBase64UrlNoPad(std::nullopt), "none");
  EXPECT_EQ(D::fingerprintBase64UrlNoPad(""), "none");
  // The characters + and / belong to the standard base64 alphabet, not the URL one; such input
  // yields a marker instead of an exception.
  EXPECT_EQ(D::fingerprintBase64UrlNoPad("a+b/"), "invalid-b64");

  const vessa::Map params{
      {"phase1_root_key_b64", key},
      {"phase1_associated_data", vessa::Map{{"channel_uuid", "secret-uuid"}, {"v", "1"}}},
      {"other", 5}};
  const auto shown = D::redactCipherParamsForLog(params);
  EXPECT_EQ(shown.find(vessa::Value("phase1_root_key_b64"))->asText(), "<redacted>");
  // The length is that of the encoded text, 43, not of the 32 decoded bytes.
  EXPECT_EQ(shown.find(vessa::Value("phase1_root_key_len"))->asInt(), 43);
  // Redaction reaches into the nested map, and uses the same fingerprint as the crypto context, so
  // log lines about one channel can still be matched.
  EXPECT_EQ(shown.find(vessa::Value("phase1_associated_data"))
                ->asMap()
                .find(vessa::Value("channel_uuid"))
                ->asText(),
            CryptoContext::channelFingerprint("secret-uuid"));
  EXPECT_EQ(params.find(vessa::Value("phase1_root_key_b64"))->asText(), key) << "a copy";
  EXPECT_EQ(shown.find(vessa::Value("other"))->asInt(), 5);
}

class ZaqDebugEngineTest : public EngineTest {
 protected:
  // Keeps the order of the log, which lets the tests address single lines by index. Nothing is
  // cleared between calls, so lines of earlier sends stay included.
  std::vector<std::string> diagnostics() {
    std::vector<std::string> out;
    for (const auto& line : log.lines())
      if (line.find("[ZAQDBG]") != std::string::npos) out.push_back(line);
    return out;
  }
};

TEST_F(ZaqDebugEngineTest, OffByDefaultAndNeverShowsUuidOrKeys) {
  send(text(1));
  // This has to run before the flag is set: the count of four below then belongs to the second
  // message alone.
  EXPECT_TRUE(diagnostics().empty());

  store->appSettingsData()->isDeveloperMode = true;
  send(text(2));
  const auto lines = diagnostics();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("[PMSG][ZAQDBG][OUT]  source=_encryptOutMsg  channel="),
            std::string::npos)
      << lines[0];
  const auto& uuid = store->channelDataMap().at(channel)->uuid;
  EXPECT_NE(lines[0].find("channelUuid=" + CryptoContext::channelFingerprint(uuid)),
            std::string::npos);
  EXPECT_NE(lines[0].find("ratchetLastSent=2"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("zaqCombo=3"), std::string::npos);
  EXPECT_NE(lines[3].find("\"phase1_root_key_b64\":\"<redacted>\""), std::string::npos);
  const auto& params = crypto->contexts.back().params();
  // The key is read from the context the crypto received last, so the search below looks for the
  // one really in use.
  const std::string root = params.find(vessa::Value("phase1_root_key_b64"))->asText();
  // An empty string is found at position 0 of every line, which would make the search below fail
  // for the wrong reason.
  ASSERT_FALSE(root.empty());
  // Every captured line is searched, not just the diagnostics, and those of the first send as
  // well.
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find(uuid), std::string::npos) << line;
    EXPECT_EQ(line.find(root), std::string::npos) << line;
  }
}

TEST_F(ZaqDebugEngineTest, StaticChannelHasNoRatchetCounters) {
  const int64_t plain = addChannel(0);
  net.routes[plain] = {kRelay};
  store->appSettingsData()->isDeveloperMode = true;
  send(message(MsgType::text, 1, plain));
  const auto lines = diagnostics();
  ASSERT_FALSE(lines.empty());
  // Without a ratchet the fields stay in the line, with -1 for each counter and an empty
  // checkpoint list.
  EXPECT_NE(lines[0].find("ratchetLastSent=-1  ratchetLastRecv=-1  ratchetLastAsym=-1  "
                          "ratchetCheckpoints=[]"),
            std::string::npos)
      << lines[0];
}

}  // namespace
