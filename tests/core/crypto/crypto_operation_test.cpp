// Crypto jobs and their replies in map form, job ids, result speeds and the metrics text.
#include "core/crypto/crypto_operation.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>

#include "core/crypto/crypto_isolate_manager.h"
#include "core/crypto/crypto_result.h"
#include "core/data/records/record_errors.h"

namespace {

using Bytes = vessa::Bytes;
using std::chrono::microseconds;
using std::chrono::milliseconds;

const std::string kUuid = "3f2a9c1e-7b4d-4e8a-9f10-2c5d6e7f8a9b";

// The value matters only as something to compare and to search for, since the text form must not
// contain it.
vessa::Map someParams() {
  vessa::Map p;
  p.set("phase1_root_key_b64", "AAECAw");
  return p;
}

// The flag after the cipher list marks an own message and gives priority 0, against 2 for other
// encryptions and for decryptions. The number after it is the message sequence, and the last
// argument is the ratchet counter, which is 0 when left out.
TEST(CryptoOperation, NamedConstructorsSetTypePriorityAndChannel) {
  const auto own = CryptoOperation::encrypt({1, 2}, kUuid, {12}, true, 3, someParams(), 9);
  const auto other = CryptoOperation::encrypt({1}, kUuid, {12}, false, std::nullopt, vessa::Map{});
  const auto dec = CryptoOperation::decrypt({1}, kUuid, {12, 13}, 4, someParams(), 4);
  const auto probe = CryptoOperation::probe();
  const auto bench = CryptoOperation::benchmark(someParams());
  EXPECT_EQ(own.priority(), 0);
  EXPECT_EQ(other.priority(), 2);
  EXPECT_EQ(dec.priority(), 2);
  EXPECT_EQ(dec.type(), OperationType::decrypt);
  EXPECT_EQ(probe.channelUuid(), "probe");
  EXPECT_TRUE(probe.data().empty() && probe.cipherSequence().empty() && probe.params().empty());
  EXPECT_EQ(bench.channelUuid(), "benchmark");
  EXPECT_EQ(bench.params(), someParams());
  EXPECT_EQ(bench.type(), OperationType::benchmark);
  EXPECT_EQ(own.ratchetCounter(), 9);
  EXPECT_EQ(other.ratchetCounter(), 0);
  EXPECT_NE(own, other);
}

TEST(CryptoOperation, IdsCountUpWithinTheSession) {
  CryptoOperationId::initialize();
  const std::string a = CryptoOperationId::generate();
  const std::string b = CryptoOperationId::generate();
  std::smatch ma, mb;
  const std::regex form("^(\\d+)_(\\d+)$");
  ASSERT_TRUE(std::regex_match(a, ma, form)) << a;
  ASSERT_TRUE(std::regex_match(b, mb, form)) << b;
  EXPECT_EQ(ma[1], mb[1]);
  // The part before the underscore stays the same within a session and the part after it grows by
  // one. The check holds only if nothing else takes an id between the two calls.
  EXPECT_EQ(std::stoll(mb[2]), std::stoll(ma[2]) + 1);
}

// A decryption on bytes the caller keeps reads them where they lie, and its map form copies
// them instead of taking them from the caller.
TEST(CryptoOperation, DecryptOnSharedBytes) {
  const auto bytes = std::make_shared<const Bytes>(Bytes{4, 5, 6});
  const auto op = CryptoOperation::decrypt(bytes, kUuid, {12}, 2, someParams(), 3);
  // Equal addresses show that no copy was made. Comparing the contents would not tell the
  // difference.
  EXPECT_EQ(op.data().data(), bytes->data());
  EXPECT_EQ(op.dataSize(), 3u);
  const CryptoOperation copy = op;
  EXPECT_EQ(copy.data().data(), bytes->data());
  // The second map comes from a temporary, where moving the data out would be tempting. The bytes
  // belong to the caller as well, so both ways must leave them whole, as the checks after the loop
  // confirm.
  for (vessa::Map m : {op.toMap(), CryptoOperation(op).toMap()}) {
    const auto back = CryptoOperation::fromMap(std::move(m));
    EXPECT_EQ(back.data(), (Bytes{4, 5, 6}));
    EXPECT_EQ(back.type(), OperationType::decrypt);
    EXPECT_EQ(back.ratchetCounter(), 3);
  }
  EXPECT_EQ(*bytes, (Bytes{4, 5, 6}));
  EXPECT_EQ(op.data(), (Bytes{4, 5, 6}));
  // A null pointer is accepted and reads as empty data.
  EXPECT_TRUE(CryptoOperation::decrypt(nullptr, kUuid, {12}, 2, vessa::Map{}).data().empty());
}

TEST(CryptoOperation, MapFormRoundTrip) {
  const auto op = CryptoOperation::encrypt({0, 7, 255}, kUuid, {12, 13}, true, 5, someParams(), 8);
  const vessa::Map m = op.toMap();
  EXPECT_EQ(*m.find("type"), vessa::Value("encrypt"));
  EXPECT_EQ(*m.find("priority"), vessa::Value(0));
  EXPECT_EQ(*m.find("messageSequence"), vessa::Value(5));
  EXPECT_TRUE(m.find("timestamp")->isInt());
  const auto back = CryptoOperation::fromMap(m);
  EXPECT_EQ(back.id(), op.id());
  EXPECT_EQ(back.data(), op.data());
  EXPECT_EQ(back.cipherSequence(), op.cipherSequence());
  EXPECT_EQ(back.params(), op.params());
  EXPECT_EQ(back.type(), op.type());
  EXPECT_EQ(back.priority(), 0);
  EXPECT_EQ(back.channelUuid(), kUuid);
  EXPECT_EQ(back.messageSequence(), 5);
  EXPECT_EQ(back.ratchetCounter(), 8);

  // Data as a plain list of integers, no message sequence, no ratchet counter.
  vessa::Map loose = CryptoOperation::probe().toMap();
  loose.set("data", vessa::List{vessa::Value(1), vessa::Value(2)});
  loose.erase(vessa::Value("ratchetCounter"));
  const auto read = CryptoOperation::fromMap(loose);
  EXPECT_EQ(read.data(), (Bytes{1, 2}));
  EXPECT_EQ(read.ratchetCounter(), 0);
  // The probe was made without a sequence, and it comes back as absent and not as 0, unlike the
  // missing ratchet counter.
  EXPECT_EQ(read.messageSequence(), std::nullopt);
}

TEST(CryptoOperation, BadMapsAreRefused) {
  vessa::Map m = CryptoOperation::probe().toMap();
  m.set("type", "shred");
  // Caught by hand because the message text is checked too. An unknown type gives
  // std::invalid_argument, while missing or malformed fields give RecordTypeError.
  try {
    CryptoOperation::fromMap(m);
    FAIL() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Invalid OperationType: shred");
  }
  for (const char* key : {"id", "params", "channelUuid", "data"}) {
    // Starts from a complete map each time, so exactly one key is missing and the error can be
    // traced to it.
    vessa::Map missing = CryptoOperation::probe().toMap();
    missing.erase(vessa::Value(key));
    EXPECT_THROW(CryptoOperation::fromMap(missing), RecordTypeError) << key;
  }
  vessa::Map badByte = CryptoOperation::probe().toMap();
  // 256 is one above the largest byte value. It must be refused, as a plain narrowing would turn
  // it into 0.
  badByte.set("data", vessa::List{vessa::Value(256)});
  EXPECT_THROW(CryptoOperation::fromMap(badByte), RecordTypeError);
}

// The channel appears only as 16 hex digits, and the parameters not at all. Data and ciphers are
// given as counts, so 12 bytes and two ciphers print as 12B and 2.
TEST(CryptoOperation, TextFormNamesNoChannelUuid) {
  const auto op = CryptoOperation::encrypt(Bytes(12), kUuid, {12, 13}, true, 1, someParams());
  const std::string text = op.toString();
  EXPECT_EQ(text.find(kUuid), std::string::npos);
  EXPECT_EQ(text.find("AAECAw"), std::string::npos);
  EXPECT_TRUE(std::regex_match(
      text, std::regex("CryptoOperation\\(id: \\d+_\\d+, type: OperationType\\.encrypt, "
                       "dataSize: 12B, ciphers: 2, priority: 0, channel: [0-9a-f]{16}\\)")))
      << text;
  EXPECT_EQ(toString(OperationType::benchmark), "OperationType.benchmark");
}

TEST(CryptoResult, MapFormRoundTrip) {
  const auto ok = CryptoResult::success({9, 8, 7}, "s_1", microseconds(2500), "w_1");
  vessa::Map m = ok.toMap();
  // 2500 microseconds are cut to 2 ms, not rounded to 3.
  EXPECT_EQ(*m.find("processingTimeMs"), vessa::Value(2));
  EXPECT_TRUE(m.find("error")->isNull());
  m.set("completedAtMs", 0);  // not read back
  const auto back = CryptoResult::fromMap(m);
  // Still equal although the half millisecond was lost on the way, so equality does not depend on
  // the exact processing time.
  EXPECT_EQ(back, ok);
  EXPECT_EQ(back.data(), (Bytes{9, 8, 7}));
  EXPECT_EQ(back.processingTime(), milliseconds(2));
  EXPECT_EQ(back.workerId(), "w_1");
  // The map said 0, so a later time shows that the value was set while rebuilding.
  EXPECT_GT(back.completedAt().time_since_epoch().count(), 0);

  const auto bad = CryptoResult::error("MAC verification failed", "s_2", milliseconds(4),
                                       "ZaqArgumentError", "w_2");
  const auto badBack = CryptoResult::fromMap(bad.toMap());
  EXPECT_FALSE(badBack.isSuccess());
  EXPECT_TRUE(badBack.data().empty());
  EXPECT_EQ(badBack.errorText(), "MAC verification failed");
  EXPECT_EQ(badBack.stackTrace(), "ZaqArgumentError");
  EXPECT_EQ(bad.toString(),
            "CryptoResult.error(id: s_2, error: MAC verification failed, time: 4ms, worker: w_2)");
  // Same id and both without data, so the outcome itself must make them differ.
  EXPECT_NE(badBack, CryptoResult::success({}, "s_2", {}, "w"));

  vessa::Map noSuccess = ok.toMap();
  noSuccess.erase(vessa::Value("success"));
  EXPECT_THROW(CryptoResult::fromMap(noSuccess), RecordTypeError);
}

// The time is cut to whole milliseconds before dividing, and units step by 1024. 999 microseconds
// become 0 ms and print 0.00 B/s instead of dividing by zero, while 3 * 1048576 bytes in 2000 ms
// give 1.50 MB/s.
TEST(CryptoResult, SpeedFromWholeMilliseconds) {
  const struct {
    size_t bytes;
    microseconds time;
    const char* speed;
  } cases[] = {
      {1000, microseconds(999), "0.00 B/s"},  // under a millisecond counts as 0
      {500, milliseconds(1000), "500.00 B/s"},        {2048, milliseconds(1000), "2.00 KB/s"},
      {3 * 1048576, milliseconds(2000), "1.50 MB/s"}, {1048576, milliseconds(1000), "1.00 MB/s"},
  };
  for (const auto& c : cases) {
    const auto r = CryptoResult::success(Bytes(c.bytes), "id", c.time, "w");
    EXPECT_EQ(r.formattedSpeed(), c.speed) << c.bytes;
  }
  EXPECT_EQ(CryptoResult::success(Bytes(2048), "7_3", milliseconds(1000), "w_9").toString(),
            "CryptoResult.success(id: 7_3, dataSize: 2048B, time: 1000ms, speed: 2.00 KB/s, "
            "worker: w_9)");
}

TEST(CryptoMetrics, TextForm) {
  CryptoMetrics m;
  // With no operations the averages and the error rate must print as 0 and not divide by zero.
  EXPECT_EQ(m.toString(),
            "CryptoMetrics(operations: 0, encryptions: 0, decryptions: 0, errors: 0, "
            "avgEncTime: 0ms, avgDecTime: 0ms, errorRate: 0.0%)");
  m.encryptions = 3;
  m.totalEncryptionTime = milliseconds(10);
  m.decryptions = 2;
  m.totalDecryptionTime = microseconds(4900);  // 4 whole ms
  m.errors = 1;
  // Whole-number division, so 10 ms over 3 encryptions gives 3. The decryptions' 4900 microseconds
  // first become 4 ms and then give 2 each.
  EXPECT_EQ(m.averageEncryptionTimeMs(), 3);
  EXPECT_EQ(m.averageDecryptionTimeMs(), 2);
  // Errors are counted on top of the finished operations. The rate is 1 out of 5 + 1, which is
  // 16.7%, and not 1 out of 5, which would be 20%.
  EXPECT_EQ(m.toString(),
            "CryptoMetrics(operations: 5, encryptions: 3, decryptions: 2, errors: 1, "
            "avgEncTime: 3ms, avgDecTime: 2ms, errorRate: 16.7%)");
}

}  // namespace
