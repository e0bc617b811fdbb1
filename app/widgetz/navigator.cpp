/*
 * Keeps routes in a stack whose pages and barriers are child widgets of the navigator. A push,
 * pop, replacement or removal changes `routes_`, builds or tears down the page, lets `restack`
 * settle what is visible and in which order, and only then tells the observers. Results travel
 * through a `RouteOutcome` shared by route and pusher, which is filled once and resumes the pusher
 * from the event loop. A popped standard route is off the stack at once, but `leaving_` keeps it
 * and its page alive until the slide out ends.
 */
#include "app/widgetz/navigator.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEasingCurve>
#include <QtCore/QMetaObject>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <algorithm>
#include <utility>

#include "app/theme/theme_factory.h"
#include "app/ui_utilz/page_context.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/desktop_aware_app_bar.h"
#include "app/widgetz/safe_area.h"
#include "core/async/clock.h"

namespace {

// How far a standard route slides while it fades (a fraction of the navigator's height).
constexpr double kNavSlideFraction = 0.08;

// The barrier under a modal route's page; a tap on it pops the route when allowed.
class NavModalBarrier final : public QWidget {
 public:
  NavModalBarrier(QWidget* parent, Route* route) : QWidget(parent), route_(route) {
    // Without this attribute, mouse events the barrier does not accept would travel on to the
    // navigator and its parents.
    setAttribute(Qt::WA_NoMousePropagation);
  }
  double opacity = 1;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QColor c = route_->barrierColor();
    c.setAlphaF(c.alphaF() * std::clamp(opacity, 0.0, 1.0));
    p.fillRect(rect(), c);
  }
  void mousePressEvent(QMouseEvent* e) override {
    // The tap is swallowed even when the barrier may not dismiss, so nothing under it reacts. When
    // it may, `removeRoute` treats the current route as a pop, and the pusher gets no value.
    e->accept();
    if (!route_->barrierDismissible() || !route_->navigator()) return;
    route_->navigator()->removeRoute(route_);
  }

 private:
  Route* route_;
};

// The layer over every route: it takes taps only where one of its entries lies.
class NavOverlayLayer final : public QWidget {
 public:
  explicit NavOverlayLayer(QWidget* parent) : QWidget(parent) { hide(); }

  // The mask limits both painting and mouse input to the entries: with one 300x60 banner in an
  // 800x600 layer, taps outside the banner reach the page below. With no entry shown the layer
  // hides altogether, since an empty mask would not block anything out.
  void refresh() {
    QRegion region;
    for (QObject* o : children()) {
      auto* w = qobject_cast<QWidget*>(o);
      // `isHidden` tells whether the entry itself was hidden. `isVisible` would also be false
      // while this layer is hidden, and the layer could then not come back for a new entry.
      if (w && !w->isHidden()) region += w->geometry();
    }
    if (region.isEmpty()) {
      hide();
      return;
    }
    setMask(region);
    show();
    raise();
  }

 protected:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::ChildAdded) {
      if (auto* w = qobject_cast<QWidget*>(static_cast<QChildEvent*>(e)->child()))
        w->installEventFilter(this);
    }
    // Queued because Qt announces a child while it may still be under construction, before it has
    // its geometry or is shown.
    if (e->type() == QEvent::ChildAdded || e->type() == QEvent::ChildRemoved)
      QMetaObject::invokeMethod(
          this, [this] { refresh(); }, Qt::QueuedConnection);
    return QWidget::event(e);
  }
  bool eventFilter(QObject* watched, QEvent* e) override {
    switch (e->type()) {
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::Move:
      case QEvent::Resize:
        // An entry moved to another parent still carries this filter, so its events are ignored
        // once it has left the layer.
        if (watched->parent() == this) refresh();
        break;
      default:
        break;
    }
    return QWidget::eventFilter(watched, e);
  }
};

// The context a route's page gives the alert queue: mounted while the route is in its
// navigator; the route's page; colours of the theme in force; the navigator's overlay layer.
class NavRoutePageContext final : public PageContext {
 public:
  // Held weakly because the route owns this context through `context_`; a strong pointer would
  // keep both alive for good.
  explicit NavRoutePageContext(std::weak_ptr<Route> route) : route_(std::move(route)) {}

  bool mounted() const override {
    auto r = route_.lock();
    // Turns false as soon as the route is popped, although `page()` still gives the widget while
    // it slides out.
    return r && r->isActive() && r->page();
  }
  QWidget* page() const override {
    auto r = route_.lock();
    return r ? r->page() : nullptr;
  }
  AlertColorRoles colorRoles() const override {
    const ColorScheme& s = ThemeFactory::current().scheme;
    AlertColorRoles roles;
    roles.primary = s.primary;
    roles.onPrimary = s.onPrimary;
    roles.secondary = s.secondary;
    roles.onSecondary = s.onSecondary;
    if (s.tertiary) {
      roles.tertiary = s.tertiary;
      roles.onTertiary = s.onTertiary;
    }
    roles.error = s.error;
    roles.onError = s.onError;
    return roles;
  }
  int topSafeAreaInset() const override {
    auto r = route_.lock();
    // Unlike `page()` and `overlayHost()`, which return null, this throws once the page is gone,
    // so callers check first.
    if (!r || !r->page()) throw std::runtime_error("the page is gone");
    return SafeArea::insets(r->page()).top();
  }
  QWidget* overlayHost() const override {
    auto r = route_.lock();
    return r && r->navigator() ? r->navigator()->overlay() : nullptr;
  }

 private:
  std::weak_ptr<Route> route_;
};

// Starts fast and settles slowly: halfway through the time the curve has already covered 0.875 of
// the distance.
QEasingCurve navTransitionCurve() { return QEasingCurve(QEasingCurve::OutCubic); }

}  // namespace

// ---- Route ----

Route::Route(RouteKind kind, PageBuilder builder, RouteSettings settings)
    : kind_(kind),
      builder_(std::move(builder)),
      settings_(std::move(settings)),
      outcome_(std::make_shared<RouteOutcome>()) {}

Route::~Route() = default;

std::shared_ptr<Route> Route::instant(PageBuilder builder, RouteSettings settings) {
  return std::make_shared<Route>(RouteKind::instant, std::move(builder), std::move(settings));
}

std::shared_ptr<Route> Route::standard(PageBuilder builder, RouteSettings settings) {
  return std::make_shared<Route>(RouteKind::standard, std::move(builder), std::move(settings));
}

std::shared_ptr<Route> Route::modal(PageBuilder builder, RouteSettings settings, QColor barrier,
                                    bool barrierDismissible, bool fill) {
  auto r = std::make_shared<Route>(RouteKind::modal, std::move(builder), std::move(settings));
  r->barrier_ = barrier;
  r->fill_ = fill;
  r->barrierDismissible_ = barrierDismissible;
  return r;
}

bool Route::isCurrent() const { return navigator_ && navigator_->current() == this; }

bool Route::isFirst() const {
  return navigator_ && !navigator_->routes().empty() && navigator_->routes().front().get() == this;
}

// A route without a motion counts as fully shown, which covers instant and modal routes and a
// standard one that `install` is still placing.
double Route::transitionValue() const { return motion_ ? motion_->value() : 1.0; }

bool Route::isTransitioning() const { return motion_ && motion_->isAnimating(); }

std::shared_ptr<PageContext> Route::pageContext() {
  // Made on first use and then shared, so callers get the same context. `weak_from_this` needs a
  // route owned by a `shared_ptr`, as the factory functions make it.
  if (!context_) context_ = std::make_shared<NavRoutePageContext>(weak_from_this());
  return context_;
}

void Route::complete(std::optional<QVariant> value) {
  // The first completion wins; a later one changes neither the value nor the waiter.
  if (outcome_->done) return;
  outcome_->done = true;
  outcome_->value = std::move(value);
  // The waiter is cleared before the call is queued, so it resumes once. `keep` holds the outcome
  // until then, because the awaiting side reads the value through a raw pointer.
  if (auto waiter = outcome_->waiter) {
    outcome_->waiter = nullptr;
    // The pusher resumes from the event loop, never inside the navigator's own step.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [waiter, keep = outcome_] { waiter.resume(); },
        Qt::QueuedConnection);
  }
}

// ---- RouteObserver ----

void RouteObserver::subscribe(RouteAware* aware, Route* route) {
  if (!aware || !route) return;
  const auto entry = std::make_pair(route, aware);
  // Subscribing the same pair twice has no effect, so a page may do it on every dependency change
  // and still hear `didPush` once. The pointers are not owned and a pop leaves the entry in place:
  // a page has to unsubscribe before it is destroyed.
  if (std::find(subs_.begin(), subs_.end(), entry) != subs_.end()) return;
  subs_.push_back(entry);
  aware->didPush();
}

void RouteObserver::unsubscribe(RouteAware* aware) {
  subs_.erase(std::remove_if(subs_.begin(), subs_.end(),
                             [aware](const auto& s) { return s.second == aware; }),
              subs_.end());
}

// Returns a copy, so a listener may subscribe or unsubscribe from within its callback without
// disturbing the loop that calls it.
std::vector<RouteAware*> RouteObserver::listenersOf(Route* route) const {
  std::vector<RouteAware*> out;
  for (const auto& [r, a] : subs_)
    if (r == route) out.push_back(a);
  return out;
}

void RouteObserver::didPush(Route*, Route* previous) {
  for (RouteAware* a : listenersOf(previous)) a->didPushNext();
}

void RouteObserver::didPop(Route* route, Route* previous) {
  for (RouteAware* a : listenersOf(route)) a->didPop();
  for (RouteAware* a : listenersOf(previous)) a->didPopNext();
}

// Listeners of the replaced route are dropped without a callback; they do not hear `didPop`.
void RouteObserver::didReplace(Route*, Route* oldRoute) {
  subs_.erase(std::remove_if(subs_.begin(), subs_.end(),
                             [oldRoute](const auto& s) { return s.first == oldRoute; }),
              subs_.end());
}

void RouteObserver::didRemove(Route* route, Route*) { didReplace(nullptr, route); }

// ---- Navigator ----

Navigator::Navigator(QWidget* parent, Clock* clock)
    : QWidget(parent),
      clock_(clock ? *clock : AnimationController::defaultClock()),
      overlay_(new NavOverlayLayer(this)) {
  setObjectName(QStringLiteral("Navigator"));
}

Navigator::~Navigator() {
  // Pages go with the navigator; their pushers learn that nothing came back.
  auto routes = std::move(routes_);
  routes_.clear();
  // The routes were moved out first, so a page that asks this navigator for its current route from
  // `dispose` finds an empty stack. They go from the top down, and observers are not told. The
  // page widgets are deleted afterwards as children of the navigator.
  for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
    Route* r = it->get();
    if (auto* lifecycle = dynamic_cast<PageLifecycle*>(r->page())) lifecycle->dispose();
    r->navigator_ = nullptr;
    r->complete(std::nullopt);
  }
  for (auto& r : leaving_) r->complete(std::nullopt);
}

// The search starts at the parent, so passing a navigator gives the one around it, not itself.
Navigator* Navigator::of(const QWidget* w) {
  for (QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget())
    if (auto* n = qobject_cast<Navigator*>(p)) return n;
  return nullptr;
}

Navigator* Navigator::rootOf(const QWidget* w) {
  if (!w) return nullptr;
  QWidget* window = w->window();
  if (auto* n = qobject_cast<Navigator*>(window)) return n;
  // `of` returns null just for a navigator with no other navigator above it, which marks an
  // outermost one. If several stand side by side, the last one found is returned.
  const auto all = window->findChildren<Navigator*>();
  Navigator* root = nullptr;
  for (Navigator* n : all)
    if (!Navigator::of(n)) root = n;  // outermost
  return root;
}

Route* Navigator::routeOf(const QWidget* w) {
  // Climbs until the widget's direct parent is a navigator; that widget is the candidate page. For
  // a button in a column in a page it stops at the page. A barrier, an overlay entry or a page
  // sliding out matches no route in the stack and gives null.
  for (const QWidget* p = w; p; p = p->parentWidget()) {
    Navigator* n = qobject_cast<Navigator*>(p->parentWidget());
    if (!n) continue;
    for (const auto& r : n->routes_)
      if (r->page() == p) return r.get();
    return nullptr;
  }
  return nullptr;
}

std::shared_ptr<Route> Navigator::routeFor(const RouteSettings& settings) const {
  return onGenerateRoute_ ? onGenerateRoute_(settings) : nullptr;
}

// The outcome is taken by value so that the coroutine frame owns it while the awaiter holds only a
// raw pointer. Being static, the wait does not depend on the navigator's lifetime.
QCoro::Task<std::optional<QVariant>> Navigator::waitFor(std::shared_ptr<RouteOutcome> outcome) {
  const std::optional<QVariant> value = co_await RouteOutcomeWait{outcome.get()};
  co_return value;
}

QCoro::Task<std::optional<QVariant>> Navigator::push(std::shared_ptr<Route> route) {
  // A route can be pushed once: a null, active or already completed one gets a finished outcome,
  // so awaiting it yields no value at once. This is also how an unknown name ends.
  if (!route || route->isActive() || route->outcome_->done) {
    auto none = std::make_shared<RouteOutcome>();
    none->done = true;
    return waitFor(none);
  }
  auto outcome = route->outcome_;
  Route* previous = current();
  // `push` is not itself a coroutine, so the page is built and in place when it returns, before
  // anyone awaits the task. `previous` has to be read earlier, since installing changes
  // `current()`.
  install(route);
  animateIn(route.get(), previous);
  notify([&](NavigatorObserver* o) { o->didPush(route.get(), previous); });
  return waitFor(outcome);
}

QCoro::Task<std::optional<QVariant>> Navigator::pushNamed(const QString& name, QVariant arguments) {
  return push(routeFor(RouteSettings{name, std::move(arguments)}));
}

QCoro::Task<std::optional<QVariant>> Navigator::pushReplacement(std::shared_ptr<Route> route,
                                                                std::optional<QVariant> result) {
  std::shared_ptr<Route> old = routes_.empty() ? nullptr : routes_.back();
  if (!old) return push(std::move(route));
  if (!route || route->isActive()) return push(nullptr);
  auto outcome = route->outcome_;
  // The new route goes in before the old one leaves: [A, B] becomes [A, B, C] and then [A, C], so
  // the stack is not empty in between. The old page goes at once, without sliding out.
  install(route);
  animateIn(route.get(), old.get());
  dispose(old, std::move(result));
  // The new route may have become the first: its app bar must not offer a way back.
  restack();
  notify([&](NavigatorObserver* o) { o->didReplace(route.get(), old.get()); });
  return waitFor(outcome);
}

QCoro::Task<std::optional<QVariant>> Navigator::pushAndRemoveUntil(std::shared_ptr<Route> route,
                                                                   RoutePredicate keep) {
  if (!route || route->isActive()) return push(nullptr);
  // A copy taken before the push, because each removal changes `routes_`. With [A, B, C], a new D
  // and `keep` accepting A, C and then B are removed and [A, D] remains. An empty `keep` removes
  // everything beneath.
  std::vector<std::shared_ptr<Route>> beneath = routes_;
  auto task = push(route);
  bool keptAny = false;
  for (auto it = beneath.rbegin(); it != beneath.rend(); ++it) {
    if (keep && keep(**it)) {
      keptAny = true;
      break;
    }
    removeRoute(it->get());
  }
  // The whole stack is replaced: a page of it still sliding out would fade over the new one
  // (the old layout's chat shown beside the new columns), so it goes at once.
  if (!keptAny) {
    for (const auto& leaving : std::exchange(leaving_, {})) {
      QPointer<QWidget> page = leaving->page_;
      // Clearing the page makes `placeRoute` return early if an animation tick still arrives
      // before the widget is deleted.
      leaving->page_ = nullptr;
      if (page) {
        page->hide();
        page->deleteLater();
      }
    }
  }
  return task;
}

bool Navigator::pop(std::optional<QVariant> result) {
  if (routes_.empty()) return false;
  std::shared_ptr<Route> route = routes_.back();
  Route* previous = routes_.size() > 1 ? routes_[routes_.size() - 2].get() : nullptr;
  const bool animate = route->kind() == RouteKind::standard && route->page();
  // Does by hand what `dispose` does, except hiding and deleting the page, which the animation
  // still needs. The page's own `dispose` therefore runs while the page is still on screen, and it
  // has to bear being painted afterwards.
  if (animate) {
    routes_.pop_back();
    if (auto* lifecycle = dynamic_cast<PageLifecycle*>(route->page())) lifecycle->dispose();
    route->navigator_ = nullptr;
    route->complete(std::move(result));
    animateOut(route, previous);
  } else {
    dispose(route, std::move(result));
  }
  restack();
  notify([&](NavigatorObserver* o) { o->didPop(route.get(), previous); });
  return true;
}

bool Navigator::maybePop(std::optional<QVariant> result) {
  return canPop() && pop(std::move(result));
}

// The test comes before each pop, so a matching route stays: [A, B, C] with `stop` accepting A
// ends as [A]. With an empty `stop`, or one that accepts nothing, the stack ends empty.
void Navigator::popUntil(const RoutePredicate& stop) {
  while (!routes_.empty() && !(stop && stop(*routes_.back()))) pop();
}

void Navigator::removeRoute(Route* route) {
  auto it = std::find_if(routes_.begin(), routes_.end(),
                         [route](const auto& r) { return r.get() == route; });
  // A route that is not in the stack is ignored, so removing it twice does no harm.
  if (it == routes_.end()) return;
  // Observers hear `didPop` in this case, not `didRemove`, and a standard route slides out.
  if (it + 1 == routes_.end()) {
    // The current route: the one beneath becomes current, as after a pop.
    pop();
    return;
  }
  // Erasing may drop the stack's last reference and invalidates `it`, so the route is held and its
  // neighbour looked up first.
  std::shared_ptr<Route> keep = *it;
  Route* previous = it == routes_.begin() ? nullptr : (it - 1)->get();
  dispose(keep, std::nullopt);
  restack();
  notify([&](NavigatorObserver* o) { o->didRemove(keep.get(), previous); });
}

void Navigator::addObserver(NavigatorObserver* observer) {
  if (observer && std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
    observers_.push_back(observer);
}

void Navigator::removeObserver(NavigatorObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

template <typename F>
void Navigator::notify(F f) {
  // Iterates over a copy so that an observer can add or remove observers in its callback. One
  // removed during the round is still called, so it must not be destroyed there.
  auto observers = observers_;
  for (NavigatorObserver* o : observers) f(o);
}

void Navigator::install(const std::shared_ptr<Route>& route) {
  route->navigator_ = this;
  routes_.push_back(route);
  if (route->kind() == RouteKind::modal) {
    auto* barrier = new NavModalBarrier(this, route.get());
    route->barrierWidget_ = barrier;
    barrier->setGeometry(rect());
    barrier->show();
  }
  QWidget* page = route->builder_ ? route->builder_() : nullptr;
  // A missing builder or a null result gives a blank page, so the code after this can count on a
  // widget.
  if (!page) page = new QWidget;
  route->page_ = page;
  // `setParent` hides the widget, hence the explicit `show` below. Parent and position are set
  // before `initState`, so a page can find its navigator and route there, but generally not yet in
  // its constructor.
  page->setParent(this);
  page->installEventFilter(this);
  placeRoute(route.get());
  if (auto* lifecycle = dynamic_cast<PageLifecycle*>(page)) {
    lifecycle->initState();
    lifecycle->didChangeDependencies();
  }
  page->show();
  restack();
}

void Navigator::dispose(const std::shared_ptr<Route>& route, std::optional<QVariant> result) {
  auto it = std::find(routes_.begin(), routes_.end(), route);
  // The route leaves the stack before its page's `dispose` runs, while `navigator_` stays set
  // until after that call.
  if (it != routes_.end()) routes_.erase(it);
  QPointer<QWidget> page = route->page_;
  if (auto* lifecycle = dynamic_cast<PageLifecycle*>(page.data())) lifecycle->dispose();
  route->navigator_ = nullptr;
  route->page_ = nullptr;
  if (QWidget* barrier = route->barrierWidget_) {
    // The barrier may be handling the tap that removes its route.
    barrier->hide();
    barrier->deleteLater();
  }
  // Deletion is deferred because the pop often comes from a handler inside this very page, which
  // still has to return.
  if (page) {
    page->hide();
    page->deleteLater();
  }
  route->complete(std::move(result));
}

void Navigator::placeRoute(Route* route) {
  QWidget* page = route->page();
  if (!page) return;
  if (route->barrierWidget_) route->barrierWidget_->setGeometry(rect());
  if (!route->fill_) {
    QSize hint = page->sizeHint().isValid() ? page->sizeHint() : page->size();
    // The size hint is kept within the page's minimum and maximum and then within the navigator,
    // and the result is centred: 400x300 in 800x600 lands at (200, 150).
    hint = hint.expandedTo(page->minimumSize()).boundedTo(page->maximumSize()).boundedTo(size());
    page->setGeometry(
        QRect(QPoint((width() - hint.width()) / 2, (height() - hint.height()) / 2), hint));
    return;
  }
  const double v = route->transitionValue();
  // In a navigator 1000 high the page starts 80 pixels down, is at 40 when the value is 0.5 and
  // reaches 0 at 1.
  const int dy = route->kind() == RouteKind::standard
                     ? static_cast<int>((1 - v) * height() * kNavSlideFraction)
                     : 0;
  page->setGeometry(QRect(0, dy, width(), height()));
}

void Navigator::animateIn(Route* route, Route* below) {
  Q_UNUSED(below);
  if (route->kind() != RouteKind::standard || !route->page()) return;
  route->motion_ = new AnimationController(Route::kStandardTransition, route->page(), &clock_);
  auto* effect = new QGraphicsOpacityEffect(route->page());
  effect->setOpacity(0);
  route->page()->setGraphicsEffect(effect);
  QPointer<QWidget> page = route->page();
  // Ticks may come after the route has been removed, so the handlers hold route and page weakly
  // and give up when either is gone.
  std::weak_ptr<Route> weak = route->weak_from_this();
  connect(route->motion_, &AnimationController::valueChanged, this, [this, weak, page] {
    auto r = weak.lock();
    if (!r || !page) return;
    if (auto* e = qobject_cast<QGraphicsOpacityEffect*>(page->graphicsEffect()))
      e->setOpacity(std::clamp(r->transitionValue(), 0.0, 1.0));
    placeRoute(r.get());
  });
  route->motion_->animateTo(1, navTransitionCurve(), [this, weak, page] {
    // The opacity effect draws the page through an offscreen image, so it is dropped on arrival.
    // The `restack` that follows can then hide the routes the page now covers.
    if (page) page->setGraphicsEffect(nullptr);
    if (weak.lock()) restack();
  });
  // `install` ran `restack` while the route had no motion yet, which hid the routes beneath.
  // Running it again during the motion shows them under the fade.
  restack();
}

void Navigator::animateOut(const std::shared_ptr<Route>& route, Route* below) {
  Q_UNUSED(below);
  // This reference also keeps the tick handler from `animateIn` working, since that handler holds
  // the route only weakly.
  leaving_.push_back(route);
  QPointer<QWidget> page = route->page_;
  // A route that slid in reuses its controller and connected handler; running the value back to 0
  // reverses the slide and the fade.
  if (!route->motion_) {
    route->motion_ = new AnimationController(Route::kStandardTransition, page, &clock_);
    route->motion_->setValue(1);
    connect(route->motion_, &AnimationController::valueChanged, this, [this, route, page] {
      if (!page) return;
      if (auto* e = qobject_cast<QGraphicsOpacityEffect*>(page->graphicsEffect()))
        e->setOpacity(std::clamp(route->transitionValue(), 0.0, 1.0));
      placeRoute(route.get());
    });
  }
  // The effect from the way in was removed on arrival; if the route is popped before that, the
  // existing one is kept.
  if (!page->graphicsEffect()) page->setGraphicsEffect(new QGraphicsOpacityEffect(page));
  page->raise();
  overlay_->raise();
  route->motion_->animateTo(0, navTransitionCurve(), [this, route, page] {
    leaving_.erase(std::remove(leaving_.begin(), leaving_.end(), route), leaving_.end());
    route->page_ = nullptr;
    if (page) {
      page->hide();
      page->deleteLater();
    }
  });
}

void Navigator::restack() {
  // From the top down, every route is shown until one covers the whole navigator: a page route
  // that is not still coming in.
  size_t firstShown = 0;
  // With page A, modal M and standard page S coming in, the search passes S and M and stops at A,
  // so all three are shown. Once S has arrived it stops at S, and A and M are hidden.
  for (size_t i = routes_.size(); i-- > 0;) {
    Route* r = routes_[i].get();
    if (r->kind() != RouteKind::modal && !r->isTransitioning()) {
      firstShown = i;
      break;
    }
  }
  // Raising from the bottom up rebuilds the widget order to match the stack, with each barrier
  // directly beneath its own page.
  for (size_t i = 0; i < routes_.size(); ++i) {
    Route* r = routes_[i].get();
    const bool shown = i >= firstShown;
    if (r->barrierWidget_) {
      r->barrierWidget_->setVisible(shown);
      if (shown) r->barrierWidget_->raise();
    }
    if (QWidget* page = r->page()) {
      page->setVisible(shown);
      if (shown) page->raise();
      RouteInfo::setCanPop(page, i > 0);
    }
  }
  // Pages sliding out are no longer in `routes_`, so they are raised separately above the new top;
  // the overlay comes last to stay over them.
  for (auto& r : leaving_)
    if (r->page()) r->page()->raise();
  overlay_->raise();
}

void Navigator::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // Hidden routes are placed too, so a page has the right size when it is uncovered.
  for (auto& r : routes_) placeRoute(r.get());
  for (auto& r : leaving_) placeRoute(r.get());
  overlay_->setGeometry(rect());
  static_cast<NavOverlayLayer*>(overlay_)->refresh();
}

bool Navigator::eventFilter(QObject* watched, QEvent* e) {
  auto* page = qobject_cast<QWidget*>(watched);
  if (!page || page->parentWidget() != this) return QWidget::eventFilter(watched, e);
  Route* route = nullptr;
  for (auto& r : routes_)
    if (r->page() == page) route = r.get();
  // A popped page is no longer found here, so it gets no further lifecycle calls while it slides
  // out.
  if (!route) return QWidget::eventFilter(watched, e);
  auto* lifecycle = dynamic_cast<PageLifecycle*>(page);
  switch (e->type()) {
    case QEvent::Show:
      // `restack` hides and shows a page repeatedly; the flag limits `onFirstFrame` to the first
      // time. The queued call holds the route weakly and does nothing if the route was popped
      // meanwhile.
      if (!route->firstFrameQueued_) {
        route->firstFrameQueued_ = true;
        std::weak_ptr<Route> weak = route->weak_from_this();
        QMetaObject::invokeMethod(
            this,
            [weak] {
              auto r = weak.lock();
              if (!r || !r->isActive()) return;
              if (auto* l = dynamic_cast<PageLifecycle*>(r->page())) l->onFirstFrame();
            },
            Qt::QueuedConnection);
      }
      break;
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::Resize:
      // Changes before the first show are skipped, because `install` itself calls
      // `didChangeDependencies` right after `initState`.
      if (lifecycle && route->firstFrameQueued_) lifecycle->didChangeDependencies();
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, e);
}
