// No log line may carry a channel uuid, an access token, a private key, a password, an invite
// code or a push token. Every record text form and every error path that can see record or
// map values is driven here with known secrets in the values, everything is logged through
// the background file logger, and the file, the log list and the forwarded lines are searched
// for the secrets. A new record adds its text form (built with its secret fields set) to the
// table below.
#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <fstream>
#include <functional>
#include <sstream>

#include "core/crypto/attachment_crypto_context.h"
#include "core/crypto/crypto_context.h"
#include "core/crypto/crypto_operation.h"
#include "core/data/records/msg_data.h"
#include "core/data/records/record_fields.h"
#include "core/qlog_capture.h"
#include "core/utilz/id_utilz.h"
#include "core/utilz/map_utilz.h"

namespace {

struct Secrets {
  std::string channelUuid = IdUtilz::cuid2();
  std::string accessToken = "relay-access-" + IdUtilz::cuid2();
  std::string privateKey = IdUtilz::cuid2() + IdUtilz::cuid2();
  std::string password = "pw-" + IdUtilz::cuid2();
  std::string inviteCode = IdUtilz::uuidV4();
  std::string pushToken = "push-" + IdUtilz::cuid2();

  std::vector<std::string> all() const {
    return {channelUuid, accessToken, privateKey, password, inviteCode, pushToken};
  }
};

// Logs an operation's failure the way components do: message, then the error object.
void logFailure(const std::string& tag, const std::function<void()>& op) {
  try {
    op();
    Qlog::log().info(tag + " succeeded");
  } catch (const std::exception& e) {
    Qlog::log().error(tag + " failed", e);
  }
}

vessa::Map messageMap() {
  return {{"userUuid", "u1"}, {"content", "hi"}, {"timestamp", 1000}, {"type", "text"}};
}

using Entry = std::pair<std::string, std::function<void(const Secrets&)>>;

const std::vector<Entry>& entries() {
  static const std::vector<Entry> table = {
      {"MsgData text form, secrets under keys it does not read",
       [](const Secrets& s) {
         vessa::Map m = messageMap();
         m.set("rk", s.privateKey);
         m.set("rkc", s.channelUuid);
         m.set("authToken", s.accessToken);
         m.set("inviteCode", s.inviteCode);
         m.set("password", s.password);
         m.set("pushToken", s.pushToken);
         Qlog::log().info("[PMSG] " + MsgData::fromMap(m).toString());
       }},
      {"MsgData.fromMap errors with secrets in the offending values",
       [](const Secrets& s) {
         for (const char* key : {"userUuid", "content", "timestamp", "type", "content2",
                                 "reactionKey", "attachmentData", "piggybackUuid", "sc", "lc",
                                 "ingestOrderLocal", "relaySequence", "relayDbid"}) {
           for (const auto& secret : s.all()) {
             vessa::Map m = messageMap();
             // A text where the key wants another kind, or a kind that cannot hold the text.
             m.set(key, key == std::string("userUuid") || key == std::string("content")
                            ? vessa::Value(vessa::List{secret})
                            : vessa::Value(secret + "!"));
             if (key == std::string("type")) m.set(key, secret);  // an unknown kind's name
             logFailure(std::string("[PMSG] fromMap ") + key, [&] { MsgData::fromMap(m); });
           }
         }
       }},
      {"getValOrDef fallbacks with secrets as values of another kind",
       [](const Secrets& s) {
         vessa::Map m;
         for (const auto& secret : s.all()) m.set("k" + std::to_string(m.size()), secret);
         for (const auto& [key, value] : m) {
           MapUtilz::getValOrDef<int64_t>(m, key, 0);
           MapUtilz::getValOrDef(m, key, std::vector<std::string>{});
           MapUtilz::getValOrDef(m, key, vessa::Map{});
         }
       }},
      {"record body errors with secrets in mistyped fields",
       [](const Secrets& s) {
         vessa::TypeRegistryImpl registry;
         for (const auto& secret : s.all()) {
           vessa::BinaryWriterImpl w(registry);
           RecordFields::write(w, {{0, secret}, {1, vessa::List{secret}}});
           vessa::BinaryReaderImpl r(w.toBytes(), registry);
           RecordFields f = RecordFields::read(r, "ChannelData");
           logFailure("[MyVessa] read field 0", [&] { f.required<int64_t>(0); });
           logFailure("[MyVessa] read field 1", [&] { f.valueOr<vessa::Bytes>(1, {}); });
         }
       }},
      {"crypto job and context text forms, with the channel uuid and keys in their params",
       [](const Secrets& s) {
         vessa::Map params{{"key", s.privateKey}, {"token", s.accessToken}};
         Qlog::log().info("[CRYPTO] " +
                          CryptoContext(s.channelUuid, 7, true, {1, 2}, params, 7).toString());
         Qlog::log().info("[CRYPTO] " + AttachmentCryptoContext({12, 13}, params).toString());
         vessa::Bytes plain(s.password.begin(), s.password.end());
         Qlog::log().info("[CRYPTO] " +
                          CryptoOperation::encrypt(plain, s.channelUuid, {1}, true, 3, params)
                              .toString());
         Qlog::log().info("[CRYPTO] " +
                          CryptoOperation::decrypt(plain, s.channelUuid, {1}, 3, params).toString());
       }},
  };
  return table;
}

std::string readFile(const QString& path) {
  std::ifstream in(path.toStdString(), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(LogSecretsTest, NoLogLineCarriesASecret) {
  vornel_test::QlogCapture capture;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath(Qlog::kBgLogFileName);
  std::string forwarded;
  Qlog::setLog(Qlog::logFileConsoleUI(
      file, {.addToLogList = true,
             .sendPort = [&](const std::string& line) { forwarded += line + "\n"; }}));

  Secrets secrets;
  for (const auto& [name, logEntry] : entries()) {
    SCOPED_TRACE(name);
    size_t before = forwarded.size();
    logEntry(secrets);
    EXPECT_GT(forwarded.size(), before) << "the entry logged nothing";
  }
  Qlog::closeFileLogger();

  std::string list;
  for (const auto& l : Qlog::logList()) list += l + "\n";
  const std::string written = readFile(file);
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written, forwarded);
  // The lines did see the failures, only not the values behind them.
  EXPECT_NE(written.find("MsgData.fromMap: missing or invalid userUuid"), std::string::npos);
  EXPECT_NE(written.find("[FTL] getValOrDef: using default  key: k0  Exception:"),
            std::string::npos);
  EXPECT_NE(written.find("ChannelData: field 0: expected int, found String"), std::string::npos);
  for (const auto& secret : secrets.all()) {
    EXPECT_EQ(written.find(secret), std::string::npos) << "log file carries " << secret;
    EXPECT_EQ(list.find(secret), std::string::npos) << "log list carries " << secret;
  }
}

}  // namespace
