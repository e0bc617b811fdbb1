/*
 * Shows one list at a time for the selected tab and routes row callbacks and add-button presses
 * into a single overlay slot; quick provisioning runs as a coroutine instead. An overlay request
 * first stores its kind and subject in the page's overlay members, and the slot then gets its
 * content through buildOverlayContent, which reads them. The slot's reset callback clears them
 * again. The four notifiers live as long as the page but are registered with the connection model
 * from initState until dispose or the destructor. Row, menu and sheet callbacks hold a weak
 * pointer to the page and do nothing once it is gone.
 */
#include "app/pagez/relay_list_page.h"

#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_state.h"
#include "app/dialogs/orchestrator_add_sheet_w.h"
#include "app/dialogs/orchestrator_delete_sheet_w.h"
#include "app/dialogs/orchestrator_edit_sheet_w.h"
#include "app/dialogs/orchestrator_import_sheet_png_w.h"
#include "app/dialogs/relay_add_w.h"
#include "app/dialogs/relay_delete_sheet_w.h"
#include "app/dialogs/relay_import_sheet_w.h"
#include "app/dialogs/relay_orch_provision_sheet_w.h"
#include "app/dialogs/relay_pool_delete_sheet_w.h"
#include "app/dialogs/relay_pool_edit_w.h"
#include "app/notify/named_row_values.h"
#include "app/theme/theme_factory.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/desktop_aware_app_bar.h"
#include "app/widgetz/dynamic_list_widget.h"
#include "app/widgetz/fitting_scroll_area.h"
#include "app/widgetz/my_text.h"
#include "app/widgetz/orchestrator_details_content.h"
#include "app/widgetz/relay_card2_w.h"
#include "app/widgetz/relay_pool_details_content.h"
#include "app/widgetz/safe_area.h"
#include "app/widgetz/styled_sheet_container.h"
#include "core/async/clock.h"
#include "core/async/detached.h"
#include "core/data/records/orchestrator_data.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/utilz/id_utilz.h"
#include "core/utilz/qlog.h"

namespace {

void rlpLog(const std::string& line) { Qlog::log().info("[RelayPage] " + line); }

// The centre panel: a header band (icon, name, close) over the details view, at most 400 px or
// 95 % of the page wide and 85 % of its height high.
class RlpPanel final : public QWidget {
 public:
  RlpPanel(QWidget* page, RelayIcon icon, const QString& name, QWidget* details,
           std::function<void()> onClose)
      : page_(page) {
    setObjectName(QStringLiteral("RelayCentrePanel"));
    setAutoFillBackground(true);
    const Theme& t = ThemeFactory::current();
    QPalette pal = palette();
    pal.setColor(QPalette::Window, t.scheme.surface);
    setPalette(pal);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto* band = new QWidget;
    band->setObjectName(QStringLiteral("RelayPanelHeader"));
    band->setAutoFillBackground(true);
    QPalette bp = band->palette();
    bp.setColor(QPalette::Window, t.scheme.primaryContainer);
    band->setPalette(bp);
    auto* h = new QHBoxLayout(band);
    h->setContentsMargins(12, 8, 8, 8);
    auto* i = new QLabel;
    i->setObjectName(QStringLiteral("RelayPanelIcon"));
    i->setPixmap(relayIconPixmap(icon, t.scheme.onPrimaryContainer, 22));
    i->setProperty("relayIcon", static_cast<int>(icon));
    h->addWidget(i);
    TextStyle style = MyText::title(this);
    style.weight = 700;
    style.color = t.scheme.onPrimaryContainer;
    auto* title = MyText::label(name, style);
    title->setObjectName(QStringLiteral("RelayPanelTitle"));
    title->setWordWrap(true);
    // Word wrap alone would let a long name stretch the header, so the height stops at two lines:
    // a line spacing of 20 gives 20 * 2 + 2 = 42 px.
    title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2 + 2);
    h->addWidget(title, 1);
    auto* close = new QToolButton;
    close->setObjectName(QStringLiteral("RelayPanelClose"));
    close->setAutoRaise(true);
    close->setIcon(relayIcon(RelayIcon::close, t.scheme.onPrimaryContainer));
    connect(close, &QToolButton::clicked, this, [onClose] { onClose(); });
    h->addWidget(close);
    v->addWidget(band);
    // Asks for the whole details' height, so the panel grows to its limit before it scrolls.
    auto* scroll = new FittingScrollArea(details);
    scroll->setObjectName(QStringLiteral("RelayPanelScroll"));
    v->addWidget(scroll, 1);
  }
  // Limits follow the page's current size. A page 300 wide and 1000 high gives a width of min(400,
  // 285) = 285 and a height of at most 850; a content hint of 500 then yields 540. Once the page
  // is destroyed, page_ reads null and the fixed limits 400 and 600 apply.
  QSize sizeHint() const override {
    const QSize hint = QWidget::sizeHint();
    const int w = std::min(400, static_cast<int>(page_ ? page_->width() * 0.95 : 400));
    const int h =
        std::min(hint.height() + 40, static_cast<int>(page_ ? page_->height() * 0.85 : 600));
    return {w, h};
  }

 private:
  QPointer<QWidget> page_;
};

QToolButton* rlpTabButton(const QString& label, RelayIcon icon) {
  auto* button = new QToolButton;
  button->setObjectName(QStringLiteral("RelayTab_") + label);
  button->setText(label);
  button->setAutoRaise(true);
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // updateColors reads this number back to redraw the icon in the tab's current colour. Without it
  // the lookup would give 0, and each tab would show the icon whose enum value is 0.
  button->setProperty("relayIcon", static_cast<int>(icon));
  button->setFixedHeight(30);
  return button;
}

}  // namespace

// Kinds without a case, `none` included, count as bottom sheets. A new kind therefore needs a case
// in buildSheet as well, or its sheet comes out empty; a new menu or panel kind must be listed
// here first.
OverlaySlotW::Presentation relayOverlayPresentation(RelayOverlayType type) {
  switch (type) {
    case RelayOverlayType::actionsMenu:
    case RelayOverlayType::orchestratorActions:
      return OverlaySlotW::Presentation::anchoredMenu;
    case RelayOverlayType::poolDetails:
    case RelayOverlayType::orchestratorDetails:
      return OverlaySlotW::Presentation::centredPopup;
    default:
      return OverlaySlotW::Presentation::bottomSheet;
  }
}

// The order of construction matters: notifiers and row callbacks come before buildList, which
// hands them to the list, and the tabs come before updateColors. The add button and the slot
// follow the first list, so both are still null while it is built.
RelayListPage::RelayListPage(bool isEmbedded, std::function<void()> onClose, Clock* clock,
                             QWidget* parent)
    : QWidget(parent),
      isEmbedded_(isEmbedded),
      onClose_(std::move(onClose)),
      clock_(clock),
      alerts_(this, clock) {
  setObjectName(QStringLiteral("RelayListPage"));
  setAutoFillBackground(true);
  auto& model = ConnectionStateUI::instance();
  // All four exist from the start although one list shows at a time: buildList picks one by tab,
  // and registerNotifiers hands over the whole set.
  relayOnlineNotify_ = std::make_shared<RelayOnlineNotify>(model.relayStates());
  relayPoolNotify_ = std::make_shared<RelayPoolNotify>(model.relayPoolsAB());
  relayABCNotify_ = std::make_shared<RelayABCNotify>(model.relayStatesAB());
  orchestratorNotify_ = std::make_shared<OrchestratorNotify>(model.orchestrators());
  relayOnlineNotify_->clock = relayPoolNotify_->clock = relayABCNotify_->clock =
      orchestratorNotify_->clock = clock_;

  // The row callbacks.
  QPointer<RelayListPage> self(this);
  // The list widgets share this struct, so its callbacks capture a weak pointer rather than
  // `this`.
  rowValues_ = std::make_shared<NamedRowValues>();
  rowValues_->onDeleteRelay = [self](const std::shared_ptr<RelayStateUI>& relay) {
    if (self) self->showOverlay(RelayOverlayType::deleteRelay, nullptr, relay);
  };
  // Binds an overlay kind and returns the row callback, which supplies the pool when it runs.
  // orchOverlay below does the same for orchestrators.
  const auto poolOverlay = [self](RelayOverlayType type) {
    return [self, type](const std::shared_ptr<RelayPoolUI>& pool) {
      if (self) self->showOverlay(type, pool);
    };
  };
  rowValues_->onShowPoolDetails = poolOverlay(RelayOverlayType::poolDetails);
  rowValues_->onShowEditPool = poolOverlay(RelayOverlayType::editRelayPool);
  rowValues_->onDeletePool = poolOverlay(RelayOverlayType::deleteRelayPool);
  const auto orchOverlay = [self](RelayOverlayType type) {
    return [self, type](const std::shared_ptr<OrchestratorData>& orch) {
      if (self) self->showOverlay(type, nullptr, nullptr, orch);
    };
  };
  rowValues_->onShowOrchestratorDetails = orchOverlay(RelayOverlayType::orchestratorDetails);
  rowValues_->onShowEditOrchestrator = orchOverlay(RelayOverlayType::editOrchestrator);
  rowValues_->onDeleteOrchestrator = orchOverlay(RelayOverlayType::deleteOrchestrator);
  // The coroutine runs detached because a row callback cannot wait for it. A thrown failure is
  // just logged here; a result without a relay raises an alert inside the coroutine.
  rowValues_->onNewOrchRelay = [self](const std::shared_ptr<OrchestratorData>& orch) {
    if (self)
      startDetached(self->handleNewRelayFromOrch(orch),
                    [](const std::string& error) { rlpLog("provisioning failed: " + error); });
  };
  rowValues_->isOrchRelayProvisioning = [self](int64_t orchDbid) {
    return self && self->isProvisioning(orchDbid);
  };

  const Theme& t = ThemeFactory::current();
  auto* title = new QLabel(QStringLiteral("Relays"));
  title->setObjectName(QStringLiteral("RelayListTitle"));
  title->setTextFormat(Qt::PlainText);
  QFont tf = title->font();
  tf.setPixelSize(20);
  title->setFont(tf);
  QList<QWidget*> actions;
  // An embedded page has no route of its own to pop, so it gets a close button that calls
  // onClose_, which may be empty.
  if (isEmbedded_) {
    auto* close = new QToolButton;
    close->setObjectName(QStringLiteral("RelayListClose"));
    close->setAutoRaise(true);
    close->setToolTip(QStringLiteral("Close"));
    const QColor iconColor = t.appBar.iconColor.isValid() ? t.appBar.iconColor : t.scheme.onSurface;
    close->setIcon(relayIcon(RelayIcon::close, iconColor));
    connect(close, &QToolButton::clicked, this, [this] {
      if (onClose_) onClose_();
    });
    actions << close;
  }
  appBar_ = new DesktopAwareAppBar(title, actions, true, !isEmbedded_, this);
  // The navigator is looked up at the time of the click, since the page need not be inside one
  // while it is constructed. Outside a navigator the request does nothing.
  connect(appBar_, &DesktopAwareAppBar::popRequested, this, [this] {
    if (Navigator* nav = Navigator::of(this)) nav->maybePop();
  });

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(appBar_);
  column->addSpacing(10);
  auto* strip = new QHBoxLayout;
  strip->setSpacing(0);
  // The order must match RelayTab, because the loop below casts the index to the enum: index 2 is
  // "LIST" here and RelayTab::list there.
  const std::array<std::pair<QString, RelayIcon>, 4> tabDefs{{
      {QStringLiteral("ONLINE"), RelayIcon::trendingUp},
      {QStringLiteral("POOLS"), RelayIcon::star},
      {QStringLiteral("LIST"), RelayIcon::location},
      {QStringLiteral("ORCHS"), RelayIcon::server},
  }};
  for (size_t i = 0; i < tabDefs.size(); ++i) {
    tabs_[i] = rlpTabButton(tabDefs[i].first, tabDefs[i].second);
    const auto tab = static_cast<RelayTab>(i);
    connect(tabs_[i], &QToolButton::clicked, this, [this, tab] { selectTab(tab); });
    // One stretch before each tab and one after the last make five equal gaps around the four
    // tabs.
    strip->addStretch(1);
    strip->addWidget(tabs_[i]);
  }
  strip->addStretch(1);
  column->addLayout(strip);
  column->addSpacing(10);
  body_ = new QWidget;
  auto* bodyLayout = new QVBoxLayout(body_);
  bodyLayout->setContentsMargins(0, 0, 0, 0);
  column->addWidget(body_, 1);
  body_->installEventFilter(this);
  updateColors();
  buildList();

  // Inside the list's area, so the overlay slot (a sibling of that area) always covers it.
  fab_ = new QToolButton(body_);
  fab_->setObjectName(QStringLiteral("RelayAddButton"));
  fab_->setIcon(relayIcon(RelayIcon::add, t.scheme.onPrimaryContainer));
  fab_->setIconSize(QSize(24, 24));
  fab_->setFixedSize(56, 56);
  fab_->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: 16px; }")
                          .arg(t.scheme.primaryContainer.name()));
  connect(fab_, &QToolButton::clicked, this, [this] { addPressed(); });

  OverlaySlotW::Owner owner;
  owner.presentation = [](int kind) {
    return relayOverlayPresentation(static_cast<RelayOverlayType>(kind));
  };
  owner.build = [this](int kind) { return buildOverlayContent(kind); };
  // Anchors the menu to the lower right corner. In a slot of 400 by 800 with no bottom inset, a
  // menu 200 wide and 180 high lands at x = 400 - 16 - 200 = 184 and y = 800 - 88 - 180 = 532. The
  // add button reaches 16 + 56 = 72 px up from the bottom, so with aligned bottom edges 16 px stay
  // free between them.
  owner.place = [this](QSize slot, QSize hint) -> QRect {
    if (slot.isEmpty()) return {};
    const int bottom = SafeArea::insets(this).bottom();
    const int w = std::max(StyledPopupMenuContent::kMinWidth, hint.width());
    // The height comes from the row count, not from the hint, so overlayType_ must already name
    // the menu when the slot asks for a place. The actions menu has four rows when an orchestrator
    // exists and three otherwise.
    const int n = static_cast<int>(menuItems(overlayType_).size());
    const int h =
        n * StyledPopupMenuContent::kRowHeight + 2 * StyledPopupMenuContent::kVerticalPadding;
    return QRect(slot.width() - kFabMargin - w, slot.height() - bottom - kMenuBottom - h, w, h);
  };
  // Runs when a dismissal completes. Until then the subject stays set, and dropping it here ends
  // the page's share in its ownership.
  owner.onReset = [this] {
    overlayType_ = RelayOverlayType::none;
    overlayPool_.reset();
    overlayRelay_.reset();
    overlayOrch_.reset();
  };
  // A child of the page, not of body_, so an overlay can also cover the app bar and the tabs.
  slot_ = new OverlaySlotW(std::move(owner), this);
  placeFab();
}

// Covers a page destroyed without dispose. After dispose the set id is already empty and this does
// nothing.
RelayListPage::~RelayListPage() { unregisterNotifiers(); }

// The flag keeps a repeated call from initialising alerts_ twice. An embedded page leaves alerts_
// alone in all four lifecycle methods, so the isEmbedded_ checks must stay in step.
void RelayListPage::initState() {
  if (initialised_) return;
  initialised_ = true;
  if (!isEmbedded_) alerts_.initState();
  rlpLog("initState called in RelayListPage");
  registerNotifiers();
}

void RelayListPage::didChangeDependencies() {
  if (!isEmbedded_) alerts_.didChangeDependencies();
  rlpLog("didChangeDependencies called in RelayListPage");
  // Tab icons carry their colour in the pixmap, so a changed theme reaches them only by drawing
  // them again.
  updateColors();
}

void RelayListPage::onFirstFrame() {
  if (!isEmbedded_) alerts_.onFirstFrame();
}

void RelayListPage::dispose() {
  if (disposed_) return;
  disposed_ = true;
  rlpLog("dispose called in RelayListPage");
  if (!isEmbedded_) alerts_.dispose();
  unregisterNotifiers();
}

// The model receives raw pointers, so the page's shared pointers must stay alive until
// removeAllNotify. The argument order differs from the tab order: list, pools, online,
// orchestrators. A set that is already registered is kept as it is.
void RelayListPage::registerNotifiers() {
  if (notifySet_) return;
  notifySet_ = ConnectionStateUI::instance().setAllNotify(
      relayABCNotify_.get(), relayPoolNotify_.get(), relayOnlineNotify_.get(),
      orchestratorNotify_.get());
}

// Removes just this page's set, by its id, so another open page keeps receiving changes. Clearing
// the id makes a second call harmless, as when the destructor follows dispose.
void RelayListPage::unregisterNotifiers() {
  if (!notifySet_) return;
  ConnectionStateUI::instance().removeAllNotify(*notifySet_);
  notifySet_.reset();
}

void RelayListPage::updateColors() {
  const Theme& t = ThemeFactory::current();
  for (size_t i = 0; i < colors_.size(); ++i) {
    colors_[i] = static_cast<size_t>(currentTab_) == i ? t.scheme.primary : QColor(Qt::gray);
    if (!tabs_[i]) continue;
    // The style sheet below colours the text but does not tint the icon, so the icon is drawn anew
    // in the same colour.
    tabs_[i]->setIcon(
        relayIcon(static_cast<RelayIcon>(tabs_[i]->property("relayIcon").toInt()), colors_[i], 20));
    tabs_[i]->setStyleSheet(
        QStringLiteral("QToolButton { color: %1; border: none; }").arg(colors_[i].name()));
  }
}

// currentTab_ is set first because the three calls after it read it. Choosing the tab that is
// already current also replaces its list widget.
void RelayListPage::selectTab(RelayTab tab) {
  currentTab_ = tab;
  updateColors();
  buildList();
  placeFab();
}

// Replaces the list widget for the current tab. The notifiers are not rebuilt, so they stay
// registered while their tab is hidden.
void RelayListPage::buildList() {
  if (list_) {
    // deleteLater waits for the event loop. Hiding the old list takes it out of the layout at
    // once; otherwise the old and the new list would share the space until then.
    list_->hide();
    list_->deleteLater();
  }
  std::shared_ptr<DynamicListNotifyBase> notifier;
  QString key;
  switch (currentTab_) {
    case RelayTab::online:
      notifier = relayOnlineNotify_;
      key = QStringLiteral("online_list");
      break;
    case RelayTab::pools:
      notifier = relayPoolNotify_;
      key = QStringLiteral("pools_list");
      break;
    case RelayTab::list:
      notifier = relayABCNotify_;
      key = QStringLiteral("list_list");
      break;
    case RelayTab::orchestrators:
      notifier = orchestratorNotify_;
      key = QStringLiteral("orchestrator_list");
      break;
  }
  DynamicListWidget::Options options;
  // Lets the last row scroll clear of the add button: the button takes 16 + 56 = 72 px from the
  // bottom, which leaves 16 px when there is no inset.
  options.listPaddingBottom = 88;
  list_ = new DynamicListWidget(notifier, nullptr, rowValues_, options, body_);
  list_->setObjectName(key);
  body_->layout()->addWidget(list_);
  if (slot_) slot_->raise();
  // A new child widget starts on top of its siblings, so without this the new list would cover the
  // button. During construction the button does not exist yet.
  if (fab_) fab_->raise();
}

// The button floats over the list outside the layout, so its place is computed here after each
// size or tab change. In a body of 400 by 700 with no bottom inset it goes to x = 400 - 16 - 56 =
// 328 and y = 700 - 16 - 56 = 628; an inset of 34 moves it up to 594.
void RelayListPage::placeFab() {
  if (!fab_) return;
  const bool orchs = currentTab_ == RelayTab::orchestrators;
  fab_->setToolTip(orchs ? QStringLiteral("Add or import orchestrator")
                         : QStringLiteral("Add Relay or Pool"));
  fab_->move(body_->width() - kFabMargin - fab_->width(),
             body_->height() - SafeArea::insets(this).bottom() - kFabMargin - fab_->height());
  fab_->raise();
  if (slot_) slot_->raise();
}

void RelayListPage::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  placeFab();
}

// body_ can change size while the page does not, for example when the app bar above it grows, and
// the button's position depends on body_. The event is only observed: the base result lets it go
// on to body_.
bool RelayListPage::eventFilter(QObject* watched, QEvent* e) {
  if (watched == body_ && e->type() == QEvent::Resize) placeFab();
  return QWidget::eventFilter(watched, e);
}

void RelayListPage::addPressed() {
  showOverlay(currentTab_ == RelayTab::orchestrators ? RelayOverlayType::orchestratorActions
                                                     : RelayOverlayType::actionsMenu);
}

// The members are stored before the slot is shown, because its build and place callbacks read
// them. Subjects left out overwrite the old ones with null, so a delete request for a relay cannot
// keep the pool of an earlier overlay.
void RelayListPage::showOverlay(RelayOverlayType type, std::shared_ptr<RelayPoolUI> relayPoolUI,
                                std::shared_ptr<RelayStateUI> relayUI,
                                std::shared_ptr<OrchestratorData> orchestrator) {
  overlayType_ = type;
  overlayPool_ = std::move(relayPoolUI);
  overlayRelay_ = std::move(relayUI);
  overlayOrch_ = std::move(orchestrator);
  slot_->show(static_cast<int>(type));
}

// Unlike showOverlay, this leaves the stored pool, relay and orchestrator untouched. Menu entries
// use it to go from the menu to a sheet that needs no subject.
void RelayListPage::switchOverlay(RelayOverlayType type) {
  overlayType_ = type;
  slot_->show(static_cast<int>(type));
}

// Does not clear the overlay members itself; that is left to the slot's onReset.
void RelayListPage::hideOverlay() { slot_->hide(); }

// Used both to build a menu and to count its rows when it is placed, so the two agree on what a
// menu contains. Kinds other than the two menus give an empty list.
std::vector<StyledMenuItem> RelayListPage::menuItems(RelayOverlayType menu) {
  const QColor c = ThemeFactory::current().scheme.onSurface;
  QPointer<RelayListPage> self(this);
  const auto to = [self](RelayOverlayType type) {
    return [self, type] {
      if (self) self->switchOverlay(type);
    };
  };
  std::vector<StyledMenuItem> items;
  if (menu == RelayOverlayType::actionsMenu) {
    items.push_back({relayIcon(RelayIcon::router, c), QStringLiteral("Add Relay"),
                     to(RelayOverlayType::addRelay)});
    // This entry provisions through an orchestrator, so it appears only when the model has at
    // least one.
    if (!ConnectionStateUI::instance().orchestrators().empty())
      items.push_back({relayIcon(RelayIcon::cloudDownload, c), QStringLiteral("Add Relay (Orch)"),
                       to(RelayOverlayType::addOrchRelay)});
    items.push_back({relayIcon(RelayIcon::download, c), QStringLiteral("Import Relay"),
                     to(RelayOverlayType::importRelay)});
    items.push_back({relayIcon(RelayIcon::hub, c), QStringLiteral("Add Relay Pool"),
                     to(RelayOverlayType::addRelayPool)});
  } else if (menu == RelayOverlayType::orchestratorActions) {
    items.push_back({relayIcon(RelayIcon::server, c), QStringLiteral("Add Orchestrator"),
                     to(RelayOverlayType::addOrchestrator)});
    items.push_back({relayIcon(RelayIcon::download, c), QStringLiteral("Import Orchestrator"),
                     to(RelayOverlayType::importOrchestratorPng)});
  }
  return items;
}

QWidget* RelayListPage::buildMenu(RelayOverlayType menu) {
  // Shared ownership keeps the entries alive for the tap callback, which runs long after this
  // method has returned.
  auto items = std::make_shared<std::vector<StyledMenuItem>>(menuItems(menu));
  QPointer<RelayListPage> self(this);
  // The entry's forward run interrupts the dismissal's reverse run, whose reset then never runs.
  auto* content = new StyledPopupMenuContent(*items, [self, items](int index) {
    if (!self) return;
    // Hiding must come before the action. The action usually shows the next sheet through
    // switchOverlay, and hiding afterwards would dismiss that sheet. An index outside the list,
    // such as -1, closes the menu and does nothing more.
    self->hideOverlay();
    if (index >= 0 && index < static_cast<int>(items->size()))
      if (const auto& action = (*items)[static_cast<size_t>(index)].onTap) action();
  });
  content->setObjectName(QStringLiteral("RelayActionsMenu"));
  return content;
}

// Sheets that work on an existing pool, relay or orchestrator return null when it is not set; for
// the orchestrator sheets that check must also precede the dereference.
QWidget* RelayListPage::buildSheet(RelayOverlayType type) {
  QPointer<RelayListPage> self(this);
  const std::function<void()> close = [self] {
    if (self) self->hideOverlay();
  };
  QWidget* content = nullptr;
  switch (type) {
    case RelayOverlayType::addRelay:
      content = new RelayAddW([self] {
        if (self) self->handleAddRelayClose();
      });
      break;
    case RelayOverlayType::importRelay:
      content = new RelayImportSheetW(close);
      break;
    case RelayOverlayType::addRelayPool:
      // The same widget adds and edits: a null pool with false here, the stored pool with true in
      // the edit case.
      content = new RelayPoolEditW(nullptr, false, close);
      break;
    case RelayOverlayType::editRelayPool:
      if (!overlayPool_) return nullptr;
      content = new RelayPoolEditW(overlayPool_, true, close);
      break;
    case RelayOverlayType::addOrchestrator:
      content = new OrchestratorAddSheetW(close);
      break;
    case RelayOverlayType::importOrchestratorPng:
      content = new OrchestratorImportSheetPngW(close);
      break;
    case RelayOverlayType::editOrchestrator:
      if (!overlayOrch_) return nullptr;
      content = new OrchestratorEditSheetW(*overlayOrch_, close);
      break;
    case RelayOverlayType::addOrchRelay:
      // The lists refresh through their notifiers: the new relay needs nothing of the page.
      content = new RelayOrchProvisionSheetW(close);
      break;
    case RelayOverlayType::deleteRelayPool:
      if (!overlayPool_) return nullptr;
      content = new RelayPoolDeleteSheetW(overlayPool_, close);
      break;
    case RelayOverlayType::deleteRelay:
      if (!overlayRelay_) return nullptr;
      content = new RelayDeleteSheetW(overlayRelay_, close);
      break;
    case RelayOverlayType::deleteOrchestrator:
      if (!overlayOrch_) return nullptr;
      content = new OrchestratorDeleteSheetW(*overlayOrch_, close);
      break;
    default:
      return nullptr;
  }
  // Reached only with content set, because unknown kinds and absent subjects have returned
  // already.
  return new StyledSheetContainer(content);
}

// The name in the panel header is read once, when the panel is built. For a pool, relayPoolData
// must be set, as it is dereferenced without a check.
QWidget* RelayListPage::buildPanel(RelayOverlayType type) {
  QPointer<RelayListPage> self(this);
  const std::function<void()> close = [self] {
    if (self) self->hideOverlay();
  };
  if (type == RelayOverlayType::poolDetails) {
    if (!overlayPool_) return nullptr;
    return new RlpPanel(this, RelayIcon::hub,
                        QString::fromStdString(overlayPool_->relayPoolData->name),
                        new RelayPoolDetailsContent(overlayPool_, clock_), close);
  }
  // One test turns away both the remaining kinds and an orchestrator panel without its
  // orchestrator.
  if (type != RelayOverlayType::orchestratorDetails || !overlayOrch_) return nullptr;
  return new RlpPanel(this, RelayIcon::server, QString::fromStdString(overlayOrch_->name),
                      new OrchestratorDetailsContent(*overlayOrch_, clock_), close);
}

// Chooses the builder by the same function that tells the slot how to present the kind, so content
// and presentation cannot disagree. `none` counts as a bottom sheet there and is turned into null
// here.
QWidget* RelayListPage::buildOverlayContent(int kind) {
  const auto type = static_cast<RelayOverlayType>(kind);
  switch (relayOverlayPresentation(type)) {
    case OverlaySlotW::Presentation::anchoredMenu:
      return buildMenu(type);
    case OverlaySlotW::Presentation::centredPopup:
      return buildPanel(type);
    default:
      return type == RelayOverlayType::none ? nullptr : buildSheet(type);
  }
}

// The orchestrator is taken by value so that the coroutine holds its own share while it is
// suspended. The page may be destroyed during the await, so after it no member may be touched
// before `self` has been checked.
QCoro::Task<void> RelayListPage::handleNewRelayFromOrch(
    std::shared_ptr<OrchestratorData> orchestrator) {
  QPointer<RelayListPage> self(this);
  const int64_t orchDbid = orchestrator->dbid;
  // One request per orchestrator at a time: a second tap would create a second relay.
  if (!provisioning_.insert(orchDbid).second) co_return;
  // The generated id keeps the aliases apart when one orchestrator provides several relays.
  const std::string relayAlias = orchestrator->name + " - " + IdUtilz::cuid2();
  rlpLog("Provisioning relay for orch " + orchestrator->name + ": alias=" + relayAlias);
  ProvisionedRelayUI provisioned;
  try {
    provisioned =
        co_await AppActionsUI::provisionOrchRelay(orchDbid, "standard", relayAlias, std::nullopt);
  } catch (...) {
    // Without this the orchestrator would stay marked as running, and later requests for it would
    // be refused as long as the page lives. The rethrow passes the failure on to the caller's
    // handler.
    if (self) self->provisioning_.erase(orchDbid);
    throw;
  }
  // With the page gone, neither the success nor the failure alert is shown.
  if (!self) co_return;
  // Cleared before the result is examined, so a failed request can be tried again.
  provisioning_.erase(orchDbid);
  const std::shared_ptr<RelayStateUI>& relay = provisioned.relay;
  if (!relay) {
    GlobalUIAlert::showError(provisioned.failedText());
    co_return;
  }
  // The alias is shown if one is set, even an empty one; otherwise the relay's name.
  const std::string shown = relay->relayData->alias.value_or(relay->relayData->name);
  // The alert stays for 4000 ms and can outlive the page, hence the weak pointer in its action,
  // which switches to the LIST tab.
  GlobalUIAlert::showSuccess(
      QStringLiteral("Relay \"%1\" created").arg(QString::fromStdString(shown)), kProvisionedAlert,
      QStringLiteral("View/Edit"), [self] {
        if (self) self->tapList();
      });
}
