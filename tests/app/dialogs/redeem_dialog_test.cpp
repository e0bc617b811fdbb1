// The export redeem dialog against the test export service: the package on success (pinned TLS
// with the pin typed in any form, plaintext for "insecure"), every row of the error table from
// real failures (scripted statuses, a held call at 10 s of virtual time, a closed port, a wrong
// pin, refusals, bad links), the address split, and "Dismiss".
#include <gtest/gtest.h>

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <chrono>

#include "app/dialogs/relay_import_redeem_dialog_w.h"
#include "app/widgetz/modal_host.h"
#include "core/async/clock.h"
#include "core/async/time_limit.h"
#include "core/relay/der_reader.h"
#include "core/relay/grpc_status_error.h"
#include "core/share/relay_pkg_errors.h"
#include "relay/test_export_server.h"
#include "tests/app/proc/fake_bg_port.h"

using namespace std::chrono_literals;
using vornel_test::spinUntil;
using vornel_test::startTask;
using vornel_test::TestExportServer;

namespace {

// Two routes lead to this text: the dialog's own time limit running out, and a DEADLINE_EXCEEDED
// status whose message is "Deadline Exceeded". The same status with the message "upstream slow"
// gets the other wording, in the table of EveryFailureShowsItsText.
const QString kRdtTimeout = QStringLiteral(
    "Timed out contacting the relay export service. Check the host, port, and network "
    "connection, then try again.");
// Expected for a pin that does not match, and for an UNAVAILABLE status whose message holds
// CERTIFICATE_VERIFY_FAILED. UNAVAILABLE with "draining" gives the "is unavailable at" text
// instead, so the message decides between the two.
const QString kRdtTls = QStringLiteral(
    "TLS verification failed while connecting to the relay export service. The certificate "
    "fingerprint or TLS mode may be wrong.");

client_export::RedeemExportResponse rdtAnswer(bool success, std::string blob, std::string error) {
  client_export::RedeemExportResponse r;
  r.set_success(success);
  r.set_connection_package(std::move(blob));
  r.set_error_message(std::move(error));
  return r;
}

// "AB:CD:..." as a pin is often typed.
std::string rdtTyped(const std::string& hex) {
  std::string out;
  // Two digits at a time, with a colon before each pair but the first: "ab12" becomes "ab", then
  // "ab:12", and "AB:12" after the upper-casing below.
  for (size_t i = 0; i < hex.size(); i += 2) out += (i ? ":" : "") + hex.substr(i, 2);
  return QString::fromStdString(out).toUpper().toStdString();
}

class RedeemDialogTest : public ::testing::Test {
 public:
  RedeemDialogTest() {
    window.resize(800, 600);
    window.show();
  }

  struct Outcome {
    std::optional<QByteArray> package;
    QString errorText;  // the error stage's text, "" when it closed with a package
  };
  // Opens the dialog and waits until it closed with a package or shows an error; an error is
  // then dismissed.
  Outcome redeem(const QString& address, const std::string& fingerprint,
                 const QString& tlsMode = QStringLiteral("pinned"),
                 const std::function<void()>& whileLoading = {}) {
    // The modal is looked up straight after this call, so show() has to open it before it first
    // waits. The token is the same for every call; the success test checks that it reaches the
    // service.
    auto run = startTask(RelayImportRedeemDialogW::show(&window, address, QStringLiteral("tok-1"),
                                                        QString::fromStdString(fingerprint),
                                                        tlsMode, clock));
    auto* dialog =
        qobject_cast<RelayImportRedeemDialogW*>(ModalHost::open(&window).value(0)->content());
    EXPECT_TRUE(dialog);
    // An ASSERT cannot be used here because it returns nothing from a function that must return an
    // Outcome; hence the EXPECT followed by a plain return.
    if (!dialog) return {};
    // A success closes the dialog, so it may be gone by the time of the checks below. The QPointer
    // turns null then, where the raw pointer would dangle.
    QPointer<RelayImportRedeemDialogW> live(dialog);
    if (whileLoading) whileLoading();
    // A package ends the run by itself. An error keeps the dialog open and the run pending, so
    // waiting for the end alone would not return on a failure.
    EXPECT_TRUE(
        spinUntil([&] { return run->ended() || (live && live->stage() == RedeemStage::error); }));
    Outcome out;
    if (live && live->stage() == RedeemStage::error) {
      // The text is read before the click, since dismissing closes the dialog that owns the label.
      out.errorText = live->findChild<QLabel*>(QStringLiteral("RedeemError"))->text();
      live->findChild<QAbstractButton*>(QStringLiteral("RedeemDismiss"))->click();
      // A test calls redeem() several times on one window, and each call takes the open modal at
      // index 0, so the old one must be finished before this returns.
      EXPECT_TRUE(spinUntil([&] { return run->ended(); }));
    }
    // There are two levels to check: the run may have no value, and its value may hold no package,
    // as after "Dismiss". Both are tested before the double dereference.
    if (run->value && *run->value) out.package = **run->value;
    return out;
  }
  QString address(int port) const { return QStringLiteral("127.0.0.1:%1").arg(port); }

  QWidget window;
  // Time moves here only when a test advances it, and only the held-call case does. The dialog's
  // limit therefore cannot run out in the other cases on a slow machine.
  VirtualClock clock;
  vornel_test::TestCert cert =
      vornel_test::makeServerCert("export", {"DNS:localhost", "IP:127.0.0.1"}, nullptr);
  // Computed from cert, so it must stay declared after it: members are initialised in declaration
  // order.
  std::string pin = sha256FingerprintHex(cert.der);
};

TEST_F(RedeemDialogTest, ClosesWithThePackageOverPinnedTlsOrPlaintext) {
  TestExportServer tls(cert);
  tls.setAnswer(rdtAnswer(true, "BLOB", ""));
  // The pin goes in as upper-case pairs with colons while the fixture holds the plain digest, so
  // this passes only if both forms are treated as equal.
  EXPECT_EQ(redeem(address(tls.port()), rdtTyped(pin)).package, QByteArray("BLOB"));
  // ASSERT rather than EXPECT, because the next line indexes the first request.
  ASSERT_EQ(tls.requests().size(), 1u);
  EXPECT_EQ(tls.requests()[0].invite_token(), "tok-1");

  TestExportServer plain(std::nullopt);
  plain.setAnswer(rdtAnswer(true, "PLAIN", ""));
  EXPECT_EQ(redeem(address(plain.port()), "", QStringLiteral("insecure")).package,
            QByteArray("PLAIN"));
}

TEST_F(RedeemDialogTest, EveryFailureShowsItsText) {
  TestExportServer server(std::nullopt);
  const QString at = address(server.port());
  struct Case {
    const char* name;
    grpc::Status status;
    client_export::RedeemExportResponse answer;
    QString text;
  };
  // A successful answer paired with each failing status: if the status were ignored, the package
  // "never" would come back and the row would fail.
  const auto fails = rdtAnswer(true, "never", "");
  // Some statuses have a fixed text whatever their message is. The others show the message
  // trimmed, so "  disk on fire \n" ends as "disk on fire", and a blank one such as " " falls back
  // to the status name. With status OK the answer itself decides: a refusal shows its error
  // message, or a default text when that is empty.
  const Case cases[] = {
      {"status 4 from the service",
       {grpc::StatusCode::DEADLINE_EXCEEDED, "upstream slow"},
       fails,
       "Relay export service did not respond in time. Check the network connection and try "
       "again."},
      {"status 5",
       {grpc::StatusCode::NOT_FOUND, "no"},
       fails,
       "Relay export service could not find that invite token. The export may have expired or "
       "already been redeemed."},
      {"status 7",
       {grpc::StatusCode::PERMISSION_DENIED, ""},
       fails,
       "Relay export service rejected the redeem request. The token may be invalid or no longer "
       "authorized."},
      {"status 16",
       {grpc::StatusCode::UNAUTHENTICATED, "who"},
       fails,
       "Relay export service rejected the redeem request. The token may be invalid or no longer "
       "authorized."},
      {"status 12",
       {grpc::StatusCode::UNIMPLEMENTED, ""},
       fails,
       "Relay export service was reached, but this server does not support redeem export. Check "
       "that the export service is enabled on the relay."},
      {"status 14",
       {grpc::StatusCode::UNAVAILABLE, "draining"},
       fails,
       "Relay export service is unavailable at " + at +
           ". The relay may be offline or the port may be closed."},
      {"another status with a message",
       {grpc::StatusCode::INTERNAL, "  disk on fire \n"},
       fails,
       "Relay export service failed: disk on fire"},
      {"status 6 without a message",
       {grpc::StatusCode::ALREADY_EXISTS, " "},
       fails,
       "Relay export service failed with ALREADY_EXISTS."},
      {"refused with a message", grpc::Status::OK, rdtAnswer(false, "", "token expired"),
       "token expired"},
      {"refused without one", grpc::Status::OK, rdtAnswer(false, "", ""),
       "Relay export redeem failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One server serves all rows, so both status and answer are set each time; the refusal rows
    // need OK to replace the failing status of the row before.
    server.setStatus(c.status);
    server.setAnswer(c.answer);
    const Outcome out = redeem(at, "", QStringLiteral("insecure"));
    EXPECT_FALSE(out.package);
    EXPECT_EQ(out.errorText, c.text);
  }
}

TEST_F(RedeemDialogTest, TransportFailuresAndBadLinks) {
  TestExportServer tls(cert);
  tls.setAnswer(rdtAnswer(true, "BLOB", ""));
  // Another certificate's pin: refused before any request.
  const std::string otherPin =
      sha256FingerprintHex(vornel_test::makeServerCert("other", {"IP:127.0.0.1"}, nullptr).der);
  EXPECT_EQ(redeem(address(tls.port()), otherPin).errorText, kRdtTls);
  // A plaintext client at a TLS service.
  EXPECT_EQ(redeem(address(tls.port()), "", QStringLiteral("insecure")).errorText,
            QStringLiteral("Relay export service is unavailable at ") + address(tls.port()) +
                QStringLiteral(". The relay may be offline or the port may be closed."));
  // Covers both calls above: neither the wrong pin nor the plaintext client got as far as a
  // request the service recorded.
  EXPECT_TRUE(tls.requests().empty());

  // A closed port.
  int closedPort = 0;
  {
    TestExportServer gone(std::nullopt);
    // The number is taken from a live server, which is destroyed at the end of this block, so the
    // port was valid and now has no listener.
    closedPort = gone.port();
  }
  EXPECT_EQ(redeem(address(closedPort), "", QStringLiteral("insecure")).errorText,
            QStringLiteral("Relay export service is unavailable at ") + address(closedPort) +
                QStringLiteral(". The relay may be offline or the port may be closed."));

  // A service that holds the call: the time-out text once 10 s of the clock have passed.
  TestExportServer held(std::nullopt);
  held.hold();
  const Outcome late = redeem(address(held.port()), "", QStringLiteral("insecure"), [&] {
    // The request must have arrived before the clock moves, so that the limit is tested on a call
    // in flight and not on one still connecting.
    ASSERT_TRUE(spinUntil([&] { return held.requests().size() == 1; }));
    // Checks the limit from both sides: at 9.999 s the dialog must still be loading, and the last
    // 1 ms below brings it to 10 s.
    clock.advance(RelayImportRedeemDialogW::kRedeemLimit - 1ms);
    // Gives a timer that fired too early the chance to change the stage; without it the loading
    // check could pass before the event was handled.
    vornel_test::pumpEvents();
    auto* dialog =
        qobject_cast<RelayImportRedeemDialogW*>(ModalHost::open(&window).value(0)->content());
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->stage(), RedeemStage::loading);
    clock.advance(1ms);
  });
  EXPECT_EQ(late.errorText, kRdtTimeout);
  held.release();

  // Links that cannot be dialled.
  EXPECT_EQ(redeem(QStringLiteral("127.0.0.1:70000"), "", QStringLiteral("insecure")).errorText,
            QStringLiteral("The relay import link is invalid: invalid relay port 70000 (1-65535)"));
  // This address has no colon and fails in the split. The one above splits well into host and port
  // 70000 and is refused later for its range, yet both get the same prefix.
  EXPECT_EQ(redeem(QStringLiteral("relay.example"), pin).errorText,
            QStringLiteral("The relay import link is invalid: Invalid import address: "
                           "relay.example"));
}

TEST_F(RedeemDialogTest, ErrorTextsOfTheClientsOwnFailures) {
  // Taking the error by value as auto keeps its concrete type in the exception pointer, and the
  // mapping under test depends on that type.
  const auto text = [](auto error) {
    return RelayImportRedeemDialogW::redeemErrorMessage(std::make_exception_ptr(error),
                                                        QStringLiteral("h:1"));
  };
  EXPECT_EQ(text(TimeLimitExceeded(10s)), kRdtTimeout);
  EXPECT_EQ(text(GrpcStatusError({grpc::StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded"})),
            kRdtTimeout);
  EXPECT_EQ(text(GrpcStatusError(
                {grpc::StatusCode::UNAVAILABLE, "CERTIFICATE_VERIFY_FAILED: self signed"})),
            kRdtTls);
  EXPECT_EQ(text(std::invalid_argument("port out of range")),
            QStringLiteral("The relay import link is invalid: port out of range"));
  EXPECT_EQ(text(std::runtime_error("odd")), QStringLiteral("Unable to redeem relay package: odd"));
}

TEST_F(RedeemDialogTest, AddressSplitsAtTheLastColon) {
  struct Case {
    const char* address;
    const char* host;  // null: refused with `error`
    int64_t port;
    const char* error;
  };
  // Only the last colon counts, so "[::1]:9443" gives host "[::1]", brackets kept, and port 9443.
  // An empty host or an empty port makes the address invalid, while a port that is not a number
  // has its own message.
  const Case cases[] = {
      {"relay.example:9443", "relay.example", 9443, nullptr},
      {"[::1]:9443", "[::1]", 9443, nullptr},
      {"a:b:70000", "a:b", 70000, nullptr},  // the range is core's to judge
      {"relay.example", nullptr, 0, "Invalid import address: relay.example"},
      {":9443", nullptr, 0, "Invalid import address: :9443"},
      {"relay.example:", nullptr, 0, "Invalid import address: relay.example:"},
      {"relay.example:https", nullptr, 0, "Invalid import port: relay.example:https"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const QString address = QString::fromLatin1(c.address);
    if (c.host) {
      const auto [host, port] = RelayImportRedeemDialogW::splitAddress(address);
      EXPECT_EQ(host, QString::fromLatin1(c.host));
      EXPECT_EQ(port, c.port);
      continue;
    }
    try {
      RelayImportRedeemDialogW::splitAddress(address);
      // Reached only when nothing was thrown. An exception of another type is not caught below and
      // fails the test as well.
      ADD_FAILURE() << "not refused";
    } catch (const RedeemAddressError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
    EXPECT_EQ(RelayImportRedeemDialogW::redeemErrorMessage(
                  std::make_exception_ptr(RedeemAddressError(c.error)), address),
              QStringLiteral("The relay import link is invalid: ") + QString::fromLatin1(c.error));
  }
}

}  // namespace
