// A new user's first minutes, as two people meet the assembled app: the real `vornel` program
// twice (each with its own home, configuration and data folders), each with its real background
// worker, and the real test relays on the first-run seed's ports, wired as scripts/run --two
// wires them. Both windows are driven through their real widgets over the program's tour
// control channel, and every step checks what each window shows. Any crash or sanitizer report
// of either program fails the tour at the step where it happened.
//
// VORNEL_TOUR_SHOTS=<folder> writes both windows as PNG after every step (scripts/screens
// --tour). Every wait ends as soon as its condition holds; the limits only guard a hang.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <cstdio>

#include "tests/tour/tour_app.h"

namespace {

using tour::TourApp;

// Runs a part of a step that stops at its first failed check; the tour stops with it.
#define TOUR_PART(call)                                                     \
  do {                                                                      \
    const int mark = partCount();                                           \
    call;                                                                   \
    ASSERT_FALSE(fatalSince(mark)) << "the tour cannot go on from here";    \
  } while (0)

constexpr int kLong = 120000;  // a relay round trip under the sanitizers, with room
constexpr int kShort = 30000;

QJsonArray cmd(std::initializer_list<QString> parts) {
  QJsonArray out;
  for (const QString& p : parts) out << p;
  return out;
}

class AppTour : public ::testing::Test {
 protected:
  AppTour()
      : relays_(QStringLiteral(VORNEL_TOUR_RELAY_SERVER), QStringLiteral(VORNEL_TOUR_SEED_RELAYS),
                dir_.path()),
        a_(QStringLiteral("alice"), QStringLiteral(VORNEL_TOUR_VORNEL), dir_.filePath("alice")),
        b_(QStringLiteral("bruno"), QStringLiteral(VORNEL_TOUR_VORNEL), dir_.filePath("bruno")) {
    shots_ = qEnvironmentVariable("VORNEL_TOUR_SHOTS");
    if (!shots_.isEmpty()) QDir().mkpath(shots_);
    clock_.start();
  }
  ~AppTour() override {
    if (HasFailure()) {
      dir_.setAutoRemove(false);
      std::printf("tour: the programs' logs are kept in %s\n", qPrintable(dir_.path()));
    }
  }

  // A new step: named in every failure after it, photographed when asked.
  void step(const char* name) {
    step_ = QString::fromLatin1(name);
    ++stepNo_;
    std::printf("tour step %02d %s (%.1f s)\n", stepNo_, name, clock_.elapsed() / 1000.0);
    std::fflush(stdout);
  }
  void shoot(TourApp& app, const char* what) {
    if (shots_.isEmpty() || !app.running()) return;
    // Lets a page's fade end before the photo.
    QThread::msleep(300);
    const QString file = QDir(shots_).filePath(
        QStringLiteral("tour-%1-%2-%3.png").arg(stepNo_, 2, 10, QLatin1Char('0')).arg(app.name(),
                                                                                    QLatin1String(what)));
    app.ask(cmd({QStringLiteral("shot"), file}));
    std::printf("  %s\n", qPrintable(file));
  }

  ::testing::AssertionResult fail(TourApp& app, const QString& what) {
    // Without a folder for photos, a failure is still photographed beside the kept logs.
    if (shots_.isEmpty()) {
      shots_ = dir_.path();
      shoot(a_, "failed");
      shoot(b_, "failed");
      shots_.clear();
    } else {
      shoot(app, "failed");
    }
    return ::testing::AssertionFailure()
           << "step " << stepNo_ << " (" << step_.toStdString() << "), " << app.name().toStdString()
           << ": " << what.toStdString() << "; alice: " << a_.faults().toStdString()
           << " bruno: " << b_.faults().toStdString();
  }

  // The failures recorded so far, and whether one since `mark` ended a part of a step.
  static int partCount() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
  }
  static bool fatalSince(int mark) {
    const ::testing::TestResult* r = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = mark; i < r->total_part_count(); ++i)
      if (r->GetTestPartResult(i).fatally_failed()) return true;
    return false;
  }

  // Both programs still run, with no sanitizer report.
  ::testing::AssertionResult alive() {
    for (TourApp* app : {&a_, &b_})
      if (!app->running() || !app->faults().isEmpty())
        return fail(*app, QStringLiteral("the program ended or reported a fault"));
    return ::testing::AssertionSuccess();
  }

  // Waits until `sel` is shown.
  // Whether a press could reach `sel` now (no waiting).
  static bool present(TourApp& app, const QString& sel) {
    return app.ask(cmd({QStringLiteral("find"), sel}))["ok"].toBool();
  }
  ::testing::AssertionResult sees(TourApp& app, const QString& sel, int limitMs = kShort) {
    if (tour::waitUntil([&] { return present(app, sel) ||
                                     !app.running(); },
                        limitMs) &&
        app.running())
      return ::testing::AssertionSuccess();
    return fail(app, QStringLiteral("does not show ") + sel + QStringLiteral("; shows: ") +
                         texts(app).join(QStringLiteral(" | ")));
  }
  ::testing::AssertionResult gone(TourApp& app, const QString& sel, int limitMs = kShort) {
    if (tour::waitUntil(
            [&] { return !present(app, sel); }, limitMs) &&
        app.running())
      return ::testing::AssertionSuccess();
    return fail(app, QStringLiteral("still shows ") + sel);
  }
  // Waits until `sel` can be pressed, then presses it.
  ::testing::AssertionResult click(TourApp& app, const QString& sel, int limitMs = kShort) {
    QJsonObject r;
    tour::waitUntil(
        [&] {
          r = app.ask(cmd({QStringLiteral("click"), sel}));
          return r["ok"].toBool() || !app.running();
        },
        limitMs);
    if (r["ok"].toBool()) return ::testing::AssertionSuccess();
    return fail(app, QStringLiteral("cannot press ") + sel + QStringLiteral(" (") +
                         r["error"].toString() + QStringLiteral("); shows: ") +
                         texts(app).join(QStringLiteral(" | ")));
  }
  // Types into `sel` once it can be pressed; `before` runs ahead of each try.
  ::testing::AssertionResult type(TourApp& app, const QString& sel, const QString& text,
                                  const std::function<void()>& before = {}) {
    QJsonObject r;
    tour::waitUntil(
        [&] {
          if (before) before();
          r = app.ask(cmd({QStringLiteral("type"), sel, text}));
          return r["ok"].toBool() || !app.running();
        },
        kShort);
    if (r["ok"].toBool()) return ::testing::AssertionSuccess();
    return fail(app, QStringLiteral("cannot type into ") + sel + QStringLiteral(" (") +
                         r["error"].toString() + QStringLiteral("); shows: ") +
                         texts(app).join(QStringLiteral(" | ")));
  }
  ::testing::AssertionResult key(TourApp& app, const QString& sel, const QString& keys) {
    if (app.ask(cmd({QStringLiteral("key"), sel, keys}))["ok"].toBool())
      return ::testing::AssertionSuccess();
    return fail(app, QStringLiteral("cannot send ") + keys + QStringLiteral(" to ") + sel);
  }

  QStringList texts(TourApp& app) {
    QStringList out;
    for (const auto& t : app.ask(cmd({QStringLiteral("texts")}))["texts"].toArray())
      out << t.toString();
    return out;
  }
  ::testing::AssertionResult showsText(TourApp& app, const QString& text, int limitMs = kShort) {
    if (tour::waitUntil([&] { return texts(app).contains(text) || !app.running(); }, limitMs) &&
        app.running())
      return ::testing::AssertionSuccess();
    return fail(app, QStringLiteral("does not show the text \"") + text +
                         QStringLiteral("\"; shows: ") + texts(app).join(QStringLiteral(" | ")));
  }

  QJsonArray rows(TourApp& app) { return app.ask(cmd({QStringLiteral("rows")}))["rows"].toArray(); }
  // Waits for a message row with `text` (and, when given, that sender name shown above it,
  // that part inside it); a row of one's own must not stay pending or failed.
  ::testing::AssertionResult showsRow(TourApp& app, const QString& text, int limitMs = kLong,
                                      const QString& part = {}) {
    const auto found = [&] {
      for (const auto& v : rows(app)) {
        const QJsonObject r = v.toObject();
        if (r["text"].toString() != text) continue;
        if (!part.isEmpty() && !r["parts"].toArray().contains(part)) continue;
        if (r["mark"].toString().isEmpty()) return true;
      }
      return false;
    };
    if (tour::waitUntil([&] { return found() || !app.running(); }, limitMs) && app.running())
      return ::testing::AssertionSuccess();
    QStringList shown;
    for (const auto& v : rows(app))
      shown << QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
    return fail(app, QStringLiteral("shows no settled row \"") + text + QStringLiteral("\" ") +
                         part + QStringLiteral("; rows: ") + shown.join(QStringLiteral(" ")));
  }
  // No page that stands in for a real one.
  ::testing::AssertionResult noStandIn(TourApp& app) {
    for (const auto& c : app.ask(cmd({QStringLiteral("classes")}))["classes"].toArray())
      if (c.toString().contains(QLatin1String("StandIn")))
        return fail(app, QStringLiteral("shows a stand-in: ") + c.toString());
    return ::testing::AssertionSuccess();
  }

  // Every chat column shows another chat space.
  ::testing::AssertionResult distinctColumns(TourApp& app) {
    QStringList names;
    for (const auto& w : app.ask(cmd({QStringLiteral("find"), QStringLiteral("ChatWidget")}))["widgets"].toArray())
      names << w.toObject()["text"].toString();
    if (names.removeDuplicates() == 0) return ::testing::AssertionSuccess();
    return fail(app, QStringLiteral("a chat space fills two columns: ") + names.join(QStringLiteral(", ")));
  }

  // The introduction, page by page to the decision, then "Begin Chatting".
  void introduction(TourApp& app) {
    ASSERT_TRUE(sees(app, QStringLiteral("IntroWizardDialog"), kLong));
    shoot(app, "introduction");
    for (int page = 0; page < 10; ++page) {
      if (present(app, QStringLiteral("IntroBeginChatting")))
        break;
      ASSERT_TRUE(click(app, QStringLiteral(":Next")));
    }
    shoot(app, "decision");
    ASSERT_TRUE(click(app, QStringLiteral("IntroBeginChatting")));
    ASSERT_TRUE(gone(app, QStringLiteral("IntroWizardDialog")));
    // A first start shows what is new.
    ASSERT_TRUE(click(app, QStringLiteral("ChangeLogGotIt")));
    ASSERT_TRUE(gone(app, QStringLiteral("ChangeLogGotIt")));
    shoot(app, "first-page");
    // Widened to chat in columns.
    ASSERT_TRUE(app.ask(cmd({QStringLiteral("resize"), QStringLiteral("1100"), QStringLiteral("800")}))["ok"].toBool());
    ASSERT_TRUE(sees(app, QStringLiteral("ChatResponsivePage")));
    ASSERT_TRUE(noStandIn(app));
  }

  // Opens the chat column's menu and picks `item`.
  void columnMenu(TourApp& app, const QString& item) {
    ASSERT_TRUE(click(app, kColumn + QStringLiteral(">header-more")));
    ASSERT_TRUE(click(app, QStringLiteral("StyledPopupMenuContent>:") + item));
  }

  // Types `text` into the chat column's composer and sends it. The blank composer folds whenever
  // its field loses the focus, also right after it was opened: whoever finds it folded opens it
  // again.
  void send(TourApp& app, const QString& text) {
    const QString keyboard = kColumn + QStringLiteral(">composer-keyboard");
    ASSERT_TRUE(type(app, kColumn + QStringLiteral(">composer-field"), text, [&] {
      if (present(app, keyboard)) app.ask(cmd({QStringLiteral("click"), keyboard}));
    }));
    ASSERT_TRUE(click(app, kColumn + QStringLiteral(">composer-send")));
  }

  // Sets the alias in the chat column's alias card.
  void alias(TourApp& app, const QString& name) {
    ASSERT_TRUE(sees(app, kColumn + QStringLiteral(">alias-field"), kLong));
    if (present(app, kColumn + QStringLiteral(">alias-option-input")))
      ASSERT_TRUE(click(app, kColumn + QStringLiteral(">alias-option-input")));
    ASSERT_TRUE(type(app, kColumn + QStringLiteral(">alias-field"), name));
    shoot(app, "alias");
    ASSERT_TRUE(click(app, kColumn + QStringLiteral(">alias-save")));
    ASSERT_TRUE(gone(app, kColumn + QStringLiteral(">alias-field")));
  }

  // Picks `path` in the file dialog that `button` of the attachment picker opens, and sends.
  void attach(TourApp& app, const QString& button, const QString& path, const char* shot) {
    // The blank composer folds (and shows its attach button) when the focus leaves it: into
    // the field, then a press on a message.
    const auto shown = [&](const char* name) {
      return present(app, kColumn + QStringLiteral(">") + QLatin1String(name));
    };
    ASSERT_TRUE(tour::waitUntil([&] { return shown("attach-or-down") || shown("composer-field"); }, kShort));
    if (!shown("attach-or-down")) {
      ASSERT_TRUE(click(app, kColumn + QStringLiteral(">composer-field")));
      ASSERT_TRUE(app.ask(cmd({QStringLiteral("rowclick"), kHelloA, QStringLiteral("bubble")}))["ok"].toBool());
    }
    ASSERT_TRUE(click(app, kColumn + QStringLiteral(">attach-or-down")));
    ASSERT_TRUE(sees(app, QStringLiteral("attachment-picker")));
    ASSERT_TRUE(click(app, QStringLiteral("attachment-picker>") + button));
    ASSERT_TRUE(type(app, QStringLiteral("fileNameEdit"), path));
    ASSERT_TRUE(key(app, QStringLiteral("fileNameEdit"), QStringLiteral("Return")));
    ASSERT_TRUE(gone(app, QStringLiteral("fileNameEdit")));
    ASSERT_TRUE(sees(app, QStringLiteral("attachment-picker>picker-tile")));
    shoot(app, shot);
    ASSERT_TRUE(click(app, QStringLiteral("attachment-picker>picker-send")));
    ASSERT_TRUE(gone(app, QStringLiteral("attachment-picker"), kLong));
  }

  // A row of the column that holds `part` (an object name) showing `text` among its texts.
  ::testing::AssertionResult showsPart(TourApp& app, const QString& part, const QString& text,
                                       int limitMs = kLong) {
    const auto found = [&] {
      for (const auto& v : rows(app)) {
        const QJsonObject r = v.toObject();
        if (r["parts"].toArray().contains(part) &&
            (text.isEmpty() || r["texts"].toArray().contains(text)))
          return true;
      }
      return false;
    };
    if (tour::waitUntil([&] { return found() || !app.running(); }, limitMs) && app.running())
      return ::testing::AssertionSuccess();
    QStringList shown;
    for (const auto& v : rows(app))
      shown << QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
    return fail(app, QStringLiteral("shows no row with ") + part + QStringLiteral(" \"") + text +
                         QStringLiteral("\"; rows: ") + shown.join(QStringLiteral(" ")));
  }

  // The steps.
  void createChatSpace() {
    ASSERT_TRUE(click(a_, QStringLiteral("AddChatSpaceButton")));
    ASSERT_TRUE(sees(a_, QStringLiteral("ChannelCreationWizardDialog")));
    shoot(a_, "wizard-open");
    ASSERT_TRUE(click(a_, QStringLiteral("WizardNewChatSpace")));
    ASSERT_TRUE(click(a_, QStringLiteral("TemplateButton")));
    for (int i = 0; i < 6 && !present(a_, QStringLiteral("WizardName")); ++i)
      ASSERT_TRUE(click(a_, QStringLiteral("ChannelCreationWizardDialog>:Next")));
    ASSERT_TRUE(type(a_, QStringLiteral("WizardName"), kChat));
    for (int i = 0; i < 6; ++i) {
      if (present(a_, QStringLiteral("ChannelCreationWizardDialog>:Finish")))
        break;
      ASSERT_TRUE(click(a_, QStringLiteral("ChannelCreationWizardDialog>:Next")));
    }
    shoot(a_, "wizard-review");
    ASSERT_TRUE(click(a_, QStringLiteral("ChannelCreationWizardDialog>:Finish")));
    ASSERT_TRUE(gone(a_, QStringLiteral("ChannelCreationWizardDialog"), kLong));
    ASSERT_TRUE(sees(a_, kColumn, kLong));
  }

  void share(QString& copied) {
    columnMenu(a_, QStringLiteral("Share"));
    ASSERT_TRUE(sees(a_, QStringLiteral("ChannelShareW")));
    shoot(a_, "share-sheet");
    ASSERT_TRUE(click(a_, QStringLiteral("ChannelShareW>:Share")));
    ASSERT_TRUE(gone(a_, QStringLiteral("ChannelShareW"), kLong));
    ASSERT_TRUE(tour::waitUntil(
        [&] {
          copied = a_.ask(cmd({QStringLiteral("clipboard")}))["text"].toString();
          return !copied.isEmpty();
        },
        kShort))
        << "nothing was copied";
    std::printf("  copied: %s\n", qPrintable(copied));
  }

  void join(const QString& copied) {
    ASSERT_TRUE(click(b_, QStringLiteral("AddChatSpaceButton")));
    ASSERT_TRUE(sees(b_, QStringLiteral("WizardInviteCode")));
    ASSERT_TRUE(b_.ask(cmd({QStringLiteral("setclipboard"), copied}))["ok"].toBool());
    ASSERT_TRUE(click(b_, QStringLiteral("WizardInviteCode")));
    ASSERT_TRUE(key(b_, QStringLiteral("WizardInviteCode"), QStringLiteral("Ctrl+V")));
    shoot(b_, "invite-code");
    ASSERT_TRUE(click(b_, QStringLiteral("WizardAddChatSpace")));
    ASSERT_TRUE(sees(b_, QStringLiteral("invite-join"), kLong));
    shoot(b_, "invite-confirmation");
    ASSERT_TRUE(click(b_, QStringLiteral("invite-join")));
    ASSERT_TRUE(gone(b_, QStringLiteral("InviteConfirmationPage"), kLong));
    ASSERT_TRUE(sees(b_, kColumn, kLong));
  }

  // From a narrow window's chat page back to the list, where the chat space opens on a page.
  ::testing::AssertionResult openFromList(TourApp& app) {
    for (auto check : {std::function([&] { return sees(app, QStringLiteral("ChatPage")); }),
                       std::function([&] { return noStandIn(app); }),
                       std::function([&] { return click(app, QStringLiteral("AppBarBack")); }),
                       std::function([&] { return click(app, QStringLiteral(":") + kChat); }),
                       std::function([&] { return sees(app, QStringLiteral("ChatPage>") + kColumn); })})
      if (::testing::AssertionResult r = check(); !r) return r;
    return ::testing::AssertionSuccess();
  }

  void narrowThenWide() {
    ASSERT_TRUE(a_.ask(cmd({QStringLiteral("resize"), QStringLiteral("420"), QStringLiteral("800")}))["ok"].toBool());
    ASSERT_TRUE(openFromList(a_));
    ASSERT_TRUE(showsRow(a_, kHelloA, kShort));
    ASSERT_TRUE(showsRow(a_, kHelloB, kShort));
    shoot(a_, "narrow-chat-page");
    ASSERT_TRUE(click(a_, QStringLiteral("AppBarBack")));
    ASSERT_TRUE(sees(a_, QStringLiteral(":") + kChat));
    shoot(a_, "narrow-list");
    ASSERT_TRUE(a_.ask(cmd({QStringLiteral("resize"), QStringLiteral("1100"), QStringLiteral("800")}))["ok"].toBool());
    ASSERT_TRUE(sees(a_, QStringLiteral("ChatResponsivePage")));
    ASSERT_TRUE(sees(a_, kColumn));
    ASSERT_TRUE(noStandIn(a_));
    EXPECT_TRUE(distinctColumns(a_));
    shoot(a_, "wide-again");
  }

  // Presses the first of `sels` that is shown.
  ::testing::AssertionResult clickFirstShown(TourApp& app, std::initializer_list<QString> sels) {
    for (const QString& sel : sels)
      if (present(app, sel)) return click(app, sel);
    return fail(app, QStringLiteral("shows none of ") + QStringList(sels).join(QStringLiteral(", ")));
  }

  void relayPageAndGrowingSheet() {
    ASSERT_TRUE(b_.ask(cmd({QStringLiteral("resize"), QStringLiteral("500"), QStringLiteral("800")}))["ok"].toBool());
    ASSERT_TRUE(sees(b_, QStringLiteral("ChatPage")));
    ASSERT_TRUE(noStandIn(b_));
    ASSERT_TRUE(click(b_, QStringLiteral("AppBarBack")));
    // The relay page from the list, and the pool's details.
    ASSERT_TRUE(click(b_, QStringLiteral("RelaySyncSpinnerW")));
    if (present(b_, QStringLiteral("ViewRelaysButton")))
      ASSERT_TRUE(click(b_, QStringLiteral("ViewRelaysButton")));
    ASSERT_TRUE(sees(b_, QStringLiteral("RelayListPage")));
    ASSERT_TRUE(click(b_, QStringLiteral("RelayTab_POOLS")));
    shoot(b_, "relay-page-pools");
    ASSERT_TRUE(click(b_, QStringLiteral("RelayPoolMenuButton")));
    ASSERT_TRUE(click(b_, QStringLiteral("StyledPopupMenuContent>:View")));
    ASSERT_TRUE(showsText(b_, QStringLiteral("Relay Mode")));
    ASSERT_TRUE(showsText(b_, QStringLiteral("127.0.0.1:19760")));
    shoot(b_, "pool-details");
    ASSERT_TRUE(clickFirstShown(b_, {QStringLiteral("pool-popup-close"), QStringLiteral("RelayPanelClose")}));
    ASSERT_TRUE(clickFirstShown(b_, {QStringLiteral("RelayListPage>AppBarBack"), QStringLiteral("RelayListClose"),
                                     QStringLiteral("RelayListPage>:Back")}));
    // The chat space's sheet that grows: "Delete All Messages" opens its confirmation, whose
    // buttons must be reachable.
    ASSERT_TRUE(click(b_, QStringLiteral(":") + kChat));
    ASSERT_TRUE(sees(b_, QStringLiteral("ChatPage>") + kColumn));
    columnMenu(b_, QStringLiteral("Messages"));
    ASSERT_TRUE(click(b_, QStringLiteral("messages-delete-all")));
    ASSERT_TRUE(sees(b_, QStringLiteral("delete-confirm")));
    shoot(b_, "messages-sheet-grown");
    // Once the confirmation has opened (a person waits for it), both its buttons can be pressed.
    for (const char* control : {"delete-confirm-button", "delete-cancel"}) {
      QJsonObject w;
      const bool reached = tour::waitUntil(
          [&] {
            w = b_.ask(cmd({QStringLiteral("find"), QLatin1String(control)}))["widgets"].toArray().at(0).toObject();
            return w["clickable"].toBool();
          },
          kShort);
      EXPECT_TRUE(reached) << control << " cannot be reached at 500x800: "
                           << QJsonDocument(w).toJson().toStdString();
    }
    ASSERT_TRUE(click(b_, QStringLiteral("delete-cancel")));
    ASSERT_TRUE(gone(b_, QStringLiteral("delete-cancel")));
    ASSERT_TRUE(click(b_, QStringLiteral("MessagesSheetW>:Cancel")));
    ASSERT_TRUE(gone(b_, QStringLiteral("MessagesSheetW")));
  }

  static inline const QString kChat = QStringLiteral("Climbing");
  static inline const QString kColumn = QStringLiteral("ChatWidget:Climbing");
  static inline const QString kHelloA = QStringLiteral("hello from Alice");
  static inline const QString kHelloB = QStringLiteral("hi Alice, Bruno here");
  QTemporaryDir dir_;
  tour::SeedRelays relays_;
  TourApp a_, b_;
  QString shots_, step_;
  int stepNo_ = 0;
  QElapsedTimer clock_;
};

TEST_F(AppTour, TwoNewUsersChatAcrossARestart) {
  ASSERT_TRUE(dir_.isValid());
  ASSERT_TRUE(relays_.read()) << "no seed relays in " << VORNEL_TOUR_SEED_RELAYS;
  const QStringList taken = relays_.taken();
  ASSERT_TRUE(taken.isEmpty()) << "the seed relays' ports are taken: "
                               << taken.join(QStringLiteral(", ")).toStdString();
  // A 64x48 picture and a small file to send.
  const QString picture = dir_.filePath(QStringLiteral("wide.png"));
  QImage image(64, 48, QImage::Format_RGB32);
  image.fill(QColor(30, 120, 200));
  ASSERT_TRUE(image.save(picture));
  const QString file = dir_.filePath(QStringLiteral("notes.txt"));
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("packing list: rope, chalk, shoes\n");
  }

  step("start");
  ASSERT_TRUE(relays_.start(1));
  ASSERT_TRUE(a_.start()) << a_.faults().toStdString();
  ASSERT_TRUE(b_.start()) << b_.faults().toStdString();

  step("introduction");
  TOUR_PART(introduction(a_));
  TOUR_PART(introduction(b_));
  ASSERT_TRUE(alive());
  shoot(a_, "columns");
  shoot(b_, "columns");

  step("wizard creates a chat space");
  TOUR_PART(createChatSpace());
  ASSERT_TRUE(alive());
  shoot(a_, "created");

  step("alias");
  TOUR_PART(alias(a_, QStringLiteral("Alice")));

  step("share sheet");
  QString copied;
  TOUR_PART(share(copied));
  ASSERT_TRUE(alive());

  step("second user joins by the pasted invite");
  TOUR_PART(join(copied));
  TOUR_PART(alias(b_, QStringLiteral("Bruno")));
  ASSERT_TRUE(alive());
  shoot(b_, "joined");

  step("texts both ways");
  TOUR_PART(send(a_, kHelloA));
  ASSERT_TRUE(showsRow(b_, kHelloA));
  TOUR_PART(send(b_, kHelloB));
  ASSERT_TRUE(showsRow(a_, kHelloB));
  ASSERT_TRUE(showsRow(a_, kHelloA));
  ASSERT_TRUE(showsRow(b_, kHelloB));
  shoot(a_, "texts");
  shoot(b_, "texts");

  step("reaction");
  ASSERT_TRUE(b_.ask(cmd({QStringLiteral("rowclick"), kHelloA, QStringLiteral("bar")}))["ok"].toBool());
  ASSERT_TRUE(click(b_, QStringLiteral("quick-emoji")));
  ASSERT_TRUE(showsRow(a_, kHelloA, kLong, QStringLiteral("reactions-strip")));
  ASSERT_TRUE(showsRow(b_, kHelloA, kLong, QStringLiteral("reactions-strip")));
  shoot(a_, "reaction");

  step("picture and file");
  TOUR_PART(attach(a_, QStringLiteral("add-images"), picture, "picture-picked"));
  TOUR_PART(attach(a_, QStringLiteral("add-files"), file, "file-picked"));
  ASSERT_TRUE(showsPart(b_, QStringLiteral("attachment-tile"), {}));
  ASSERT_TRUE(showsPart(b_, QStringLiteral("attachment-file-row"), QStringLiteral("notes.txt")));
  ASSERT_TRUE(alive());
  shoot(a_, "attachments");
  shoot(b_, "attachments");

  // These two steps go on to the restart when they fail: what follows does not rest on them.
  step("narrow then wide");
  narrowThenWide();
  ASSERT_TRUE(alive());

  step("relay page and a growing sheet at 500x800");
  relayPageAndGrowingSheet();
  ASSERT_TRUE(alive());
  for (TourApp* app : {&a_, &b_}) {
    app->ask(cmd({QStringLiteral("key"), QStringLiteral("Navigator"), QStringLiteral("Escape")}));
    app->ask(cmd({QStringLiteral("resize"), QStringLiteral("1100"), QStringLiteral("800")}));
  }

  step("both apps closed, relays restarted empty");
  ASSERT_TRUE(a_.closeAndWait()) << a_.faults().toStdString();
  ASSERT_TRUE(b_.closeAndWait()) << b_.faults().toStdString();
  EXPECT_TRUE(a_.faults().isEmpty()) << a_.faults().toStdString();
  EXPECT_TRUE(b_.faults().isEmpty()) << b_.faults().toStdString();
  relays_.stop();
  ASSERT_TRUE(relays_.start(2));
  ASSERT_TRUE(a_.start()) << a_.faults().toStdString();
  ASSERT_TRUE(b_.start()) << b_.faults().toStdString();

  step("everything still shown");
  for (TourApp* app : {&a_, &b_}) {
    ASSERT_TRUE(sees(*app, QStringLiteral("AddChatSpaceButton"), kLong));
    // A wide window brings its columns back by itself: only a window that shows none opens
    // the chat space from its list (a press while the columns are still being laid out would
    // land on whatever lies there then).
    const bool column = tour::waitUntil(
        [&] { return present(*app, kColumn); }, 5000);
    if (!column) ASSERT_TRUE(click(*app, QStringLiteral(":") + kChat));
    ASSERT_TRUE(showsRow(*app, kHelloA));
    ASSERT_TRUE(showsRow(*app, kHelloB));
    ASSERT_TRUE(showsRow(*app, kHelloA, kLong, QStringLiteral("reactions-strip")));
    // Nothing shown twice in the column, and no chat space in two columns.
    for (const QString& text : {kHelloA, kHelloB}) {
      int shown = 0;
      for (const auto& v : app->ask(cmd({QStringLiteral("rows"), kColumn}))["rows"].toArray())
        shown += v.toObject()["text"].toString() == text;
      EXPECT_EQ(shown, 1) << text.toStdString() << " in " << app->name().toStdString();
    }
    EXPECT_TRUE(distinctColumns(*app));
    ASSERT_TRUE(showsPart(*app, QStringLiteral("attachment-tile"), {}));
    ASSERT_TRUE(showsPart(*app, QStringLiteral("attachment-file-row"), QStringLiteral("notes.txt")));
    ASSERT_TRUE(noStandIn(*app));
  }
  shoot(a_, "restarted");
  shoot(b_, "restarted");

  step("a message each way after the restart");
  TOUR_PART(send(b_, QStringLiteral("still there, Alice?")));
  ASSERT_TRUE(showsRow(a_, QStringLiteral("still there, Alice?")));
  TOUR_PART(send(a_, QStringLiteral("yes, Bruno")));
  ASSERT_TRUE(showsRow(b_, QStringLiteral("yes, Bruno")));
  shoot(a_, "after-restart");
  shoot(b_, "after-restart");

  step("both apps closed");
  ASSERT_TRUE(a_.closeAndWait()) << a_.faults().toStdString();
  ASSERT_TRUE(b_.closeAndWait()) << b_.faults().toStdString();
  EXPECT_TRUE(a_.faults().isEmpty()) << a_.faults().toStdString();
  EXPECT_TRUE(b_.faults().isEmpty()) << b_.faults().toStdString();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
