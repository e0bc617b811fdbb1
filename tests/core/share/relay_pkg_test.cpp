// Connection packages: the blob's layout and its failures, the PNG carrier, the mapping of the
// decrypted packages to records, the imports through the package pool, and PEM to DER.
#include <gtest/gtest.h>

#include <QtCore/QThread>
#include <atomic>
#include <functional>
#include <latch>
#include <optional>
#include <string>

#include "core/async/time_limit.h"
#include "core/relay/pem_codec.h"
#include "core/share/qexs_chunk.h"
#include "core/share/relay_pkg_blob.h"
#include "core/share/relay_pkg_errors.h"
#include "core/share/relay_pkg_import.h"
#include "core/share/relay_pkg_mapping.h"
#include "tests/core/async/run_task.h"
#include "tests/core/share/failure_text.h"
#include "tests/core/share/relay_pkg_builder.h"

namespace {

using pkg_builder::Bytes;
using pkg_builder::bytesOf;

// A cheap stand-in for Argon2id where the derivation itself is not under test: the key is a
// plain function of password and salt.
RelayPkgKey cheapKey(const std::string& password, std::span<const uint8_t> salt) {
  // Repeats the password over the key and XORs it with the repeated salt. With "pw" and the fixed
  // salt 0x5a the first bytes are 0x70 ^ 0x5a = 0x2a and 0x77 ^ 0x5a = 0x2d. An empty password
  // leaves the salt alone. The salt must not be empty, as its size is the divisor.
  RelayPkgKey key{};
  for (size_t i = 0; i < key.size(); ++i)
    key[i] =
        uint8_t((password.empty() ? 0 : password[i % password.size()]) ^ salt[i % salt.size()]);
  return key;
}

// The counterpart of decryptRelayPackageWith(..., cheapKey): the blob carries the very salt its
// key was made from, so the reader arrives at the same key.
Bytes cheapBlob(const Bytes& plaintext, const std::string& password) {
  Bytes salt = pkg_builder::fixedSalt();
  return pkg_builder::sealWithKey(plaintext, cheapKey(password, salt), salt,
                                  pkg_builder::fixedNonce());
}

using vornel_test::failureOf;

// Turns the time limit into a value the test can compare. Any other exception passes on to whoever
// awaits this task, and the decrypted bytes are dropped. The task is taken by value so that it
// lives as long as this coroutine.
QCoro::Task<std::string> outcomeOf(QCoro::Task<RelayPkgBytes> decryption) {
  try {
    co_await decryption;
  } catch (const TimeLimitExceeded&) {
    co_return "timed out";
  }
  co_return "finished";
}

// A package with its certificate and key fields filled, which tests copy and change. The port has
// a leading zero so that its text and its number differ, and the certificates are short plain
// texts because the mapping copies their bytes without parsing them.
relay_config::RelayConnectionPackage relayPkg() {
  relay_config::RelayConnectionPackage p;
  p.set_version(1);
  p.set_relay_id("rly-1");
  p.set_host("relay.example");
  p.set_port("0443");
  p.set_server_certificate("SRV");
  p.set_tls_mode("ca");
  p.set_ca_certificate("CA");
  p.set_client_certificate("CLI");
  p.set_client_key("KEY");
  p.set_admin_client_certificate("ACLI");
  p.set_admin_client_key("AKEY");
  p.set_notifications_enabled(true);
  return p;
}

// Passes all the credential checks as it stands. The "global-router" capability is what makes the
// mapped record a global router.
relayorch::v1::RelayOrchPackage orchPkg() {
  relayorch::v1::RelayOrchPackage p;
  p.set_host("orch.example");
  p.set_port("7443");
  p.set_ca_certificate("CA");
  p.set_client_certificate("CLI");
  p.set_client_key("KEY");
  p.add_capabilities("relay-host");
  p.add_capabilities("global-router");
  return p;
}

TEST(RelayPkgBlob, DecryptsAndRefusesByTheLayout) {
  const Bytes plain = bytesOf("package bytes");
  const Bytes good = cheapBlob(plain, "pw");
  Bytes flippedCipher = good, flippedTag = good, flippedSalt = good;
  // Salt and nonce take 28 bytes, so byte 30 is the third byte of the ciphertext, which has 13
  // bytes here. The last byte of the blob belongs to the tag, and byte 0 to the salt, where a
  // change leads to another key.
  flippedCipher[30] ^= 1;
  flippedTag.back() ^= 1;
  flippedSalt[0] ^= 1;
  const Bytes exactly44 = cheapBlob({}, "pw");
  ASSERT_EQ(exactly44.size(), 44u);
  // 56 bytes are left, more than the minimum of 44. The blob passes the size check and fails at
  // the tag instead.
  const Bytes truncated(good.begin(), good.end() - 1);

  struct Case {
    const char* name;
    Bytes blob;
    std::string password;
    std::optional<Bytes> plain;  // none: fails with `error`
    std::string error;
  };
  // GCM's tag check can't tell a wrong key from changed data, so one text serves both.
  const std::string wrong = "Invalid share password or corrupted relay package";
  const Case cases[] = {
      {"valid", good, "pw", plain, ""},
      {"empty ciphertext", exactly44, "pw", Bytes{}, ""},
      {"43 bytes", Bytes(exactly44.begin(), exactly44.end() - 1), "pw", std::nullopt,
       "Encrypted relay package is too small"},
      {"empty", Bytes{}, "pw", std::nullopt, "Encrypted relay package is too small"},
      {"wrong password", good, "px", std::nullopt, wrong},
      {"changed ciphertext byte", flippedCipher, "pw", std::nullopt, wrong},
      {"changed tag byte", flippedTag, "pw", std::nullopt, wrong},
      {"changed salt byte", flippedSalt, "pw", std::nullopt, wrong},
      {"truncated", truncated, "pw", std::nullopt, wrong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.plain) {
      // For "empty ciphertext" this expects empty bytes, which is a success and differs from
      // having no expected plaintext.
      EXPECT_EQ(decryptRelayPackageWith(c.blob, c.password, cheapKey), *c.plain);
    } else {
      // Decrypts twice: once for the type of the exception, once for its text.
      EXPECT_THROW(decryptRelayPackageWith(c.blob, c.password, cheapKey), RelayPkgFormatError);
      EXPECT_EQ(failureOf([&] { decryptRelayPackageWith(c.blob, c.password, cheapKey); }), c.error);
    }
  }
}

TEST(RelayPkgBlob, OpensWhatAProducerSealsWithArgon2id) {
  const Bytes plain = bytesOf("relay package");
  // The real Argon2id, with 64 MiB for each derivation. It runs three times in this test, which is
  // why the layout cases use the cheap key.
  const Bytes blob = pkg_builder::encryptPackage(plain, "correct horse");
  EXPECT_EQ(decryptRelayPackage(blob, "correct horse"), plain);
  // Differs from the password in the case of one letter, so passwords must not be folded or
  // trimmed.
  EXPECT_THROW(decryptRelayPackage(blob, "correct horsE"), RelayPkgFormatError);
}

TEST(QexsChunk, FindsOnlyTheFirstValidChunkBeforeTheEnd) {
  // One plaintext byte gives a blob of 45 bytes, just above the minimum. Its first 43 bytes, used
  // in a case below, are too few for a package.
  const Bytes blob = cheapBlob(bytesOf("x"), "pw");
  // As long as the first blob but with other content, so a result shows which of two chunks was
  // taken.
  const Bytes other = cheapBlob(bytesOf("y"), "pw");
  using pkg_builder::Chunk;
  using pkg_builder::iend;
  using pkg_builder::ihdr;
  using pkg_builder::png;
  // The byte changed below is the lowest one of the package chunk's length: 8 bytes of signature,
  // 25 of IHDR, then the 3 higher bytes of that length.
  Bytes runsPastEnd = png({ihdr(), {"qEXs", blob}, iend()});
  // The length field of the package chunk claims one byte more than the file holds.
  runsPastEnd[8 + 25 + 3] = uint8_t(runsPastEnd[8 + 25 + 3] + 100);
  Bytes notPng = png({{"qEXs", blob}});
  // Breaks the signature alone. The chunk behind it stays valid, so the signature must be what
  // refuses the file.
  notPng[1] = 'Q';

  struct Case {
    const char* name;
    Bytes file;
    std::optional<Bytes> found;
  };
  // The first package chunk decides: if its CRC is wrong, a valid one after it is not used. The
  // search ends at IEND. Files too short or cut off give no result rather than an exception.
  const Case cases[] = {
      {"valid", png({ihdr(), {"tEXt", bytesOf("k\0v")}, {"qEXs", blob}, iend()}), blob},
      {"first of two", png({{"qEXs", blob}, {"qEXs", other}}), blob},
      {"bad CRC, then a valid one", png({{"qEXs", blob, true}, {"qEXs", other}}), std::nullopt},
      {"after IEND", png({ihdr(), iend(), {"qEXs", blob}}), std::nullopt},
      {"length past the end", runsPastEnd, std::nullopt},
      {"43 data bytes", png({{"qEXs", Bytes(blob.begin(), blob.begin() + 43)}}), std::nullopt},
      {"no package chunk", png({ihdr(), iend()}), std::nullopt},
      {"no PNG signature", notPng, std::nullopt},
      {"signature only", png({}), std::nullopt},
      {"shorter than a signature", Bytes{137, 80}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extractQexsChunk(c.file), c.found);
  }
}

TEST(QexsChunk, Crc32IsPngs) {
  // The CRC of the IEND chunk type that closes every PNG file.
  EXPECT_EQ(crc32(bytesOf("IEND")), 0xAE426082u);
  // Reads from offset 1, so the leading 0 is skipped and the four bytes after it count.
  EXPECT_EQ(readUint32BigEndian(Bytes{0, 1, 2, 3, 4}, 1), 0x01020304u);
}

TEST(RelayPkgMapping, RelayPackageBecomesAnUnstoredRelay) {
  RelayData r = relayDataFromPackage(relayPkg());
  // -1 stands for a record that has no database row yet.
  EXPECT_EQ(r.dbid, -1);
  // "0443" is parsed to a number here, while the name below keeps the text.
  EXPECT_EQ(r.port, 443);
  EXPECT_EQ(r.name, "relay.example:0443");  // the port text as the package wrote it
  EXPECT_TRUE(r.alias);                     // generated
  EXPECT_EQ(r.authToken, "");
  EXPECT_EQ(r.timeout, 60);
  // The package holds no user id, so the mapping makes one of 24 characters.
  EXPECT_EQ(r.userCUID.size(), 24u);
  EXPECT_TRUE(r.notifySupported && r.notifyEnabled);
  EXPECT_EQ(r.tlsMode, "ca");
  EXPECT_EQ(r.serverCertDer, bytesOf("SRV"));
  EXPECT_EQ(r.caCertDer, bytesOf("CA"));
  EXPECT_EQ(r.clientCertDer, bytesOf("CLI"));
  EXPECT_EQ(r.clientKeyPkcs8, bytesOf("KEY"));
  EXPECT_EQ(r.relayId, "rly-1");
  EXPECT_EQ(r.adminClientCertDer, bytesOf("ACLI"));
  EXPECT_EQ(r.adminClientKeyPkcs8, bytesOf("AKEY"));
  EXPECT_TRUE(r.isActive);
  EXPECT_FALSE(r.orch || r.priorityId || r.lastConnected);

  // Strings a protobuf message never set read as empty. The record must show them as absent, since
  // an empty certificate would look like one that is there.
  relay_config::RelayConnectionPackage sparse;
  sparse.set_host("10.0.0.2");
  sparse.set_port("5000");
  sparse.set_relay_alias("Home");
  RelayData s = relayDataFromPackage(sparse);
  // An alias in the package serves as both name and alias, so host and port are not used for the
  // name.
  EXPECT_EQ(s.name, "Home");
  EXPECT_EQ(s.alias, "Home");
  EXPECT_FALSE(s.notifySupported || s.notifyEnabled);
  EXPECT_FALSE(s.tlsMode || s.serverCertDer || s.caCertDer || s.clientCertDer || s.clientKeyPkcs8 ||
               s.relayId || s.adminClientCertDer || s.adminClientKeyPkcs8);

  // The whole text has to be a number: "443x" and "44 3" are refused, not cut down to 443 or 44.
  for (const char* port : {"x", "", "44 3", "443x"}) {
    auto p = relayPkg();
    p.set_port(port);
    EXPECT_EQ(failureOf([&] { relayDataFromPackage(p); }),
              std::string("Invalid relay port: ") + port);
  }
}

// A package's address passes the same checks as every relay record: no other transport, no
// port outside 1 to 65535. Refused with a clear text, never turned into a record.
TEST(RelayPkgMapping, PackagesWithBadAddressesAreRefused) {
  const std::string relayText = "Relay connection package has an invalid address: ";
  const std::string orchText = "Orchestrator connection package has an invalid address: ";
  struct Case {
    std::string host;
    std::string port;
  };
  // The ports here all parse as numbers, so these packages get past the "Invalid relay port" check
  // and fail at the address check. 0 and 65536 lie just outside the allowed range.
  const Case cases[] = {{"unix:/tmp/relay.sock", "443"}, {"relay example", "443"},
                        {"relay.example/x", "443"},      {"relay.example", "0"},
                        {"relay.example", "65536"},      {"", "443"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + " " + c.port);
    auto relay = relayPkg();
    relay.set_host(c.host);
    relay.set_port(c.port);
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // detail after it free.
    EXPECT_EQ(failureOf([&] { relayDataFromPackage(relay); }).rfind(relayText, 0), 0u);
  }
  auto orch = orchPkg();
  orch.set_host("ipv4:10.0.0.1");
  EXPECT_EQ(failureOf([&] { orchestratorDataFromProtoPackage(orch); }).rfind(orchText, 0), 0u);
  // IPv6 addresses pass with and without brackets, and the record keeps the host as it was
  // written.
  for (const char* host : {"relay.example", "10.0.0.7", "::1", "[::1]"}) {
    auto ok = relayPkg();
    ok.set_host(host);
    EXPECT_EQ(relayDataFromPackage(ok).host, host);
  }
}

TEST(RelayPkgMapping, OrchestratorPackageNeedsItsCredentials) {
  OrchestratorData o = orchestratorDataFromProtoPackage(orchPkg());
  EXPECT_EQ(o.dbid, -1);
  // With no alias in the package the name comes from host and port, and the alias stays empty. A
  // relay package gets a generated alias instead.
  EXPECT_EQ(o.name, "orch.example:7443");
  EXPECT_FALSE(o.alias);
  EXPECT_EQ(o.port, 7443);
  EXPECT_EQ(o.uuid.size(), 24u);
  EXPECT_TRUE(o.isGlobalRouter);
  EXPECT_TRUE(o.isActive);
  EXPECT_FALSE(o.isReadOnly());
  EXPECT_FALSE(o.adminCertExpiresAt || o.lastSeenAt);

  // Starts from the full package so that the credential checks still pass. The node alias is set
  // to an empty text, which must count as no alias.
  auto withPort = [](const char* port) {
    auto p = orchPkg();
    p.set_port(port);
    p.clear_capabilities();
    p.set_node_alias("");
    return p;
  };
  OrchestratorData leadingZero = orchestratorDataFromProtoPackage(withPort("0443"));
  // Unlike a relay's name, which keeps "0443".
  EXPECT_EQ(leadingZero.name, "orch.example:443");  // the parsed number
  EXPECT_FALSE(leadingZero.isGlobalRouter);

  struct Case {
    std::function<void(relayorch::v1::RelayOrchPackage&)> change;
    std::string error;
  };
  // Where a case breaks two fields, the expected text shows which check comes first. The order is
  // host, port, CA certificate, client certificate, client key.
  const Case cases[] = {
      {[](auto& p) {
         p.set_host("");
         p.set_port("0");
       },
       "Orchestrator connection package missing \"host\""},
      {[](auto& p) {
         p.set_port("0");
         p.clear_ca_certificate();
       },
       "Orchestrator connection package has invalid port: \"0\""},
      {[](auto& p) { p.set_port("65536"); },
       "Orchestrator connection package has invalid port: \"65536\""},
      {[](auto& p) { p.set_port("x"); }, "Orchestrator connection package has invalid port: \"x\""},
      {[](auto& p) {
         p.clear_ca_certificate();
         p.clear_client_key();
       },
       "Orchestrator connection package missing CA certificate"},
      {[](auto& p) {
         p.clear_client_certificate();
         p.clear_client_key();
       },
       "Orchestrator connection package missing client certificate"},
      {[](auto& p) { p.clear_client_key(); }, "Orchestrator connection package missing client key"},
  };
  for (const Case& c : cases) {
    // A fresh package for each case, so one change doesn't reach the next.
    auto p = orchPkg();
    c.change(p);
    EXPECT_EQ(failureOf([&] { orchestratorDataFromProtoPackage(p); }), c.error);
  }
}

TEST(RelayPkgImport, ImportsFromBlobAndPngInThePool) {
  const std::string password = "share-pw";
  // Sealed with the real Argon2id, because these import calls take no key function.
  const Bytes relayBlob =
      pkg_builder::encryptPackage(pkg_builder::serialized(relayPkg()), password);
  const Bytes orchBlob = pkg_builder::encryptPackage(pkg_builder::serialized(orchPkg()), password);
  const Bytes relayPng =
      pkg_builder::png({pkg_builder::ihdr(), {"qEXs", relayBlob}, pkg_builder::iend()});

  RelayData fromPng = vornel_test::runTask(importFromPng(relayPng, password));
  EXPECT_EQ(fromPng.relayId, "rly-1");
  EXPECT_TRUE(RelayPkgWorkerManager::startedOnThisWorker());
  OrchestratorData orch = vornel_test::runTask(importOrchFromEncryptedBlob(orchBlob, password));
  EXPECT_EQ(orch.host, "orch.example");

  // Each carrier reports what it lacks; a wrong password fails as such.
  EXPECT_EQ(failureOf([&] { vornel_test::runTask(importFromPng(pkg_builder::png({}), password)); }),
            "PNG does not contain a valid qEXs relay package chunk");
  // The relay and the orchestrator import each have their own text for a PNG without a package.
  EXPECT_EQ(
      failureOf([&] { vornel_test::runTask(importOrchFromPng(pkg_builder::png({}), password)); }),
      "PNG does not contain a valid qEXs orchestrator package chunk");
  // The same blob was imported above, so the password alone is at fault. The exception thrown by
  // the job has to reach the waiting caller.
  EXPECT_EQ(failureOf([&] { vornel_test::runTask(redeemOrchPackage(orchBlob, "nope")); }),
            "Invalid share password or corrupted relay package");
}

TEST(RelayPkgImport, CallerStopsWaitingAfterTheLimitWhileTheJobRunsOn) {
  vornel_test::qtApp();
  // Time moves only when the test advances this clock, so the limit passes without a real wait.
  VirtualClock clock;
  std::latch release(1);
  std::atomic<bool> jobEnded{false};
  auto slowKey = [&](const std::string& pw, std::span<const uint8_t> salt) {
    // Holds the pool's worker until the test lets go, so the job can't finish before the limit by
    // being fast.
    release.wait();
    jobEnded = true;
    return cheapKey(pw, salt);
  };
  // A QCoro task starts running when it is called. The wait is therefore already under way when
  // the clock is advanced on the next line.
  auto task = outcomeOf(
      decryptRelayPackageInBackground(cheapBlob(bytesOf("p"), "pw"), "pw", clock, slowKey));
  clock.advance(RelayPkgWorkerManager::kDecryptTimeLimit);
  EXPECT_EQ(vornel_test::runTask(std::move(task)), "timed out");
  // The latch is still closed, so the caller got its answer without the job having ended. This is
  // an EXPECT, so that a failure still goes on to open the latch.
  EXPECT_FALSE(jobEnded);
  // The job holds references to the latch and the flag, which live on this stack. The test must
  // open the latch and wait for the flag before it returns. Once the flag is set, the job uses
  // neither of them.
  release.count_down();
  // The abandoned job still ends in the pool; its result goes nowhere.
  while (!jobEnded) QThread::msleep(1);
}

TEST(PemToDer, ReadsOneBlockStrictly) {
  // Seven bytes are no multiple of three, so the base64 text ends in padding.
  const DerBytes der{0x30, 0x82, 0x01, 0x0a, 0xff, 0x00, 0x41};
  const std::string pem = derToPem(der, "CERTIFICATE");
  std::string crlf;
  // Every line end becomes CR LF, as in a file written on Windows.
  for (char c : pem) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(pemToDer(pem), der);
  EXPECT_EQ(pemToDer(crlf + "\r\n"), der);
  // Bare base64 without BEGIN and END lines is read too, and its lines are joined before decoding.
  EXPECT_EQ(pemToDer("MIIB\nCgA=\n"), (DerBytes{0x30, 0x82, 0x01, 0x0a, 0x00}));

  struct Case {
    std::string text;
    std::string error;
  };
  // A block without data and an empty text share one error. A leading blank or a character outside
  // the alphabet is an error and isn't skipped.
  const Case cases[] = {
      {"-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----",
       "PEM block contains no base64 data"},
      {"", "PEM block contains no base64 data"},
      {"-----BEGIN X-----\n MIIB\n-----END X-----", "PEM block contains invalid base64 data"},
      {"-----BEGIN X-----\nMI*B\n-----END X-----", "PEM block contains invalid base64 data"},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(pemToDer(c.text), PemFormatError);
    EXPECT_EQ(failureOf([&] { pemToDer(c.text); }), c.error);
  }
}

}  // namespace
