// The orchestrator add and edit sheets and the details view over the fake background port:
// the port filled after the first frame, the PEM fields checked before anything is sent, the
// record sent and put into the model, the ping after an add, the edit that keeps every other
// field, and the details' rows, certificate states and single ping.
#include <gtest/gtest.h>

#include <QtCore/QTimeZone>

#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/orchestrator_add_sheet_w.h"
#include "app/dialogs/orchestrator_edit_sheet_w.h"
#include "app/widgetz/kit_button.h"
#include "app/widgetz/orchestrator_details_content.h"
#include "app/widgetz/relay_card2_w.h"
#include "core/async/detached.h"
#include "core/data/records/orchestrator_data.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/relay/pem_codec.h"
#include "core/time_zone_guard.h"
#include "relay/test_certificates.h"
#include "tests/app/bloc/app_state_fixture.h"

using vornel_test::pumpEvents;
using vornel_test::spinUntil;
using vornel_test::startTask;

namespace {

// One CA with an admin client, made once for the program (key generation is slow).
struct OstPki {
  // Stands first because `admin` is signed with it and the PEM strings are taken from both;
  // members are initialised in declaration order.
  vornel_test::TestCert ca = vornel_test::makeCa("orch-ca");
  // RSA is needed for the PKCS#1 case below, whose traditional PEM must carry the label "RSA
  // PRIVATE KEY".
  vornel_test::TestCert admin = vornel_test::makeClientCert("admin", ca, vornel_test::KeyType::rsa);
  QString caPem = QString::fromStdString(ca.pem);
  QString certPem = QString::fromStdString(admin.pem);
  QString keyPem = QString::fromStdString(admin.key.pkcs8Pem());
};
const OstPki& ostPki() {
  // Built on the first call and shared by the tests that follow, so it is const and must not be
  // altered.
  static const OstPki pki;
  return pki;
}

// Expects text with bare LF endings; lines already ending in CR LF would get a second CR.
QString ostCrlf(QString text) { return text.replace(QStringLiteral("\n"), QStringLiteral("\r\n")); }

// The optional fields are set too, so a sheet that drops one on its way through an edit is caught.
// Times are in microseconds, and the flag beside them says whether they are UTC (true) or local
// (false).
OrchestratorData ostRecord(int64_t dbid, std::string name) {
  return OrchestratorData(dbid, std::move(name), std::string("gw-alias"), "10.1.2.3", 7443,
                          "uuid-7", true, vessa::Bytes{1}, vessa::Bytes{2}, vessa::Bytes{3},
                          vessa::DateTime{1'700'000'000'000'000, true},
                          vessa::DateTime{1'750'000'000'000'000, true}, true,
                          vessa::DateTime{1'600'000'000'000'000, false});
}

// Saves and pings are started as tasks, held at the worker command, and answered by the helpers
// below. Work that must happen after the first frame waits in `clock` until runDue(), so a test
// can look at a sheet before and after it.
class OrchestratorSheetsTest : public vornel_test::AppStateFixture {
 public:
  OrchestratorSheetsTest() {
    runInit(vornel_test::astSnapshot(vornel_test::astSettingsMap(0, false)));
    // The alert list is static and outlives a test, so it is emptied before each one.
    GlobalUIAlert::alertList.clear();
  }

  // An add sheet, shown, after its first frame.
  std::unique_ptr<OrchestratorAddSheetW> openAdd() {
    auto sheet = std::make_unique<OrchestratorAddSheetW>([this] { ++closes; });
    // The order matters: a sheet that is not shown before runDue() does not get its port filled.
    sheet->show();
    clock.runDue();
    return sheet;
  }
  // The port is left alone, so a sheet from openAdd() keeps its default 9443. The spaces around
  // the name are there to be trimmed.
  void fill(OrchestratorAddSheetW& s, const QString& ca, const QString& cert, const QString& key) {
    s.form().setValue(OrchestratorAddSheetW::kName, QStringLiteral("  Harbour  "));
    s.form().setValue(OrchestratorAddSheetW::kHost, QStringLiteral("10.9.8.7"));
    s.form().setValue(OrchestratorAddSheetW::kCa, ca);
    s.form().setValue(OrchestratorAddSheetW::kCert, cert);
    s.form().setValue(OrchestratorAddSheetW::kKey, key);
  }
  void fillValid(OrchestratorAddSheetW& s) {
    fill(s, ostPki().caPem, ostPki().certPem, ostPki().keyPem);
  }
  // Runs a save that sends nothing.
  void saveSendingNothing(OrchestratorAddSheetW& s) {
    auto run = startTask(s.save());
    ASSERT_TRUE(spinUntil([&] { return run->ended(); }));
    // One more round of events after the task has ended, so a command sent late would still be
    // counted.
    pumpEvents();
    // This is the total for the whole test, so the helper fits only where no add was sent earlier.
    EXPECT_EQ(worker().countOf("OrchAddCmd"), 0);
    EXPECT_FALSE(s.isSaving());
  }
  // Runs a save of a filled sheet; the worker answers `dbid`. The command sent.
  OrchAddCmd saveAnswering(OrchestratorAddSheetW& s, int64_t dbid) {
    // A test may save more than once, so the wait is for one command beyond those already there.
    const int before = worker().countOf("OrchAddCmd");
    auto run = startTask(s.save());
    // EXPECT and not ASSERT, because an ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(spinUntil([&] { return worker().countOf("OrchAddCmd") > before; }));
    // The worker has not answered yet, so the sheet must still count as saving.
    EXPECT_TRUE(s.isSaving());
    const auto cmd = OrchAddCmd::fromMap(worker().commandsOf("OrchAddCmd").back());
    worker().reply(OrchAddResult(cmd.id, dbid));
    EXPECT_TRUE(spinUntil([&] { return run->ended(); }));
    return cmd;
  }
  // Answers the next ping of `dbid`.
  void answerPing(int64_t dbid, bool ok, std::optional<std::string> error, int count = 1) {
    // `count` is the number of pings in the whole test including this one: the second to be
    // answered needs 2. The test is for equality, so a surplus ping fails it as well.
    ASSERT_TRUE(spinUntil([&] { return worker().countOf("OrchPingCmd") == count; }));
    const auto cmd = OrchPingCmd::fromMap(worker().commandsOf("OrchPingCmd").back());
    EXPECT_EQ(cmd.orchestratorDbid, dbid);
    worker().reply(OrchPingResult(cmd.id, ok, std::move(error)));
    // A ping started by a sheet or a button gives the test no task to wait on, so its ending is
    // run by pumping events.
    pumpEvents();
  }
  std::shared_ptr<OrchestratorData> modelOrch(int64_t dbid) {
    for (const auto& o : state().connectionState.orchestrators())
      if (o->dbid == dbid) return o;
    return nullptr;
  }

  int closes = 0;
};

TEST_F(OrchestratorSheetsTest, AddSheetFillsThePortAfterTheFirstFrameAndRefusesBadPorts) {
  // Never shown, so running the clock must leave its port empty.
  OrchestratorAddSheetW hidden([] {});
  clock.runDue();
  EXPECT_EQ(hidden.form().getValue(OrchestratorAddSheetW::kPort), QString()) << "not yet drawn";

  auto s = openAdd();
  EXPECT_EQ(s->form().getValue(OrchestratorAddSheetW::kPort), QStringLiteral("9443"));
  // The switch is the flag alone: the port keeps its text both ways.
  s->setGlobalRouter(true);
  EXPECT_EQ(s->form().getValue(OrchestratorAddSheetW::kPort), QStringLiteral("9443"));
  s->setGlobalRouter(false);
  EXPECT_EQ(s->form().getValue(OrchestratorAddSheetW::kPort), QStringLiteral("9443"));

  fillValid(*s);
  // Too many digits, one above the largest port 65535, a negative number, and a letter among
  // digits.
  for (const char* port : {"123456", "65536", "-1", "94a3"}) {
    SCOPED_TRACE(port);
    s->form().setValue(OrchestratorAddSheetW::kPort, QString::fromLatin1(port));
    saveSendingNothing(*s);
  }
  EXPECT_TRUE(GlobalUIAlert::alertList.isEmpty()) << "inputs show their own messages";
  EXPECT_EQ(closes, 0);
}

TEST_F(OrchestratorSheetsTest, PemFieldsAreCheckedInOrderAndNothingIsSentOnARefusal) {
  const OstPki& p = ostPki();
  // Both marker lines are right but nothing stands between them, so the block is recognised and
  // fails for lack of data.
  const QString markers = QStringLiteral("-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----");
  // The admin certificate followed by the CA: two valid blocks in one field, refused by their
  // number.
  const QString chain = p.certPem + QStringLiteral("\n") + p.caPem;
  const QString pkcs1 = QString::fromStdString(p.admin.key.traditionalPem());
  const QString encrypted = QString::fromStdString(p.admin.key.encryptedPkcs8Pem("pw"));
  // Cuts the key's first line and puts a bare "-----BEGIN " in front of the rest, so the first
  // line of key data stands where the label belongs. The message must call the kind unknown and
  // not quote it, or key material would appear in an alert.
  const QString brokenKey =
      QStringLiteral("-----BEGIN ") + p.keyPem.mid(p.keyPem.indexOf('\n') + 1);
  struct Case {
    const char* name;
    QString ca, cert, key;
    const char* alert;
  };
  // The fields are checked as CA, certificate, key, and the first failure ends the save. The row
  // with three bad fields therefore reports the CA's alone.
  const Case cases[] = {
      {"marker lines only", markers, p.certPem, p.keyPem, "PEM block contains no base64 data"},
      {"a two-certificate chain", p.caPem, chain, p.keyPem,
       "PEM field holds 2 blocks; expected exactly one"},
      {"a PKCS#1 key", p.caPem, p.certPem, pkcs1,
       "PEM block is 'RSA PRIVATE KEY'; expected 'PRIVATE KEY'"},
      {"an encrypted PKCS#8 key", p.caPem, p.certPem, encrypted,
       "PEM block is 'ENCRYPTED PRIVATE KEY'; expected 'PRIVATE KEY'"},
      {"a certificate in the key field", p.caPem, p.certPem, p.certPem,
       "PEM block is 'CERTIFICATE'; expected 'PRIVATE KEY'"},
      {"a key in a certificate field", p.caPem, p.keyPem, p.keyPem,
       "PEM block is 'PRIVATE KEY'; expected 'CERTIFICATE'"},
      {"the CA's failure comes first", markers, chain, pkcs1, "PEM block contains no base64 data"},
      {"bad base64", QStringLiteral("MI*B0123456789"), p.certPem, p.keyPem,
       "PEM block contains invalid base64 data"},
      // The pasted key's first line, read as a label, shows nowhere.
      {"a key's first line after a broken marker", p.caPem, p.certPem, brokenKey,
       "PEM block is of an unknown kind; expected 'PRIVATE KEY'"},
  };
  auto s = openAdd();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The sheet is reused, so the last case's alert is removed and the list must then hold exactly
    // one.
    GlobalUIAlert::alertList.clear();
    fill(*s, c.ca, c.cert, c.key);
    saveSendingNothing(*s);
    EXPECT_EQ(GlobalUIAlert::alertList, QStringList{QStringLiteral("[ERR ] Invalid PEM data: ") +
                                                    QString::fromLatin1(c.alert)});
    // The form returns its text trimmed, and a PEM ends in a newline, hence trimmed() on the
    // expected side.
    EXPECT_EQ(s->form().getValue(OrchestratorAddSheetW::kKey), c.key.trimmed())
        << "the sheet is unchanged";
  }
  EXPECT_EQ(closes, 0);
}

// The record sent, the returned dbid in the model, the alert and the close; the ping after it
// is not awaited: a failure shows nothing, a success records the time it was seen.
TEST_F(OrchestratorSheetsTest, AddSendsTheRecordAndPingsOnceWithoutWaiting) {
  const OstPki& p = ostPki();
  auto s = openAdd();
  fillValid(*s);
  s->setGlobalRouter(true);
  // By the time this returns the save has ended, although the ping it set off is still unanswered.
  const OrchAddCmd cmd = saveAnswering(*s, 7);
  const OrchestratorData sent = OrchestratorData::fromMap(cmd.orchestrator);
  // -1 goes out because the worker assigns the dbid; its answer, 7, is what the model gets.
  EXPECT_EQ(sent.dbid, -1);
  EXPECT_TRUE(sent.isActive);
  EXPECT_EQ(sent.name, "Harbour");
  EXPECT_EQ(sent.host, "10.9.8.7");
  // The port was not typed: it is the default that the first frame filled in.
  EXPECT_EQ(sent.port, 9443);
  EXPECT_TRUE(sent.isGlobalRouter);
  EXPECT_EQ(sent.alias, std::nullopt);
  // The fields hold PEM text but the record carries the decoded DER bytes, compared here with the
  // originals.
  EXPECT_EQ(sent.orchCaDer, p.ca.der);
  EXPECT_EQ(sent.adminClientCertDer, p.admin.der);
  EXPECT_EQ(sent.adminClientKeyPkcs8, p.admin.key.pkcs8Der());
  // The admin certificate does have an end date, but the add sheet leaves this field empty.
  EXPECT_EQ(sent.adminCertExpiresAt, std::nullopt);
  EXPECT_EQ(sent.lastSeenAt, std::nullopt);
  EXPECT_FALSE(sent.addedAt.utc) << "local time";
  // Compared in milliseconds, the unit of the clock, while the record holds microseconds.
  EXPECT_EQ(relayQDateTime(sent.addedAt).toMSecsSinceEpoch(), clock.nowMs());
  EXPECT_EQ(sent.uuid.size(), 24u);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(GlobalUIAlert::alertList,
            QStringList{QStringLiteral("[OK  ] Orchestrator \"Harbour\" added")});
  ASSERT_TRUE(modelOrch(7));
  EXPECT_EQ(modelOrch(7)->name, "Harbour");

  s.reset();  // the page removes the sheet; the ping goes on
  answerPing(7, false, "connection refused");
  EXPECT_EQ(GlobalUIAlert::alertList.size(), 1) << "a failed ping shows nothing";
  // A failed ping must not count as having been seen.
  EXPECT_EQ(modelOrch(7)->lastSeenAt, std::nullopt);

  // Lines ending in CR LF give the same DER; this ping answers.
  auto again = openAdd();
  // Pasted text may come with Windows line endings; these must not reach the decoded bytes.
  fill(*again, ostCrlf(p.caPem), ostCrlf(p.certPem), ostCrlf(p.keyPem));
  const OrchestratorData crlf = OrchestratorData::fromMap(saveAnswering(*again, 8).orchestrator);
  EXPECT_EQ(crlf.orchCaDer, sent.orchCaDer);
  EXPECT_EQ(crlf.adminClientCertDer, sent.adminClientCertDer);
  EXPECT_EQ(crlf.adminClientKeyPkcs8, sent.adminClientKeyPkcs8);
  // Same certificates and host, yet a new uuid, so it is made for each save and not derived from
  // the input.
  EXPECT_NE(crlf.uuid, sent.uuid);
  // The second ping of this test; the one for orchestrator 7 was the first.
  answerPing(8, true, std::nullopt, 2);
  ASSERT_TRUE(modelOrch(8));
  // The clock's milliseconds times 1000 give microseconds, marked as local time.
  EXPECT_EQ(modelOrch(8)->lastSeenAt, (vessa::DateTime{clock.nowMs() * 1000, false}));
}

TEST_F(OrchestratorSheetsTest, ARefusedAddKeepsTheSheetOpenWithItsInputs) {
  auto s = openAdd();
  fillValid(*s);
  saveAnswering(*s, -1);
  EXPECT_EQ(GlobalUIAlert::alertList,
            QStringList{QStringLiteral("[ERR ] Failed to save orchestrator")});
  EXPECT_EQ(closes, 0);
  EXPECT_FALSE(s->isSaving());
  // The pasted certificates survive the refusal, so the user can try again without pasting them
  // anew.
  EXPECT_EQ(s->form().getValue(OrchestratorAddSheetW::kCa), ostPki().caPem.trimmed());
  EXPECT_TRUE(state().connectionState.orchestrators().empty());
  pumpEvents();
  // There is no stored record to ping after a refusal, even once the remaining events have run.
  EXPECT_EQ(worker().countOf("OrchPingCmd"), 0);
}

TEST_F(OrchestratorSheetsTest, EditChangesOnlyNameAndActiveFlag) {
  const OrchestratorData original = ostRecord(4, "Old name");
  state().connectionState.addOrchestrator(original);
  OrchestratorEditSheetW s(original, [this] { ++closes; });
  s.show();
  // Field 0 is the name.
  EXPECT_EQ(s.form().getValue(0), QString()) << "filled after the first frame";
  clock.runDue();
  EXPECT_EQ(s.form().getValue(0), QStringLiteral("Old name"));
  s.form().setValue(0, QStringLiteral("  New name "));
  s.setActive(false);

  // Refused first: the sheet stays open and the model keeps the old record.
  auto refused = startTask(s.save());
  ASSERT_TRUE(spinUntil([&] { return worker().countOf("OrchUpdateCmd") == 1; }));
  EXPECT_TRUE(s.isSaving());
  worker().reply(OrchUpdateResult(OrchUpdateCmd::fromMap(lastCommand("OrchUpdateCmd")).id, false));
  ASSERT_TRUE(spinUntil([&] { return refused->ended(); }));
  EXPECT_EQ(GlobalUIAlert::alertList,
            QStringList{QStringLiteral("[ERR ] Failed to update orchestrator")});
  EXPECT_EQ(closes, 0);
  EXPECT_FALSE(s.isSaving());
  // The model changes after the worker agrees, not before, so a refusal needs nothing rolled back.
  EXPECT_EQ(modelOrch(4)->name, "Old name");

  GlobalUIAlert::alertList.clear();
  // Saves again without touching the fields: the name and the flag set before the refusal must
  // still be there.
  auto saving = startTask(s.save());
  ASSERT_TRUE(spinUntil([&] { return worker().countOf("OrchUpdateCmd") == 2; }));
  const auto cmd = OrchUpdateCmd::fromMap(lastCommand("OrchUpdateCmd"));
  // Takes the original record as a map and changes two keys. Comparing whole maps also catches a
  // field the sheet lost or altered, such as the certificates or the times.
  vessa::Map expected = original.toMap();
  expected[vessa::Value("name")] = std::string("New name");
  expected[vessa::Value("isActive")] = false;
  EXPECT_EQ(cmd.orchestrator, expected) << "every other field as it was";
  worker().reply(OrchUpdateResult(cmd.id, true));
  ASSERT_TRUE(spinUntil([&] { return saving->ended(); }));
  EXPECT_EQ(GlobalUIAlert::alertList, QStringList{QStringLiteral("[OK  ] Orchestrator updated")});
  EXPECT_EQ(closes, 1);
  // The model now holds the very record that was sent.
  EXPECT_EQ(modelOrch(4)->toMap(), expected);
}

TEST_F(OrchestratorSheetsTest, ATwoCharacterNameIsRefusedInBothSheets) {
  auto add = openAdd();
  fillValid(*add);
  // Five characters as typed but two once trimmed, so the length must be checked after trimming.
  add->form().setValue(OrchestratorAddSheetW::kName, QStringLiteral(" ab  "));
  saveSendingNothing(*add);
  OrchestratorEditSheetW edit(ostRecord(4, "Old name"), [this] { ++closes; });
  edit.show();
  clock.runDue();
  edit.form().setValue(0, QStringLiteral(" ab "));
  auto run = startTask(edit.save());
  ASSERT_TRUE(spinUntil([&] { return run->ended(); }));
  pumpEvents();
  EXPECT_EQ(worker().countOf("OrchUpdateCmd"), 0);
  // One counter serves both sheets here, so 0 means that neither closed.
  EXPECT_EQ(closes, 0);
}

TEST_F(OrchestratorSheetsTest, DetailsRowsAndDates) {
  // formatDate() shows local time, so the zone is fixed to make the expected hour the same on
  // every machine.
  vornel_test::TimeZoneGuard zone("Europe/Berlin");
  using Icon = OrchestratorDetailsContent::Icon;
  using Row = OrchestratorDetailsContent::Row;
  OrchestratorData o = ostRecord(4, "Harbour");
  // 2026-03-05T07:08Z is 08:08 in Berlin; the month is English whatever the locale.
  o.lastSeenAt = vessa::DateTime{
      QDateTime(QDate(2026, 3, 5), QTime(7, 8), QTimeZone::utc()).toMSecsSinceEpoch() * 1000, true};
  // The default locale belongs to the whole program, so it is kept here and put back right after
  // the check.
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::German));
  EXPECT_EQ(OrchestratorDetailsContent::formatDate(o.lastSeenAt),
            QStringLiteral("Mar 5, 2026 08:08"));
  QLocale::setDefault(before);
  EXPECT_EQ(OrchestratorDetailsContent::formatDate(std::nullopt), QStringLiteral("Unknown"));

  EXPECT_EQ(OrchestratorDetailsContent::rows(o),
            (std::vector<Row>{
                {Icon::server, "Endpoint", "10.1.2.3:7443"},
                {Icon::globe, "Type", "Global Router (gorch)"},
                {Icon::clock, "Last seen", "Mar 5, 2026 08:08"},
                {Icon::addCircle, "Added", OrchestratorDetailsContent::formatDate(o.addedAt)},
                {Icon::label, "Alias", "gw-alias"},
                {Icon::checkCircle, "Status", "Active"}}));
  o.isGlobalRouter = false;
  // An empty alias is treated like none: its row disappears, leaving five rows where there were
  // six.
  o.alias = "";
  o.lastSeenAt.reset();
  o.isActive = false;
  EXPECT_EQ(OrchestratorDetailsContent::rows(o),
            (std::vector<Row>{
                {Icon::server, "Endpoint", "10.1.2.3:7443"},
                {Icon::hub, "Type", "Local Orchestrator"},
                {Icon::clock, "Last seen", "Unknown"},
                {Icon::addCircle, "Added", OrchestratorDetailsContent::formatDate(o.addedAt)},
                {Icon::cancel, "Status", "Disabled"}}));
}

TEST_F(OrchestratorSheetsTest, DetailsCertificateStates) {
  using State = OrchestratorDetailsContent::CertState;
  struct Case {
    const char* name;
    std::optional<qint64> offsetSeconds;
    State state;
    QString suffix;
  };
  // The values sit on both sides of the 30-day limit. 29 days 23 hours is 719 hours, still
  // "expiring soon", while 720 hours exactly is normal again, so the limit itself is not included.
  // One second in the past is already expired.
  const Case cases[] = {
      {"no expiry", std::nullopt, State::normal, ""},
      {"one second ago", -1, State::expired, " — EXPIRED, re-import required"},
      {"29 days 23 hours ahead", (29 * 24 + 23) * 3600LL, State::expiringSoon, " — expiring soon"},
      {"exactly 30 days ahead", 30 * 24 * 3600LL, State::normal, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrchestratorData o = ostRecord(4, "Harbour");
    o.adminCertExpiresAt.reset();
    // The offset is in seconds, the clock in milliseconds and the record in microseconds, hence
    // the two factors of 1000.
    if (c.offsetSeconds)
      o.adminCertExpiresAt =
          vessa::DateTime{(clock.nowMs() + *c.offsetSeconds * 1000) * 1000, true};
    OrchestratorDetailsContent view(o, &clock);
    EXPECT_EQ(view.certState(), c.state);
    EXPECT_EQ(view.certLine(), QStringLiteral("Expires: ") +
                                   OrchestratorDetailsContent::formatDate(o.adminCertExpiresAt) +
                                   c.suffix);
  }
}

TEST_F(OrchestratorSheetsTest, DetailsPingsOnceAtATimeAndKeepsItsRecord) {
  const OrchestratorData o = ostRecord(4, "Harbour");
  state().connectionState.addOrchestrator(o);
  OrchestratorDetailsContent view(o, &clock);
  // Three attempts before an answer is given: two clicks and a direct call. The first sends a
  // command, and the others must end without sending or queueing one.
  view.pingButton()->click();
  view.pingButton()->click();
  startDetached(view.ping(), {});
  // A failure without an error text makes the view put "no response" in its place.
  answerPing(4, false, std::nullopt);
  EXPECT_EQ(worker().countOf("OrchPingCmd"), 1) << "two quick taps, one ping";
  EXPECT_EQ(GlobalUIAlert::alertList,
            QStringList{QStringLiteral("[ERR ] Harbour unreachable: no response")});
  // The flag is down again, so the clicks that follow can each start a ping.
  EXPECT_FALSE(view.isPinging());

  GlobalUIAlert::alertList.clear();
  view.pingButton()->click();
  answerPing(4, false, "Orchestrator not found", 2);
  EXPECT_EQ(GlobalUIAlert::alertList,
            QStringList{QStringLiteral("[ERR ] Harbour unreachable: Orchestrator not found")});

  GlobalUIAlert::alertList.clear();
  view.pingButton()->click();
  answerPing(4, true, std::nullopt, 3);
  EXPECT_EQ(GlobalUIAlert::alertList, QStringList{QStringLiteral("[OK  ] Harbour is reachable")});
  // The model's record takes the new time, whereas the view goes on showing the one it was built
  // with.
  EXPECT_EQ(modelOrch(4)->lastSeenAt, (vessa::DateTime{clock.nowMs() * 1000, false}));
  EXPECT_EQ(view.orchestrator().lastSeenAt, o.lastSeenAt) << "the view keeps its record";
}

// A view closed with its ping in flight changes nothing when the answer comes.
TEST_F(OrchestratorSheetsTest, DetailsClosedDuringAPingShowNothing) {
  state().connectionState.addOrchestrator(ostRecord(4, "Harbour"));
  auto view = std::make_unique<OrchestratorDetailsContent>(ostRecord(4, "Harbour"), &clock);
  view->pingButton()->click();
  ASSERT_TRUE(spinUntil([&] { return worker().countOf("OrchPingCmd") == 1; }));
  // Destroyed while its ping waits for the worker, so the rest of the ping must not touch the view
  // or its button.
  view.reset();
  // A success is answered on purpose: with the view still open it would have shown "Harbour is
  // reachable".
  answerPing(4, true, std::nullopt);
  EXPECT_TRUE(GlobalUIAlert::alertList.isEmpty());
}

}  // namespace
