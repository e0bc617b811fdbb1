// Dial endpoints from orchestrator answers (IPv6 hosts whole and without brackets), host
// kinds, time stamps, the read-only text, and the merge of an activation answer.
#include "core/proc/orch/orch_relay_mapping.h"

#include <gtest/gtest.h>

#include "core/data/records/record_time.h"

namespace {

namespace v1 = relayorch::v1;

TEST(OrchRelayMapping, DialEndpointComesFromListenFieldsElseFromTheSplitEndpoint) {
  struct Case {
    std::string listenHost;
    int listenPort;
    std::string endpoint;
    OrchDialEndpoint dial;
  };
  // The split is at the last colon, so "2001:db8::7:7443" gives host "2001:db8::7" and port 7443.
  // The "no-port" row has no colon, and its listen port 9 stays.
  const Case cases[] = {
      {"10.0.0.5", 7000, "ignored:1", {"10.0.0.5", 7000}},
      {"", 0, "relay.example:8443", {"relay.example", 8443}},
      {"", 0, "2001:db8::7:7443", {"2001:db8::7", 7443}},
      {"", 0, "[2001:db8::7]:7443", {"2001:db8::7", 7443}},
      {"", 0, "relay.example:https", {"relay.example", 0}},  // not a number: port 0
      {"", 0, "relay.example:-5x", {"relay.example", 0}},
      {"", 9, "no-port", {"", 9}},  // one part: nothing taken from it
      {"", 0, "", {"", 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    v1::Relay r;
    r.set_listen_host(c.listenHost);
    r.set_listen_port(c.listenPort);
    r.set_endpoint(c.endpoint);
    EXPECT_EQ(provisionDialEndpoint(r), c.dial);
  }
}

TEST(OrchRelayMapping, HostKindsNotificationsTimesAndReadOnlyText) {
  EXPECT_EQ(relayEndpointHostKind(""), "empty");
  EXPECT_EQ(relayEndpointHostKind("10.1.2.3"), "ipv4");
  EXPECT_EQ(relayEndpointHostKind("2001:db8::7"), "ipv6");
  EXPECT_EQ(relayEndpointHostKind("relay.example"), "dns");

  // A notify host alone is not enough; the port must be set as well.
  v1::Relay r;
  r.set_notify_host("n.example");
  EXPECT_FALSE(orchestratorRelaySupportsNotifications(r));
  r.set_notify_port(1);
  EXPECT_TRUE(orchestratorRelaySupportsNotifications(r));

  google::protobuf::Timestamp t;
  t.set_seconds(1'700'000'000);
  // Nanoseconds are cut to whole milliseconds, not rounded: 123'987'654 ns gives 123 ms, where
  // rounding would give 124. The seconds variant drops the fraction entirely.
  t.set_nanos(123'987'654);
  EXPECT_EQ(orchTimestampToDateTime(t), RecordTime::localFromMillis(1'700'000'000'123));
  EXPECT_EQ(orchTimestampSeconds(t), RecordTime::localFromMillis(1'700'000'000'000));
  EXPECT_FALSE(orchTimestampToDateTime(t).utc);

  OrchestratorData o(1, "Home", std::nullopt, "h", 1, "u", false, vessa::Bytes{1}, vessa::Bytes{2},
                     std::nullopt, std::nullopt, std::nullopt, true, vessa::DateTime{});
  EXPECT_EQ(readOnlyOrchestratorMessage(o, "ping it"),
            "Orchestrator \"Home\" is read-only; import its connection package with client "
            "credentials to ping it.");
  // The admin client key was the only credential left out above; once it is present the
  // orchestrator is writable and no message comes back.
  o.adminClientKeyPkcs8 = vessa::Bytes{3};
  EXPECT_FALSE(readOnlyOrchestratorMessage(o, "ping it"));
}

TEST(OrchRelayMapping, ActivationAnswerOverridesOnlyWhatItCarries) {
  RelayData relay(4, "ultra-abc", "old.example", 7000, "", 0, "user", std::string("Red Owl"));
  // The TLS mode starts unset so that the merge has to fill it in; the empty answer below turns it
  // into "ca".
  relay.tlsMode = std::nullopt;
  relay.caCertDer = vessa::Bytes{9};
  RelayOrchData orch(2, "abc", "ultra");
  orch.actualState = "reserved";
  orch.nodeId = "node-1";
  orch.nodeDirectHost = "10.9.9.9";
  orch.nodeDirectPort = 9;
  relay.orch = orch;
  const vessa::DateTime now = RecordTime::localFromMillis(1'000);

  v1::Relay answer;  // empty: keeps everything but the state, the TLS mode and the time
  RelayData same = applyActivatedOrchestratorRelay(relay, answer, now);
  EXPECT_EQ(same.host, "old.example");
  EXPECT_EQ(same.port, 7000);
  EXPECT_EQ(same.alias, "Red Owl");
  EXPECT_EQ(same.tlsMode, "ca");
  EXPECT_EQ(same.caCertDer, vessa::Bytes{9});
  // An answer without a state counts as "running", so the stored "reserved" does not survive the
  // activation.
  EXPECT_EQ(same.orch->actualState, "running");
  EXPECT_EQ(same.orch->nodeId, "node-1");
  EXPECT_EQ(same.orch->nodeDirectHost, "10.9.9.9");
  EXPECT_EQ(same.orch->lastReconciledAt, now);

  answer.set_endpoint("[2001:db8::1]:0");  // a port that is not above 0 keeps the old endpoint
  EXPECT_EQ(applyActivatedOrchestratorRelay(relay, answer, now).host, "old.example");
  answer.set_endpoint("[2001:db8::1]:9443");
  answer.set_actual_state("starting");
  answer.set_relay_id("abc-2");
  RelayData moved = applyActivatedOrchestratorRelay(relay, answer, now);
  EXPECT_EQ(moved.host, "2001:db8::1");
  EXPECT_EQ(moved.port, 9443);
  EXPECT_EQ(moved.orch->actualState, "starting");
  EXPECT_EQ(moved.orch->orchRelayId, "abc-2");
  // The new id replaces both the orchestrator's relay id "abc" and the relay's own "ultra-abc",
  // here without the class prefix.
  EXPECT_EQ(moved.relayId, "abc-2");

  // The PEM markers are right but "!!!" is not base64. A broken certificate fails the merge
  // instead of leaving the old one in place.
  answer.set_ca_cert_pem("-----BEGIN CERTIFICATE-----\n!!!\n-----END CERTIFICATE-----");
  EXPECT_ANY_THROW(applyActivatedOrchestratorRelay(relay, answer, now));
  relay.orch.reset();
  // A fresh answer is needed here: the one above still carries the broken certificate, which
  // throws by itself and would hide the missing orchestrator view.
  EXPECT_THROW(applyActivatedOrchestratorRelay(relay, v1::Relay(), now), OrchRelayStateError);
}

}  // namespace
