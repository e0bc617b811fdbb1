// The relay import: where the real readers' failures land, the second stage of a decrypted
// package that matches a relay of the app, the summary card and pool list, and the saving
// steps over the fake background port (add alone or into a pool and connect; update by relay
// id or by host and port with the kept fields, the ORed flags, a provisioned relay's
// orchestrator link and priority; "Cancel"; a refused update).
#include <gtest/gtest.h>

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>

#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/relay_import_sheet_w.h"
#include "core/bloc/relay_state_ui.h"
#include "core/data/records/relay_pool_data.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/share/relay_pkg_errors.h"
#include "tests/app/bloc/app_state_fixture.h"
#include "tests/app/dialogs/pkg_import_support.h"
#include "tests/app/widgetz/relay_test_support.h"

using vornel_test::PisOutcome;
using vornel_test::pumpEvents;
using vornel_test::spinUntil;
using vornel_test::startTask;

namespace {

// Expected both for a wrong password and for a package cut short by one byte. Either one fails the
// authenticated decryption in the same way, so the sheet has a single text for both.
const QString kRisPasswordText =
    QStringLiteral("Incorrect share password or corrupted relay package");

// Runs the sheet against the fixture's model and a fake worker whose sent requests are recorded.
// The tests play the worker themselves through `drive`, so a request that nobody answers leaves
// the import waiting.
class RelayImportTest : public vornel_test::AppStateFixture {
 public:
  // The question hook is a static member, so the replacement set here applies to each sheet the
  // tests create, and no real dialog opens.
  RelayImportTest() {
    runInit(vornel_test::astSnapshot(vornel_test::astSettingsMap(0, false)));
    RelayImportSheetW::askUpdate = [this](QWidget*) -> QCoro::Task<bool> {
      // Counted before the answer is given, so a declined question counts as one ask too.
      ++asked;
      co_return agree;
    };
  }
  // The lambda captures this fixture. Left in the static hook, it would point at a destroyed
  // object once the test is over.
  ~RelayImportTest() override { RelayImportSheetW::askUpdate = nullptr; }

  ConnectionStateUI& model() { return state().connectionState; }
  // Relay 5 (relay id "rid-5", connected), relay 6 (no relay id, in pool 11 "Beta"), pool 10
  // ("Alpha", empty).
  void seed() {
    // Tests call this once per table row, so the model is emptied first. Otherwise relay 40 or a
    // pool membership from one row would still be there in the next.
    model().reset();
    // Beta goes in before Alpha on purpose: when the pool list later shows Alpha first, that order
    // cannot come from insertion.
    model().addRelayPool(vornel_test::rtsPool(11, "Beta", {}));
    model().addRelayPool(vornel_test::rtsPool(10, "Alpha", {}));
    RelayData five = vornel_test::rtsRelay(5, "r5")->relayData->copyWith();
    five.relayId = "rid-5";
    model().addRelayOnly(five);
    // Set so that an update has a state to change: the saving test expects this relay to be
    // disconnected afterwards.
    model().getRelayById(5)->connState = RelayConnectionStatus::connected;
    model().addRelayToPools(vornel_test::rtsRelay(6, "r6")->relayData->copyWith(), {11});
  }
  // Builds a package's relay as it looks before storing, with -1 as its database id. Name, timeout
  // 60 and user "fresh-user" differ from what the update test expects of the stored relay, so a
  // value taken from the wrong side shows up.
  static RelayData imported(std::optional<std::string> relayId, std::string host, int64_t port) {
    RelayData r(-1, "pkg name", std::move(host), port, "", 60, "fresh-user");
    r.relayId = std::move(relayId);
    return r;
  }

  // The worker's replies. `added` is the database id returned for both kinds of add, with -1
  // meaning refusal; the other two are success flags. The default 40 is an id `seed` does not use,
  // so "connect 40" proves that the id was taken from the reply.
  struct Answers {
    int64_t added = 40;
    bool update = true;
    bool attach = true;
  };
  // Answers the relay requests as they come until `run` ends; what was asked, in order.
  template <typename Run>
  std::vector<std::string> drive(const Run& run, size_t from, Answers a) {
    std::vector<std::string> out;
    // `from` has to be read before the task starts, because a task can send its first request
    // before `startTask` returns. Read later, it would skip that request.
    size_t next = from;
    for (;;) {
      // Once the run has ended this wait passes at once, and the loop goes on until the requests
      // still unread are used up.
      spinUntil([&] { return run->ended() || worker().sent.size() > next; });
      pumpEvents();
      // Also leaves the loop if the wait returns with neither a request nor an end, so callers
      // check `run->ended()` for themselves.
      if (worker().sent.size() == next) break;
      // Taken as a copy, because answering one request can make the sheet send the next and grow
      // `sent` while this one is still in use.
      const vessa::Map m = worker().sent[next++];
      const std::string name = m.find(vessa::Value(IsoCmd::kClassKey))->asText();
      const int64_t id = commandId(m);
      // Each reply repeats the id of its request. A command of a class not named in this chain is
      // passed over, neither recorded nor answered.
      if (name == "AddRelayOnlyCmd") {
        out.push_back("add");
        worker().reply(AddRelayOnlyResult(id, a.added));
      } else if (name == "AddRelayAddPoolsCmd") {
        // Records the first pool id, which is enough for a sheet where one pool can be chosen.
        const auto cmd = AddRelayAddPoolsCmd::fromMap(m);
        out.push_back("add to pools " + std::to_string(cmd.poolDbids.at(0)));
        worker().reply(AddRelayAddPoolsResult(id, a.added));
      } else if (name == "UpdateRelayCmd") {
        // The request carries the whole relay record, so keeping it lets a test check the fields
        // sent to the worker apart from those in the model.
        updated = std::make_shared<RelayData>(RelayData::fromMap(UpdateRelayCmd::fromMap(m).relay));
        out.push_back("update " + std::to_string(updated->dbid));
        worker().reply(UpdateRelayResult(id, a.update));
      } else if (name == "AddRelayToPoolCmd") {
        const auto cmd = AddRelayToPoolCmd::fromMap(m);
        out.push_back("attach " + std::to_string(cmd.relayDbid) + " to " +
                      std::to_string(cmd.poolDbid));
        worker().reply(AddRelayToPoolResult(id, a.attach));
      } else if (name == "ConnectRelayCmd") {
        out.push_back("connect " + std::to_string(ConnectRelayCmd::fromMap(m).relayDbid));
        // Connecting is accepted in all cases; what the tests check is whether it was asked for,
        // for which relay, and after which other steps.
        worker().reply(ConnectRelayResult(id, true));
      }
    }
    return out;
  }

  int asked = 0;
  // Read when the question is asked, so a test can change it between cases without setting the
  // hook again.
  bool agree = true;
  // Null until an update request is answered, then kept across cases. A test that needs proof of a
  // new request resets it first.
  std::shared_ptr<RelayData> updated;
};

// Each row confirms one import over a newly seeded model, then compares the requests, the number
// of questions and the resulting model with the row.
TEST_F(RelayImportTest, SavingAddsOrUpdatesOverTheWorker) {
  struct Case {
    const char* name;
    RelayData relay;
    std::optional<int64_t> pool;
    bool agree;
    Answers answers;
    // Compared whole and in order, so an extra request fails the row as well. An empty list means
    // that nothing reached the worker.
    std::vector<std::string> requests;
    // Zero for a new relay and one for a match. The checks below also use it to tell an add from
    // an update.
    int asks;
    bool saved;
  };
  const Case cases[] = {
      {"new relay alone: stored, not connected",
       imported("new-1", "10.1.1.1", 7000),
       {},
       true,
       {},
       {"add"},
       0,
       true},
      {"new relay into a pool: stored there, then connected",
       imported("new-1", "10.1.1.1", 7000),
       10,
       true,
       {},
       {"add to pools 10", "connect 40"},
       0,
       true},
      {"the worker refuses the add",
       imported(std::nullopt, "10.1.1.1", 7000),
       {},
       true,
       {.added = -1},
       {"add"},
       0,
       false},
      {"same relay id, another host",
       imported("rid-5", "10.9.9.9", 9443),
       {},
       true,
       {},
       {"update 5"},
       1,
       true},
      {"no relay id in the package: host and port",
       imported(std::nullopt, "127.0.0.1", 19766),
       {},
       true,
       {},
       {"update 6"},
       1,
       true},
      {"no relay id on the relay: host and port",
       imported("other", "127.0.0.1", 19766),
       {},
       true,
       {},
       {"update 6"},
       1,
       true},
      {"\"Cancel\" at the question",
       imported("rid-5", "10.9.9.9", 9443),
       {},
       false,
       {},
       {},
       1,
       false},
      {"the worker refuses the update",
       imported("rid-5", "10.9.9.9", 9443),
       {},
       true,
       {.update = false},
       {"update 5"},
       1,
       false},
      {"update into a pool it lacks: attached, connected",
       imported("rid-5", "10.9.9.9", 9443),
       10,
       true,
       {},
       {"update 5", "attach 5 to 10", "connect 5"},
       1,
       true},
      {"update into a pool it is in: connected only",
       imported(std::nullopt, "127.0.0.1", 19766),
       11,
       true,
       {},
       {"update 6", "connect 6"},
       1,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seed();
    // The alert list is shared by all sheets, and the checks below compare it whole, so alerts
    // from the previous row have to go.
    GlobalUIAlert::alertList.clear();
    asked = 0;
    agree = c.agree;
    RelayImportSheetW sheet([] {});
    // The spaces around the alias are there to be trimmed: a new relay must be stored with "my
    // alias".
    sheet.aliasController()->setText(QStringLiteral("  my alias "));
    if (c.pool) sheet.selectPool(model().getRelayPool(*c.pool));
    const size_t from = worker().sent.size();
    auto run = startTask(sheet.confirmImport(sheet.sheet(), c.relay, QStringLiteral("Chosen")));
    EXPECT_EQ(drive(run, from, c.answers), c.requests);
    ASSERT_TRUE(run->ended());
    EXPECT_EQ(asked, c.asks);
    if (!c.saved) {
      // A declined question and a refusal by the worker end alike, with this exception and no
      // alert raised by the saving step itself.
      EXPECT_EQ(run->error(), "PngImportValidationException");
      EXPECT_TRUE(GlobalUIAlert::alertList.isEmpty());
      continue;
    }
    EXPECT_EQ(run->error(), "");
    EXPECT_EQ(GlobalUIAlert::alertList,
              QStringList{QStringLiteral("[OK  ] Relay imported: Chosen")});
    // An added relay gets the id from the worker's reply, 40; an updated one keeps the id it
    // already had, 5 or 6.
    const int64_t dbid = c.asks ? updated->dbid : 40;
    const auto relay = model().getRelayById(dbid);
    ASSERT_TRUE(relay);
    EXPECT_EQ(relay->relayData->host, c.relay.host);
    // The name passed to `confirmImport` wins over the package's "pkg name".
    EXPECT_EQ(relay->relayData->name, "Chosen");
    if (!c.asks) EXPECT_EQ(relay->relayData->alias, "my alias");
    // Relay 5 began as connected, so this proves that the update resets the state. It holds for
    // rows with a connect request too: the accepted request alone does not mark the relay as
    // connected.
    if (c.asks) EXPECT_EQ(relay->connState, RelayConnectionStatus::disconnected);
    if (c.pool) {
      // The model's pool must list the relay as well, whether it was added there, attached after
      // the update or already a member.
      const auto& members = model().getRelayPool(*c.pool)->relayPoolData->relayDbIdList;
      EXPECT_NE(std::find(members.begin(), members.end(), dbid), members.end());
    }
  }
}

// The two sides get different values for nearly all the fields checked, so each expectation shows
// which side the stored value came from.
TEST_F(RelayImportTest, AnUpdateKeepsTheRelaysOwnValuesAndTakesThePackages) {
  seed();
  // A provisioned relay: linked to its orchestrator, with a priority; notifications enabled.
  RelayData five = *model().getRelayById(5)->relayData;
  five.alias = "Kept Alias";
  five.timeout = 90;
  five.isActive = false;
  five.lastConnected = vessa::DateTime{1'700'000'000'000'000, true};
  // The flags are crossed. The relay has enabled without supported, the package supported without
  // enabled. Taking both flags from one side would leave one of them false; combining them with OR
  // gives true for both.
  five.notifyEnabled = true;
  five.notifySupported = false;
  five.orch = RelayOrchData(3, "orch-relay-9", "small");
  five.priorityId = 7;
  // Puts the prepared copy into the model, since that is where the sheet finds the relay it will
  // update.
  model().getRelayById(5)->relayData = std::make_shared<RelayData>(five);

  // At the relay's own address (a move elsewhere leaves the token behind, see below).
  RelayData pkg = imported("rid-5", "127.0.0.1", 19765);
  // The four byte fields hold different contents, so mixing up two of them on the way to the
  // worker would fail a check below.
  pkg.tlsMode = "ca";
  pkg.caCertDer = vessa::Bytes{1, 2};
  pkg.serverCertDer = vessa::Bytes{3};
  pkg.adminClientCertDer = vessa::Bytes{4};
  pkg.adminClientKeyPkcs8 = vessa::Bytes{5};
  pkg.notifySupported = true;
  pkg.notifyEnabled = false;
  RelayImportSheetW sheet([] {});
  sheet.aliasController()->setText(QStringLiteral("typed alias"));
  const size_t from = worker().sent.size();
  auto run = startTask(sheet.confirmImport(sheet.sheet(), pkg, QStringLiteral("Confirmed")));
  // With no pool chosen, an update is a single request: no attach and no connect.
  ASSERT_EQ(drive(run, from, {}), std::vector<std::string>{"update 5"});
  ASSERT_TRUE(updated);
  const RelayData& u = *updated;
  // Kept from the relay in the app (the typed alias is not used for an update).
  EXPECT_EQ(u.alias, "Kept Alias");
  // The stored token survives here because host and port are unchanged; a move to another address
  // drops it.
  EXPECT_EQ(u.authToken, "token");
  EXPECT_EQ(u.timeout, 90);
  EXPECT_EQ(u.userCUID, "user-r5");
  EXPECT_FALSE(u.isActive);
  EXPECT_EQ(u.lastConnected, five.lastConnected);
  ASSERT_TRUE(u.orch);
  EXPECT_EQ(u.orch->orchRelayId, "orch-relay-9");
  EXPECT_EQ(u.orch->orchestratorDbid, 3);
  EXPECT_EQ(u.priorityId, 7);
  // From the package and the user.
  EXPECT_EQ(u.name, "Confirmed");
  EXPECT_EQ(u.tlsMode, "ca");
  EXPECT_EQ(u.caCertDer, (vessa::Bytes{1, 2}));
  EXPECT_EQ(u.serverCertDer, (vessa::Bytes{3}));
  EXPECT_EQ(u.adminClientCertDer, (vessa::Bytes{4}));
  EXPECT_EQ(u.adminClientKeyPkcs8, (vessa::Bytes{5}));
  // Either side's flag stays set.
  EXPECT_TRUE(u.notifyEnabled);
  EXPECT_TRUE(u.notifySupported);
  // The model holds the stored record.
  EXPECT_EQ(model().getRelayById(5)->relayData->priorityId, 7);
}

// A package is outside input: one that matches a relay by its relay id but names another host
// or port moves the relay there with the package's credentials only. The token issued for the
// old address is never sent to the new one, and the note names both addresses.
TEST_F(RelayImportTest, AnUpdateToAnotherAddressLeavesTheTokenBehind) {
  struct Case {
    const char* what;
    std::string host;
    int64_t port;
    std::string packageToken;
    std::string storedToken;
  };
  // The stored token stays when host and port both match. If either differs, the package's token
  // is taken, even an empty one: port 9443 instead of 19765 is enough to lose "token".
  const Case cases[] = {
      {"the same address", "127.0.0.1", 19765, "", "token"},
      {"another host", "10.9.9.9", 19765, "", ""},
      {"another port", "127.0.0.1", 9443, "", ""},
      {"another host with a token of its own", "10.9.9.9", 19765, "pkg-token", "pkg-token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seed();
    RelayData pkg = imported("rid-5", c.host, c.port);
    pkg.authToken = c.packageToken;
    // A copy, because the import below replaces the model's record and the comparison needs the
    // old address.
    const RelayData existing = *model().getRelayById(5)->relayData;
    const QString note = relayImportUpdateInfoText(pkg, existing);
    // Worked out from the data, not from the row's label: false for the first row, true for the
    // other three.
    const bool moved = c.host != existing.host || c.port != existing.port;
    if (moved) {
      EXPECT_TRUE(note.contains(QStringLiteral("127.0.0.1:19765"))) << note.toStdString();
      EXPECT_TRUE(note.contains(QString::fromStdString(c.host) + QStringLiteral(":") +
                                QString::number(c.port)))
          << note.toStdString();
      EXPECT_FALSE(note.contains(QStringLiteral("same host and port")));
    } else {
      EXPECT_EQ(note, QStringLiteral("Update relay (already exists). This import matches an "
                                     "existing relay with the same host and port."));
    }
    RelayImportSheetW sheet([] {});
    sheet.aliasController()->setText(QStringLiteral("typed alias"));
    // Without this, an update left over from the previous row would satisfy the assertion that one
    // was sent.
    updated.reset();
    const size_t from = worker().sent.size();
    auto run = startTask(sheet.confirmImport(sheet.sheet(), pkg, QStringLiteral("Moved")));
    ASSERT_EQ(drive(run, from, {}), std::vector<std::string>{"update 5"});
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->host, c.host);
    EXPECT_EQ(updated->port, c.port);
    EXPECT_EQ(updated->authToken, c.storedToken);
    // The model is checked besides the request, so an old token cannot live on in memory after the
    // worker was given the new record.
    EXPECT_EQ(model().getRelayById(5)->relayData->authToken, c.storedToken);
  }
}

// Tries one value past each bound. " ab " has four characters but two once trimmed, so the length
// is measured after trimming; the other alias is 129 characters long.
TEST_F(RelayImportTest, AliasMustBe3To128Characters) {
  seed();
  for (const QString& alias : {QStringLiteral(" ab "), QString(129, QLatin1Char('a'))}) {
    RelayImportSheetW sheet([] {});
    sheet.aliasController()->setText(alias);
    const size_t from = worker().sent.size();
    auto run = startTask(
        sheet.confirmImport(sheet.sheet(), imported("n", "10.1.1.1", 1), QStringLiteral("Name")));
    // The refusal comes before any request, so the run ends by itself and `drive` returns nothing.
    EXPECT_TRUE(drive(run, from, {}).empty());
    EXPECT_EQ(run->error(), "PngImportValidationException");
    EXPECT_EQ(sheet.aliasError(), QStringLiteral("Relay alias must be 3–128 characters"));
    sheet.aliasController()->setText(QStringLiteral("fixed"));
    // Changing the text clears the error at once, without another attempt to confirm.
    EXPECT_FALSE(sheet.aliasError());
  }
}

TEST_F(RelayImportTest, RealReadersFailuresLandWhereTheyBelong) {
  const QByteArray good = vornel_test::pisSealed(vornel_test::pisRelayPkg(), "share-pw");
  // Sealed with the right password further down, so decryption succeeds and the failure comes from
  // reading the port afterwards.
  auto badPort = vornel_test::pisRelayPkg();
  badPort.set_port("port");
  const QString chunkText = QStringLiteral(
      "PNG does not contain the relay package chunk. Use the original exported PNG from Files.");
  struct Case {
    const char* name;
    std::optional<QByteArray> png;   // chosen as a file
    std::optional<QByteArray> blob;  // else held as a redeemed package
    QString password;
    // Three texts in order: the password error, the file error and the alert. Each row fills one
    // and leaves the others empty, which shows that a failure appears in one place.
    PisOutcome outcome;
  };
  // The same 43 bytes appear twice. Inside a PNG they count as a file without a package and give
  // the file error; held as a redeemed package there is no file to blame, so they end in an alert.
  const Case cases[] = {
      {"a PNG without the chunk",
       vornel_test::pisBytes(pkg_builder::png({pkg_builder::ihdr()})),
       {},
       "share-pw",
       {"", chunkText, ""}},
      {"a chunk too short to hold a package",
       vornel_test::pisPng(QByteArray(43, 'x')),
       {},
       "share-pw",
       {"", chunkText, ""}},
      {"a wrong password", vornel_test::pisPng(good), {}, "other-pw", {kRisPasswordText, "", ""}},
      {"a changed package", {}, good.left(good.size() - 1), "share-pw", {kRisPasswordText, "", ""}},
      {"too small",
       {},
       QByteArray(43, 'x'),
       "share-pw",
       {"", "", QStringLiteral("[ERR ] Import failed: Encrypted relay package is too small")}},
      {"an invalid port",
       vornel_test::pisPng(vornel_test::pisSealed(badPort, "share-pw")),
       {},
       "share-pw",
       {"", "", QStringLiteral("[ERR ] Import failed: Invalid relay port: port")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RelayImportSheetW sheet([] {}, c.blob, c.blob.has_value());
    EXPECT_EQ(vornel_test::pisDecrypt(*sheet.sheet(), c.password, c.png), c.outcome);
    // A failed decryption must leave the sheet in its first stage, where the user can try another
    // password or file.
    EXPECT_FALSE(sheet.sheet()->isPreviewLocked());
  }
  // The readers' length checks leave no blob without its tag; its text is mapped all the same.
  const RelayPkgFormatError noTag("Encrypted relay package is missing the GCM tag");
  // No value from these two mappers means that the error belongs to neither field, which leaves
  // the general text for the alert.
  EXPECT_FALSE(RelayImportSheetW::relayImportPasswordErrorText(noTag));
  EXPECT_FALSE(RelayImportSheetW::relayImportFileErrorText(noTag));
  EXPECT_EQ(RelayImportSheetW::relayImportErrorText(noTag),
            QStringLiteral("Import failed: Encrypted relay package is missing the GCM tag"));
}

TEST_F(RelayImportTest, AMatchingPackageOffersTheUpdateWithItsSummary) {
  seed();
  auto pkg = vornel_test::pisRelayPkg();
  pkg.set_admin_client_certificate("ACLI");
  pkg.set_admin_client_key("AKEY");
  RelayImportSheetW sheet([] {}, vornel_test::pisSealed(pkg, "share-pw"), true);
  // The password is typed with spaces around it while the package was sealed without them, so the
  // sheet has to trim it.
  EXPECT_EQ(vornel_test::pisDecrypt(*sheet.sheet(), QStringLiteral(" share-pw ")), PisOutcome{});
  ASSERT_TRUE(sheet.sheet()->isPreviewLocked());
  // Compares pointers: the sheet refers to the model's own relay state, not to a copy.
  EXPECT_EQ(sheet.existingRelay(), model().getRelayById(5));
  EXPECT_EQ(sheet.aliasController()->text(), QStringLiteral("Pkg Alias"));
  EXPECT_EQ(sheet.sheet()->nameController()->text(), QStringLiteral("Pkg Alias"));
  EXPECT_TRUE(vornel_test::pisShown<QWidget>(&sheet, QStringLiteral("RelayImportUpdateInfo")));
  auto* primary =
      vornel_test::pisShown<QAbstractButton>(&sheet, QStringLiteral("PngImportPrimary"));
  ASSERT_TRUE(primary);
  EXPECT_EQ(primary->text(), QStringLiteral("Update Relay"));
  // Pools by name.
  auto* pools = vornel_test::pisShown<QComboBox>(&sheet, QStringLiteral("RelayImportPool"));
  ASSERT_TRUE(pools);
  EXPECT_EQ(pools->placeholderText(), QStringLiteral("Select Relay Pool (optional)"));
  ASSERT_EQ(pools->count(), 2);
  EXPECT_EQ(pools->itemText(0), QStringLiteral("Alpha"));
  // No pool is chosen in advance, so the placeholder shows and an import without a pool stays the
  // default.
  EXPECT_EQ(pools->currentIndex(), -1);
}

TEST_F(RelayImportTest, SummaryRowsAndThePoolListFollowTheirData) {
  // Turns a card into "name=value" strings and deletes it, so a card must not be used again after
  // it is passed in.
  const auto rows = [](QWidget* card) {
    QStringList out;
    for (auto* row : card->findChildren<QWidget*>()) {
      if (!row->objectName().startsWith(QLatin1String("SummaryRow_"))) continue;
      // "SummaryRow_" is 11 characters long, so cutting those leaves the row's name, such as
      // "Address".
      out << row->objectName().mid(11) + QStringLiteral("=") +
                 row->findChild<QLabel*>(QStringLiteral("SummaryValue"))->text();
    }
    delete card;
    return out;
  };
  RelayData plain(-1, "n", "10.0.0.2", 5000, "", 60, "u");
  EXPECT_EQ(
      rows(relayImportSummaryCard(plain)),
      (QStringList{"Address=10.0.0.2:5000", "TLS Mode=insecure", "Notifications=Unsupported"}));
  RelayData full = plain;
  full.tlsMode = "ca";
  full.notifySupported = true;
  full.relayId = "rid";
  full.adminClientCertDer = vessa::Bytes{1};
  // The rows are address, TLS mode, notifications and relay id. The admin row needs both the
  // certificate and its key, so it appears once the key is set below.
  EXPECT_EQ(rows(relayImportSummaryCard(full)).size(), 4);  // a certificate without its key
  full.adminClientKeyPkcs8 = vessa::Bytes{2};
  EXPECT_EQ(rows(relayImportSummaryCard(full)),
            (QStringList{"Address=10.0.0.2:5000", "TLS Mode=ca", "Notifications=Supported",
                         "Relay ID=rid", "Admin=true"}));

  // No pools in the app: no pool list.
  model().reset();
  RelayImportSheetW sheet([] {}, vornel_test::pisSealed(vornel_test::pisRelayPkg(), "pw"), true);
  EXPECT_EQ(vornel_test::pisDecrypt(*sheet.sheet(), QStringLiteral("pw")), PisOutcome{});
  EXPECT_FALSE(vornel_test::pisShown<QComboBox>(&sheet, QStringLiteral("RelayImportPool")));
  EXPECT_FALSE(sheet.existingRelay());
  // With the model emptied nothing can match, so the button offers an add where the seeded model
  // led to "Update Relay".
  EXPECT_EQ(
      vornel_test::pisShown<QAbstractButton>(&sheet, QStringLiteral("PngImportPrimary"))->text(),
      QStringLiteral("Add Relay"));
}

}  // namespace
