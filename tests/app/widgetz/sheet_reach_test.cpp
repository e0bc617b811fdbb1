// Every sheet and popup of the relay page, the chat column's slot and the settings page in a
// 500 x 800 window over the fake background port: each is opened, its content grown the way a
// person grows it (a picked file, error texts, an opened confirmation, more relays), and then
// every button and input of it must lie inside what the window shows (scrolling its own areas as
// a person would) and the ones a person needs next must be enabled. The reactors list and the pool
// details of the relay page, opened the way their pages open them, must show their content.
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTextEdit>
#include <functional>

#include "app/dialogs/messages_sheet_w.h"
#include "app/pagez/app_routes.h"
#include "app/widgetz/navigator.h"
#include "app/widgetz/styled_popup_menu.h"
#include "app/theme/theme_factory.h"
#include "app/dialogs/png_import_sheet_w.h"
#include "app/dialogs/relay_add_w.h"
#include "app/dialogs/relay_import_sheet_w.h"
#include "app/dialogs/relay_pool_edit_w.h"
#include "app/pagez/relay_list_page.h"
#include "app/pagez/settings_page.h"
#include "app/ui_utilz/platform_services.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/modal_host.h"
#include "app/widgetz/overlay_slot.h"
#include "core/async/detached.h"
#include "tests/app/ui_utilz/fake_platform_services.h"
#include "tests/app/widgetz/column_on_port_fixture.h"
#include "tests/app/widgetz/relay_test_support.h"
#include "tests/app/widgetz/shown_pixels.h"

using vornel_test::pumpEvents;

namespace {

constexpr int kWidth = 500;
constexpr int kHeight = 800;

bool isControl(QWidget* w) {
  if (qobject_cast<QComboBox*>(w->parentWidget())) return false;  // a combo box's own parts
  return qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
         qobject_cast<QComboBox*>(w) || qobject_cast<QTextEdit*>(w) ||
         qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w);
}

QString describe(QWidget* w) {
  QString text;
  if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
  if (auto* e = qobject_cast<QLineEdit*>(w)) text = e->placeholderText();
  return QStringLiteral("%1 '%2' \"%3\"")
      .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(), text);
}

// The nearest of `w` and its ancestors that paints through a graphics effect: on a real screen
// the slot's opacity effect left its popups an empty, dark card with the page showing through.
QWidget* paintedThroughEffect(QWidget* w) {
  for (; w; w = w->parentWidget())
    if (w->graphicsEffect()) return w;
  return nullptr;
}

// The part of `w` the window shows after every scroll area around it scrolled to it.
QRect shownPart(QWidget* window, QWidget* w) {
  // As a person scrolls: the whole control into view (a scroll area's own "ensure visible"
  // looks only at a text field's cursor).
  for (QWidget* a = w->parentWidget(); a && a != window; a = a->parentWidget()) {
    auto* area = qobject_cast<QScrollArea*>(a);
    if (!area || !area->widget()) continue;
    const QRect r(w->mapTo(area->widget(), QPoint(0, 0)), w->size());
    QScrollBar* bar = area->verticalScrollBar();
    const int seen = area->viewport()->height();
    if (r.bottom() + 1 > bar->value() + seen) bar->setValue(r.bottom() + 1 - seen);
    if (r.top() < bar->value()) bar->setValue(r.top());
  }
  pumpEvents();
  const QRect own(w->mapTo(window, QPoint(0, 0)), w->size());
  QRect shown = own & window->rect();
  for (QWidget* a = w->parentWidget(); a && a != window; a = a->parentWidget())
    shown &= QRect(a->mapTo(window, QPoint(0, 0)), a->size());
  return shown;
}

// Every control under `root` that is not hidden: described when a person cannot reach it.
QStringList unreachable(QWidget* window, QWidget* root) {
  QStringList out;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (!isControl(w) || !w->isVisibleTo(window)) continue;
    const QRect shown = shownPart(window, w);  // scrolls first: then its place counts
    const QRect own(w->mapTo(window, QPoint(0, 0)), w->size());
    const int needed = std::min(16, w->sizeHint().height());
    // A pixel or two of a frame may lie under an edge; the control itself must not.
    if (own.width() > 0 && own.height() >= needed && shown.contains(own.adjusted(2, 2, -2, -2)))
      continue;
    // Name the view that cuts it off.
    QString cutBy = QStringLiteral("the window");
    for (QWidget* a = w->parentWidget(); a && a != window; a = a->parentWidget()) {
      const QRect r(a->mapTo(window, QPoint(0, 0)), a->size());
      if (!r.contains(QRect(w->mapTo(window, QPoint(0, 0)), w->size()))) {
        cutBy = describe(a) + QStringLiteral(" at %1,%2 %3x%4 in ")
                                  .arg(r.x())
                                  .arg(r.y())
                                  .arg(r.width())
                                  .arg(r.height()) +
                (a->parentWidget() ? describe(a->parentWidget()->parentWidget()
                                                  ? a->parentWidget()->parentWidget()
                                                  : a->parentWidget())
                                   : QString());
        break;
      }
    }
    const QRect now(w->mapTo(window, QPoint(0, 0)), w->size());
    out << describe(w) +
               QStringLiteral(" at %1,%2 %3x%4, cut by ")
                   .arg(now.x())
                   .arg(now.y())
                   .arg(now.width())
                   .arg(now.height()) +
               cutBy;
  }
  return out;
}

// The visible button under `root` whose text is `text`, or none.
QAbstractButton* buttonText(QWidget* root, const QString& text) {
  for (auto* b : root->findChildren<QAbstractButton*>())
    if (b->text() == text && b->isVisible()) return b;
  return nullptr;
}

void expectEnabled(QWidget* root, const QStringList& texts, const std::string& where) {
  for (const QString& text : texts) {
    QAbstractButton* b = buttonText(root, text);
    ASSERT_TRUE(b) << where << ": no button \"" << text.toStdString() << "\"";
    EXPECT_TRUE(b->isEnabled()) << where << ": \"" << text.toStdString() << "\" is disabled";
  }
}

// A small valid PNG (one pixel): the import sheets accept it as a file before decrypting.
QByteArray onePixelPng() {
  return QByteArray::fromBase64(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5E"
      "rkJggg==");
}

class SheetReachTest : public vornel_test::ColumnOnPortTest {
 public:
  SheetReachTest() {
    PlatformServices::instance().filePicker = picker;
    window->resize(kWidth, kHeight);
    // The look in force as the application sets it: font, palette and style sheet.
    ThemeFactory::apply(ThemeFactory::getTheme(ThemeOptions::vornel, false));
  }
  ~SheetReachTest() override {
    ThemeFactory::apply(before_);
    relayPage.reset();
    settingsPage.reset();
    pumpEvents();
    PlatformServices::instance().filePicker = nullptr;
  }

  // A chat space (admin, notifications, sharing) on a pool of three relays; eight relays in all
  // and an orchestrator, so that every section of the relay sheets has something to show.
  void seed() {
    auto channel = vornel_test::astChannel(1, "c1");
    channel->isAdmin = true;
    channel->notifyAllowed = true;
    channel->shareEnabled = true;
    channel->relayPoolID = 10;
    start({channel});
    window->resize(kWidth, kHeight);
    column->setGeometry(0, 0, kWidth, kHeight);
    auto& model = state().connectionState;
    model.addRelayPool(vornel_test::rtsPool(10, "Main pool", {}));
    model.addRelayPool(vornel_test::rtsPool(11, "Spare pool", {}));
    for (int64_t i = 1; i <= 8; ++i) {
      auto relay = vornel_test::rtsRelay(i, "relay-" + std::to_string(i),
                                         RelayConnectionStatus::connected);
      if (i <= 3)
        model.addRelayToPools(relay->relayData->copyWith(), {10});
      else
        model.addRelayToPools(relay->relayData->copyWith(), {});
    }
    model.addOrchestrator(*vornel_test::rtsOrch(3, "Harbour", std::nullopt));
    channel_ = model.getChannelByDbid(1);
    channel_->relayPoolUI = model.relayPoolsAB().front();
    pumpEvents();
  }

  RelayListPage& openRelayPage() {
    column->hide();
    relayPage = std::make_unique<RelayListPage>(false, std::function<void()>(), &clock,
                                                window.get());
    relayPage->setGeometry(0, 0, kWidth, kHeight);
    relayPage->show();
    relayPage->initState();
    relayPage->didChangeDependencies();
    pumpEvents();
    return *relayPage;
  }

  void checkReach(QWidget* root, const std::string& where) {
    ASSERT_TRUE(root) << where << ": nothing shown";
    pumpEvents();
    const QStringList bad = unreachable(window.get(), root);
    EXPECT_TRUE(bad.isEmpty()) << where << ": out of reach:\n  "
                               << bad.join(QStringLiteral("\n  ")).toStdString();
  }

  std::shared_ptr<vornel_test::FakeFilePicker> picker =
      std::make_shared<vornel_test::FakeFilePicker>();
  std::unique_ptr<RelayListPage> relayPage;
  std::unique_ptr<SettingsPage> settingsPage;
  std::shared_ptr<ChannelStateUI> channel_;
  Theme before_ = ThemeFactory::current();
};

// What a person does to a sheet after it opened; the texts of the buttons needed next.
struct Growth {
  std::function<void(SheetReachTest&, QWidget* content)> grow;
  QStringList enabled;
};

struct RelayCase {
  RelayOverlayType type;
  const char* name;
  Growth growth;
};

void pressText(QWidget* root, const QString& text) {
  QAbstractButton* b = buttonText(root, text);
  ASSERT_TRUE(b) << "no button \"" << text.toStdString() << "\"";
  b->click();
  pumpEvents();
}

TEST_F(SheetReachTest, RelayPageSheetsAndPanelsStayReachableAsTheyGrow) {
  seed();
  const auto pickPng = [](SheetReachTest& t, QWidget* content) {
    QFile f(t.dir.filePath(QStringLiteral("relay.png")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(onePixelPng());
    f.close();
    t.picker->chosen = f.fileName();
    auto* sheet = content->findChild<PngImportSheetW*>();
    ASSERT_TRUE(sheet);
    sheet->setShowHint(true);
    sheet->pickPng();
    pumpEvents();
    // An empty password: its error text appears under the field.
    pressText(content, QStringLiteral("Import"));
  };
  const auto addAllRelays = [](SheetReachTest&, QWidget* content) {
    auto* editor = content->findChild<RelayPoolEditW*>();
    ASSERT_TRUE(editor);
    for (int64_t dbid = 1; dbid <= 8; ++dbid) editor->addRelayToPool(dbid);
    pumpEvents();
  };
  const std::vector<RelayCase> cases = {
      {RelayOverlayType::actionsMenu, "actions menu", {}},
      {RelayOverlayType::orchestratorActions, "orchestrator menu", {}},
      {RelayOverlayType::addRelay,
       "add relay with every input refused",
       {[](SheetReachTest&, QWidget* content) { pressText(content, QStringLiteral("Add")); },
        {QStringLiteral("Cancel"), QStringLiteral("Add"), QStringLiteral("Test")}}},
      {RelayOverlayType::importRelay,
       "import relay with a picked file and no password",
       {pickPng, {QStringLiteral("Cancel"), QStringLiteral("Import")}}},
      {RelayOverlayType::addRelayPool,
       "add relay pool with every relay",
       {addAllRelays, {QStringLiteral("Cancel"), QStringLiteral("Add")}}},
      {RelayOverlayType::editRelayPool,
       "edit relay pool with every relay",
       {addAllRelays, {QStringLiteral("Cancel"), QStringLiteral("Save")}}},
      {RelayOverlayType::poolDetails, "pool details", {}},
      {RelayOverlayType::addOrchestrator,
       "add orchestrator",
       {[](SheetReachTest&, QWidget*) {}, {QStringLiteral("Cancel")}}},
      {RelayOverlayType::importOrchestratorPng,
       "import orchestrator with a picked file and no password",
       {pickPng, {QStringLiteral("Cancel"), QStringLiteral("Import")}}},
      {RelayOverlayType::orchestratorDetails, "orchestrator details", {}},
      {RelayOverlayType::editOrchestrator,
       "edit orchestrator",
       {[](SheetReachTest&, QWidget*) {}, {QStringLiteral("Cancel")}}},
      {RelayOverlayType::addOrchRelay,
       "provision relay",
       {[](SheetReachTest&, QWidget*) {}, {QStringLiteral("Cancel")}}},
      {RelayOverlayType::deleteRelayPool, "delete relay pool", {}},
      {RelayOverlayType::deleteRelay, "delete relay", {}},
      {RelayOverlayType::deleteOrchestrator, "delete orchestrator", {}},
  };
  RelayListPage& page = openRelayPage();
  auto& model = state().connectionState;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    page.showOverlay(c.type, model.relayPoolsAB().front(), model.relayStatesAB().front(),
                     std::make_shared<OrchestratorData>(*model.orchestrators().front()));
    pumpEvents();
    QWidget* content = page.overlaySlot()->content();
    ASSERT_TRUE(content);
    if (c.growth.grow) c.growth.grow(*this, content);
    pumpEvents();
    checkReach(content, c.name);
    expectEnabled(content, c.growth.enabled, c.name);
    page.hideOverlay();
    pumpEvents();
  }
}

TEST_F(SheetReachTest, ChatColumnSheetsAndPopupsStayReachableAsTheyGrow) {
  seed();
  struct ColumnCase {
    ChatOverlayType type;
    const char* name;
    Growth growth;
  };
  const std::vector<ColumnCase> cases = {
      {ChatOverlayType::channelMenu, "channel menu", {}},
      {ChatOverlayType::channelDetails,
       "details with every section open",
       {[](SheetReachTest&, QWidget* content) {
          // Open the closed sections one by one, as a person taps their headers.
          for (const QString& title : {QStringLiteral("Channel Details")})
            if (QAbstractButton* b = buttonText(content, title)) b->click();
          pumpEvents();
        },
        {}}},
      {ChatOverlayType::editChannel,
       "settings with a refused alias",
       {[](SheetReachTest&, QWidget* content) {
          for (auto* e : content->findChildren<QLineEdit*>()) e->setText(QStringLiteral("x"));
          pressText(content, QStringLiteral("Save"));
        },
        {QStringLiteral("Cancel"), QStringLiteral("Save")}}},
      {ChatOverlayType::shareChannel, "share", {}},
      {ChatOverlayType::tagsSelector, "tags", {}},
      {ChatOverlayType::relayPoolDetails, "relay pool", {}},
      {ChatOverlayType::messages,
       "messages with the delete confirmation and a custom lifecycle",
       {[](SheetReachTest&, QWidget* content) {
          pressText(content, QStringLiteral("Custom"));
          pressText(content, QStringLiteral("Delete All Messages"));
        },
        {QStringLiteral("Cancel"), QStringLiteral("Confirm"), QStringLiteral("Save")}}},
      {ChatOverlayType::deleteConfirm,
       "delete chat space",
       {[](SheetReachTest&, QWidget*) {}, {QStringLiteral("Cancel"), QStringLiteral("Delete")}}},
      {ChatOverlayType::moodSelector, "mood selector", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    column->showOverlay(c.type, QPoint(kWidth - 20, 60));
    pumpEvents();
    QWidget* content = column->overlaySlot()->content();
    ASSERT_TRUE(content);
    if (c.growth.grow) c.growth.grow(*this, content);
    pumpEvents();
    checkReach(content, c.name);
    expectEnabled(content, c.growth.enabled, c.name);
    column->hideOverlay();
    pumpEvents();
  }
}

TEST_F(SheetReachTest, SettingsPageAndItsSheetStayReachable) {
  seed();
  column->hide();
  settingsPage = std::make_unique<SettingsPage>(state().appNotifier, false, [] {}, nullptr, &clock,
                                                window.get());
  settingsPage->setGeometry(0, 0, kWidth, kHeight);
  settingsPage->show();
  pumpEvents();
  // The reset panel open and armed: "Confirm" must be reachable.
  settingsPage->toggleReset();
  pumpEvents();
  pressText(settingsPage.get(), QStringLiteral("Delete"));
  checkReach(settingsPage.get(), "settings page with the reset armed");
  expectEnabled(settingsPage.get(), {QStringLiteral("Confirm")}, "settings page");

  pressText(settingsPage.get(), QStringLiteral("Open Color Picker"));
  const auto modals = ModalHost::open(window.get());
  ASSERT_EQ(modals.size(), 1);
  checkReach(modals.front()->content(), "colour picker");
  ModalHost::dismiss(modals.front()->content());
  pumpEvents();
}

TEST_F(SheetReachTest, ReactorsListShowsItsNamesOnAnOpaqueCard) {
  seed();
  column->showReactionDetailsOverlay("\xF0\x9F\x91\x8D", {"Alice", "Bob", "Me"});
  pumpEvents();
  QWidget* content = column->overlaySlot()->content();
  ASSERT_TRUE(content);
  const auto names = content->findChildren<QLabel*>(QStringLiteral("reactor-name"));
  ASSERT_EQ(names.size(), 3);
  EXPECT_EQ(paintedThroughEffect(names.front()), nullptr);
  const QImage shown = vornel_test::shownImage(window.get());
  const QColor card = ThemeFactory::current().scheme.surfaceContainerHigh;
  for (QLabel* name : names) {
    SCOPED_TRACE(name->text().toStdString());
    EXPECT_TRUE(name->isVisible());
    EXPECT_GT(vornel_test::inkPixels(shown, vornel_test::windowRect(name), card), 10);
  }
  // The card's body is its own colour, not what lies behind it.
  auto* details = content->findChild<QWidget*>(QStringLiteral("reaction-details"));
  ASSERT_TRUE(details);
  const QRect body = vornel_test::windowRect(names.front());
  const QPoint beside(body.right() + 4 < vornel_test::windowRect(details).right() - 8
                          ? body.right() + 4
                          : body.left(),
                      body.center().y());
  EXPECT_LT(vornel_test::colorDistance(shown.pixelColor(beside), card), 12)
      << shown.pixelColor(beside).name().toStdString() << " vs " << card.name().toStdString();
}

TEST_F(SheetReachTest, PoolDetailsFromThePoolsMenuShowTheirContent) {
  seed();
  column->hide();
  auto* nav = new Navigator(window.get(), &clock);
  nav->setOnGenerateRoute(&AppRoutes::onGenerateRoute);
  nav->setGeometry(0, 0, kWidth, kHeight);
  nav->show();
  auto pushing = vornel_test::startTask(nav->pushNamed(RelayListPage::kRouteName));
  clock.advance(Route::kStandardTransition);
  pumpEvents();
  auto* page = qobject_cast<RelayListPage*>(nav->current()->page());
  ASSERT_TRUE(page);
  page->tapPools();
  pumpEvents();
  auto* menuButton = page->findChild<QToolButton*>(QStringLiteral("RelayPoolMenuButton"));
  ASSERT_TRUE(menuButton);
  menuButton->click();
  pumpEvents();
  auto modals = ModalHost::open(window.get());
  ASSERT_EQ(modals.size(), 1);
  QAbstractButton* view = buttonText(modals.front()->content(), QStringLiteral("View"));
  ASSERT_TRUE(view);
  view->click();
  for (int i = 0; i < 3; ++i) {
    clock.advance(OverlaySlotW::kAnimationLength);
    pumpEvents();
  }
  EXPECT_TRUE(ModalHost::open(window.get()).isEmpty()) << "a modal is left over the page";
  ASSERT_EQ(page->overlayType(), RelayOverlayType::poolDetails);
  QWidget* panel = page->overlaySlot()->content();
  ASSERT_TRUE(panel && panel->isVisible());
  EXPECT_EQ(paintedThroughEffect(panel), nullptr);
  const QImage shown = vornel_test::shownImage(window.get());
  const Theme& t = ThemeFactory::current();
  auto* title = panel->findChild<QLabel*>(QStringLiteral("RelayPanelTitle"));
  ASSERT_TRUE(title);
  EXPECT_GT(vornel_test::inkPixels(shown, vornel_test::windowRect(title), t.scheme.primaryContainer),
            10);
  // The pool's relays are listed by name on the panel's surface.
  QLabel* relayName = nullptr;
  for (QLabel* l : panel->findChildren<QLabel*>())
    if (l->text() == QStringLiteral("relay-1") && l->isVisible()) relayName = l;
  ASSERT_TRUE(relayName);
  EXPECT_GT(vornel_test::inkPixels(shown, vornel_test::windowRect(relayName), t.scheme.surface), 10);
  // A tap on the page after the panel closed reaches the page again.
  page->hideOverlay();
  clock.advance(OverlaySlotW::kAnimationLength);
  pumpEvents();
  EXPECT_TRUE(ModalHost::open(window.get()).isEmpty());
  delete nav;
  pumpEvents();
}

// Deleting a chat space: the card goes busy (its buttons fade) and then the slot fades it out.
// A graphics effect inside another one makes Qt open a second painter on one device each frame.
TEST_F(SheetReachTest, ABusyDeleteCardNestsNoEffectInsideTheSlotsFade) {
  seed();
  column->showOverlay(ChatOverlayType::deleteConfirm);
  pumpEvents();
  QWidget* content = column->overlaySlot()->content();
  ASSERT_TRUE(content);
  pressText(content, QStringLiteral("Delete"));  // the request runs: the card is busy
  ASSERT_FALSE(buttonText(content, QStringLiteral("Cancel"))->isEnabled());
  QStringList nested;
  for (QWidget* w : content->findChildren<QWidget*>()) {
    if (!w->graphicsEffect() || !w->isVisibleTo(window.get())) continue;
    for (QWidget* a = w->parentWidget(); a; a = a->parentWidget())
      if (a->graphicsEffect()) nested << describe(w) + QStringLiteral(" inside ") + describe(a);
  }
  EXPECT_TRUE(nested.isEmpty()) << nested.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
