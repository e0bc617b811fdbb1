// Provider probe results in map form and the status summary built from them.
#include "core/crypto/provider_status.h"

#include <gtest/gtest.h>

#include <string>

#include "core/crypto/provider_time_text.h"
#include "core/data/records/record_errors.h"

namespace {

using namespace std::chrono_literals;
using P = ZaqCryptoProvider;

// Checks how probe results travel through maps, how a set of them becomes a health label and
// summary, and how times become ISO text and back. A status is built from a list of probe results,
// and its label and summary lines follow from which providers were available. The map form stores
// milliseconds, so this shared time has no smaller part and survives the trip unchanged.
const vessa::DateTime kAt{1'765'700'000'123'000, false};

// The piece after the last newline is kept even when empty, so a trailing newline would add a
// line. The exact line counts below therefore also show that the summary ends without one.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  out.push_back(text.substr(start));
  return out;
}

TEST(ZaqProviderProbeResult, MapFormRoundTrip) {
  const ZaqProviderProbeResult r(P::wolfssl, false, 1234us, "library not found", kAt);
  const vessa::Map m = r.toMap();
  EXPECT_EQ(m, (vessa::Map{{"provider", "wolfssl"},
                           {"available", false},
                           {"durationUs", 1234},
                           {"error", "library not found"},
                           {"timestampMs", int64_t{1'765'700'000'123}}}));
  EXPECT_EQ(ZaqProviderProbeResult::fromMap(m), r);

  vessa::Map early = ZaqProviderProbeResult(P::cryptography, true, 5us).toMap();
  // 1500 ms must come back as 1,500,000 microseconds, which checks the scaling in both directions.
  early.set("timestampMs", 1500);
  const auto read = ZaqProviderProbeResult::fromMap(early);
  EXPECT_EQ(read.timestamp(), (vessa::DateTime{1'500'000, false}));
  EXPECT_FALSE(read.error().has_value());
  EXPECT_EQ(read.toMap().find("timestampMs")->asInt(), 1500);
}

TEST(ZaqProviderProbeResult, RefusesBadMaps) {
  // A probe without an error still writes the "error" key: reading this map with the key removed
  // is refused below.
  const vessa::Map good = ZaqProviderProbeResult(P::cryptography, true, 5us).toMap();
  auto with = [&](const char* key, vessa::Value v) {
    vessa::Map m = good;
    m.set(key, std::move(v));
    return m;
  };
  auto without = [&](const char* key) {
    vessa::Map m = good;
    m.erase(key);
    return m;
  };
  EXPECT_THROW(ZaqProviderProbeResult::fromMap(with("provider", "nss")), RecordFormatError);
  // Values are not converted between kinds: the text "true" is no boolean, and 1.5 is no whole
  // count of microseconds.
  const vessa::Map typeErrors[] = {with("provider", 1),      with("available", "true"),
                                   with("durationUs", 1.5),  with("error", 3),
                                   with("timestampMs", "0"), without("available"),
                                   without("error")};
  for (const auto& m : typeErrors)
    EXPECT_THROW(ZaqProviderProbeResult::fromMap(m), RecordTypeError);
}

TEST(ZaqProviderStatus, HealthAndSummary) {
  // One available provider out of two is healthy but not fully healthy. Durations print in
  // milliseconds with one decimal: 260 us becomes 0.3ms and 1960 us becomes 2.0ms.
  const auto degraded = ZaqProviderStatus::fromProbeResults(
      {ZaqProviderProbeResult(P::cryptography, true, 260us),
       ZaqProviderProbeResult(P::wolfssl, false, 1960us, "dlopen failed")});
  EXPECT_TRUE(degraded.isHealthy());
  EXPECT_FALSE(degraded.isFullyHealthy());
  EXPECT_EQ(degraded.healthLabel(), "DEGRADED");
  const auto l = lines(degraded.summary());
  ASSERT_EQ(l.size(), 6u);
  EXPECT_EQ(l[0], "ZAQ Provider Probe Summary");
  EXPECT_EQ(l[1], "Probed: " + ProviderTimeText::iso(degraded.timestamp()));
  EXPECT_EQ(l[2], "Health: DEGRADED");
  EXPECT_EQ(l[3], "Providers:");
  EXPECT_EQ(l[4], "  cryptography: OK 0.3ms");
  EXPECT_EQ(l[5], "  wolfssl: UNAVAILABLE 2.0ms (dlopen failed)");

  // With no results nothing has failed, so the label is ALL OK rather than CRITICAL, and the
  // summary stops after its four heading lines.
  const auto empty = ZaqProviderStatus::fromProbeResults({});
  EXPECT_EQ(empty.healthLabel(), "ALL OK");
  EXPECT_EQ(lines(empty.summary()).size(), 4u);
  EXPECT_EQ(lines(empty.summary())[2], "Health: ALL OK");

  // No provider is available here. The summary adds "no providers" to the label, while healthLabel
  // returns the bare word.
  const auto critical =
      ZaqProviderStatus::fromProbeResults({ZaqProviderProbeResult(P::wolfssl, false, 1us, "gone")});
  EXPECT_EQ(critical.healthLabel(), "CRITICAL");
  EXPECT_EQ(lines(critical.summary())[2], "Health: CRITICAL — no providers");
}

TEST(ZaqProviderStatus, LaterResultReplacesEarlierInPlace) {
  const auto status =
      ZaqProviderStatus::fromProbeResults({ZaqProviderProbeResult(P::wolfssl, false, 1us, "first"),
                                           ZaqProviderProbeResult(P::cryptography, true, 1us),
                                           ZaqProviderProbeResult(P::wolfssl, true, 2us)});
  // Three probes leave two entries. wolfssl keeps index 0 but takes its later, successful result,
  // which also lifts the label to ALL OK.
  ASSERT_EQ(status.results().size(), 2u);
  EXPECT_EQ(status.results()[0].provider(), P::wolfssl);
  EXPECT_TRUE(status.results()[0].available());
  EXPECT_EQ(status.healthLabel(), "ALL OK");
  EXPECT_FALSE(status.resultFor(P::openssl).has_value());
}

TEST(ProviderTimeText, IsoRoundTrip) {
  // The last case lies one microsecond before the epoch, where the fraction has to be counted up
  // from the earlier second.
  const vessa::DateTime cases[] = {kAt, {kAt.micros + 456, false}, {0, true}, {-1, false}};
  for (const auto& t : cases) {
    const std::string text = ProviderTimeText::iso(t);
    EXPECT_EQ(ProviderTimeText::parseIso(text), t) << text;
  }
  EXPECT_EQ(ProviderTimeText::iso({0, true}), "1970-01-01T00:00:00.000000Z");
  // Fraction digits count from the left: .5 is 500,000 microseconds, not 5.
  EXPECT_EQ(ProviderTimeText::parseIso("1970-01-01T00:00:01.5Z"),
            (vessa::DateTime{1'500'000, true}));
  // The fraction may have one to six digits, so a bare dot and seven digits both fail, as does a
  // numeric zone offset.
  for (const char* bad :
       {"", "yesterday", "1970-01-01 00:00:00", "1970-13-01T00:00:00", "1970-01-01T00:00:00.",
        "1970-01-01T00:00:00.1234567", "1970-01-01T00:00:00+01:00"})
    EXPECT_THROW(ProviderTimeText::parseIso(bad), RecordFormatError) << bad;
}

}  // namespace
