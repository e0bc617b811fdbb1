// The page stack of one window. A route holds a page made on demand, its settings (name and
// argument), its kind and the result it is popped with; the pusher awaits that result.
//
//   auto route = Route::standard([] { return new SettingsPage; }, {"/settings"});
//   std::optional<QVariant> r = co_await navigator->push(route);
//   ...on the page:  Navigator::of(this)->pop(QVariant(true));
//
// Kinds: instant (shown at once), standard (a 300 ms fade-and-slide on the Clock) and modal
// (over the page under it, on a barrier; a barrier tap pops with none). Only the topmost route
// is current; a modal route over a page makes that page not current.
//
// Page lifecycle: a page that implements `PageLifecycle` is told when it is set up (right after
// it is made), after its first frame (a queued call after it is first shown), when its
// dependencies change (the theme or its size) and when it is disposed (its route removed, just
// before the widget goes). A page is mounted while its route is in the navigator.
//
// The overlay layer lies over every route; alert banners and other overlay entries go there.
// Everything here is used on the UI thread only.
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>
#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AnimationController;
class Clock;
class Navigator;
class PageContext;

struct RouteSettings {
  QString name;  // empty: a route without a name
  QVariant arguments;
};

enum class RouteKind { instant, standard, modal };

// What a route's pusher waits for.
struct RouteOutcome {
  bool done = false;
  std::optional<QVariant> value;
  std::coroutine_handle<> waiter;
};

struct RouteOutcomeWait {
  RouteOutcome* outcome;
  bool await_ready() const noexcept { return outcome->done; }
  void await_suspend(std::coroutine_handle<> h) noexcept { outcome->waiter = h; }
  std::optional<QVariant> await_resume() const { return outcome->value; }
};

class Route : public std::enable_shared_from_this<Route> {
 public:
  using PageBuilder = std::function<QWidget*()>;

  static constexpr std::chrono::milliseconds kStandardTransition{300};

  Route(RouteKind kind, PageBuilder builder, RouteSettings settings);
  ~Route();

  static std::shared_ptr<Route> instant(PageBuilder builder, RouteSettings settings = {});
  static std::shared_ptr<Route> standard(PageBuilder builder, RouteSettings settings = {});
  // `barrier` is painted under the page over the whole navigator; a tap on it pops with none
  // when `barrierDismissible`. The page is centred at its size hint, or fills the navigator
  // when `fill` (a page that lays out and paints its own barrier).
  static std::shared_ptr<Route> modal(PageBuilder builder, RouteSettings settings = {},
                                      QColor barrier = QColor(0, 0, 0, 138),
                                      bool barrierDismissible = true, bool fill = false);

  RouteKind kind() const { return kind_; }
  const RouteSettings& settings() const { return settings_; }
  // The page, made when the route enters a navigator; null before and after.
  QWidget* page() const { return page_; }
  Navigator* navigator() const { return navigator_; }
  // In a navigator: pushed and not yet removed.
  bool isActive() const { return navigator_ != nullptr; }
  bool isCurrent() const;
  bool isFirst() const;
  // Where the route's transition stands: 0 (coming in) .. 1 (fully shown).
  double transitionValue() const;
  bool isTransitioning() const;
  // The page context this route's page gives the alert queue.
  std::shared_ptr<PageContext> pageContext();

  QColor barrierColor() const { return barrier_; }
  bool barrierDismissible() const { return barrierDismissible_; }

  // Only whoever pushed the route waits; anything else may observe the outcome too.
  const RouteOutcome& outcome() const { return *outcome_; }

 private:
  friend class Navigator;
  void complete(std::optional<QVariant> value);

  RouteKind kind_;
  PageBuilder builder_;
  RouteSettings settings_;
  QPointer<QWidget> page_;
  QPointer<QWidget> barrierWidget_;
  Navigator* navigator_ = nullptr;
  AnimationController* motion_ = nullptr;
  std::shared_ptr<RouteOutcome> outcome_;
  std::shared_ptr<PageContext> context_;
  QColor barrier_;
  bool barrierDismissible_ = true;
  bool fill_ = true;
  bool firstFrameQueued_ = false;
};

// Lifecycle of a page; implemented by pages that need it.
class PageLifecycle {
 public:
  virtual ~PageLifecycle() = default;
  virtual void initState() {}
  virtual void didChangeDependencies() {}
  virtual void onFirstFrame() {}
  virtual void dispose() {}
};

class NavigatorObserver {
 public:
  virtual ~NavigatorObserver() = default;
  virtual void didPush(Route* /*route*/, Route* /*previous*/) {}
  virtual void didPop(Route* /*route*/, Route* /*previous*/) {}
  virtual void didReplace(Route* /*newRoute*/, Route* /*oldRoute*/) {}
  virtual void didRemove(Route* /*route*/, Route* /*previous*/) {}
};

// What a page learns of the routes around its own.
class RouteAware {
 public:
  virtual ~RouteAware() = default;
  virtual void didPush() {}
  virtual void didPop() {}
  // A route was pushed over this page's route / the route over it was popped.
  virtual void didPushNext() {}
  virtual void didPopNext() {}
};

// A navigator observer that pages subscribe to with their route.
class RouteObserver final : public NavigatorObserver {
 public:
  void subscribe(RouteAware* aware, Route* route);
  // Removes `aware` from every route.
  void unsubscribe(RouteAware* aware);

  void didPush(Route* route, Route* previous) override;
  void didPop(Route* route, Route* previous) override;
  void didReplace(Route* newRoute, Route* oldRoute) override;
  void didRemove(Route* route, Route* previous) override;

 private:
  std::vector<RouteAware*> listenersOf(Route* route) const;
  std::vector<std::pair<Route*, RouteAware*>> subs_;
};

class Navigator final : public QWidget {
  Q_OBJECT

 public:
  // Gives the route for a name and argument, or null when the name is unknown.
  using RouteFactory = std::function<std::shared_ptr<Route>(const RouteSettings&)>;
  using RoutePredicate = std::function<bool(const Route&)>;

  explicit Navigator(QWidget* parent = nullptr, Clock* clock = nullptr);
  ~Navigator() override;

  // The navigator that holds `w` (null when none does).
  static Navigator* of(const QWidget* w);
  // The root navigator of `w`'s window: the outermost navigator in it.
  static Navigator* rootOf(const QWidget* w);
  // The route whose page holds `w` (null when none).
  static Route* routeOf(const QWidget* w);

  void setOnGenerateRoute(RouteFactory factory) { onGenerateRoute_ = std::move(factory); }
  std::shared_ptr<Route> routeFor(const RouteSettings& settings) const;

  // Pushes a route; the task ends with the value the route is popped with (none when it is
  // removed without one, or when the route is null).
  QCoro::Task<std::optional<QVariant>> push(std::shared_ptr<Route> route);
  // Resolves the name through the route table; an unknown name pushes nothing and ends at once
  // with none.
  QCoro::Task<std::optional<QVariant>> pushNamed(const QString& name, QVariant arguments = {});
  // Replaces the current route; the old one is completed with `result`.
  QCoro::Task<std::optional<QVariant>> pushReplacement(std::shared_ptr<Route> route,
                                                       std::optional<QVariant> result = {});
  // Pushes, then removes every route beneath down to the first that `keep` accepts.
  QCoro::Task<std::optional<QVariant>> pushAndRemoveUntil(std::shared_ptr<Route> route,
                                                          RoutePredicate keep);
  // Pops the current route with `result` (even the last one); false when there is none.
  bool pop(std::optional<QVariant> result = {});
  // Pops only when something would remain beneath.
  bool maybePop(std::optional<QVariant> result = {});
  bool canPop() const { return routes_.size() > 1; }
  void popUntil(const RoutePredicate& stop);
  // Takes a route out wherever it is, completing it with none.
  void removeRoute(Route* route);

  const std::vector<std::shared_ptr<Route>>& routes() const { return routes_; }
  Route* current() const { return routes_.empty() ? nullptr : routes_.back().get(); }
  bool isCurrent(const Route* route) const { return route && route == current(); }

  void addObserver(NavigatorObserver* observer);
  void removeObserver(NavigatorObserver* observer);

  // The top layer over every route: overlay entries are its children.
  QWidget* overlay() const { return overlay_; }
  Clock& clock() const { return clock_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void install(const std::shared_ptr<Route>& route);
  // Takes the route out of the stack, disposes its page and completes it.
  void dispose(const std::shared_ptr<Route>& route, std::optional<QVariant> result);
  void animateIn(Route* route, Route* below);
  void animateOut(const std::shared_ptr<Route>& route, Route* below);
  void restack();
  void placeRoute(Route* route);
  static QCoro::Task<std::optional<QVariant>> waitFor(std::shared_ptr<RouteOutcome> outcome);
  template <typename F>
  void notify(F f);

  Clock& clock_;
  RouteFactory onGenerateRoute_;
  std::vector<std::shared_ptr<Route>> routes_;
  // Routes popped but still animating out.
  std::vector<std::shared_ptr<Route>> leaving_;
  std::vector<NavigatorObserver*> observers_;
  QWidget* overlay_;
};
