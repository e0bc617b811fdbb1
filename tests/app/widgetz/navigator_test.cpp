/*
 * Drives a real navigator on virtual time and checks its stack, the results it hands back and what
 * it tells observers and pages. A test pushes small named routes, moves the clock with
 * `ui.advance` when a transition matters, and runs `settleEvents` before it reads a result or
 * expects a deleted page to be gone. Results arrive in `r1` to `r3` as nested optionals: the outer
 * one is set once the route's task has ended, the inner one when the route gave a value. Recorders
 * write calls down as text, so their order is checked along with their content.
 */
#include "app/widgetz/navigator.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>

#include "app/widgetz/desktop_aware_app_bar.h"
#include "app/widgetz/modal_host.h"
#include "tests/app/widgetz/nav_test_support.h"

namespace {

using namespace std::chrono_literals;
using vornel_test::collectRouteResult;
using vornel_test::RouteResult;
using vornel_test::settleEvents;

// A page that records its lifecycle.
class LifecyclePage : public QWidget, public PageLifecycle {
 public:
  // The log belongs to the test and must outlive the page, as `dispose` still writes to it.
  explicit LifecyclePage(std::vector<std::string>* log) : log_(log) {}
  void initState() override { log_->push_back("init"); }
  void didChangeDependencies() override { log_->push_back("deps"); }
  void onFirstFrame() override { log_->push_back("firstFrame"); }
  void dispose() override { log_->push_back("dispose"); }

 private:
  std::vector<std::string>* log_;
};

class RecordingObserver : public NavigatorObserver {
 public:
  void didPush(Route* r, Route* p) override { add("push", r, p); }
  void didPop(Route* r, Route* p) override { add("pop", r, p); }
  void didReplace(Route* n, Route* o) override { add("replace", n, o); }
  void didRemove(Route* r, Route* p) override { add("remove", r, p); }
  std::vector<std::string> events;

 private:
  // Gives texts such as "push /b /a"; a missing route becomes "-", as for the first push on an
  // empty stack.
  void add(const char* what, Route* a, Route* b) {
    auto name = [](Route* r) { return r ? r->settings().name.toStdString() : std::string("-"); };
    events.push_back(std::string(what) + " " + name(a) + " " + name(b));
  }
};

class RecordingAware : public RouteAware {
 public:
  void didPush() override { events.push_back("didPush"); }
  void didPop() override { events.push_back("didPop"); }
  void didPushNext() override { events.push_back("didPushNext"); }
  void didPopNext() override { events.push_back("didPopNext"); }
  std::vector<std::string> events;
};

// Instant is the default, so tests about the stack alone need not move the clock.
std::shared_ptr<Route> page(const char* name, RouteKind kind = RouteKind::instant) {
  return std::make_shared<Route>(
      kind, [] { return new QWidget; }, RouteSettings{QString::fromLatin1(name), {}});
}

// The names run from the bottom of the stack to its top.
std::vector<std::string> names(const Navigator& n) {
  std::vector<std::string> out;
  for (const auto& r : n.routes()) out.push_back(r->settings().name.toStdString());
  return out;
}

class NavigatorTest : public testing::Test {
 protected:
  NavigatorTest() {
    nav = std::make_unique<Navigator>(nullptr, &ui.clock);
    nav->resize(500, 800);
    nav->show();
  }
  // The navigator goes first, while its clock is alive, and the events it leaves behind are run
  // before the other members are destroyed.
  ~NavigatorTest() override {
    nav.reset();
    settleEvents();
  }
  // Declared first, so it is built before the navigator that uses its clock and destroyed after
  // it.
  vornel_test::UiClockScope ui;
  RouteResult r1, r2, r3;  // before the navigator, which completes its routes as it goes
  std::unique_ptr<Navigator> nav;
};

TEST_F(NavigatorTest, PushThenPopHandsTheResultToThePusher) {
  nav->push(page("/a"));
  auto b = page("/b", RouteKind::standard);
  // The returned task is not kept; the coroutine goes on by itself and fills `r1` when the route
  // completes.
  collectRouteResult(nav->push(b), &r1);
  // 400 ms is longer than the 300 ms transition, so the pop below starts from a page that has
  // fully arrived.
  ui.advance(400ms);
  // A `QPointer` turns null when its widget is destroyed, so it can be asked after the page has
  // gone.
  QPointer<QWidget> bPage = b->page();
  ASSERT_TRUE(bPage);
  EXPECT_TRUE(nav->pop(QVariant(42)));
  // The stack changes inside `pop`; the result follows through the event loop, and the page itself
  // stays until its transition ends.
  EXPECT_FALSE(b->isActive());
  EXPECT_EQ(nav->current()->settings().name, "/a");
  settleEvents();
  ASSERT_TRUE(r1.has_value());
  ASSERT_TRUE(r1->has_value());
  EXPECT_EQ((*r1)->toInt(), 42);
  // The page leaves with its transition, then goes.
  EXPECT_TRUE(bPage);
  ui.advance(400ms);
  EXPECT_FALSE(bPage);
}

TEST_F(NavigatorTest, ReplaceAndRemoveUntilCompleteTheRoutesTheyTakeOut) {
  RecordingObserver observer;
  nav->addObserver(&observer);
  nav->push(page("/a"));
  collectRouteResult(nav->push(page("/b")), &r1);
  // The value given here is the result of the route being replaced, so it arrives in `r1`; `r2`
  // belongs to the new "/c".
  collectRouteResult(nav->pushReplacement(page("/c"), QVariant(QStringLiteral("replaced"))), &r2);
  EXPECT_EQ(names(*nav), (std::vector<std::string>{"/a", "/c"}));
  nav->push(page("/d"));
  // Routes come off from the top until the test accepts one, and that one stays: "/d" and "/c" go,
  // "/a" is kept.
  nav->pushAndRemoveUntil(page("/e"), [](const Route& r) { return r.settings().name == "/a"; });
  EXPECT_EQ(names(*nav), (std::vector<std::string>{"/a", "/e"}));
  // A test that accepts no route clears the whole stack beneath the new page.
  nav->pushAndRemoveUntil(page("/f"), [](const Route&) { return false; });
  EXPECT_EQ(names(*nav), (std::vector<std::string>{"/f"}));
  settleEvents();
  ASSERT_TRUE(r1 && *r1);
  EXPECT_EQ((*r1)->toString(), "replaced");
  ASSERT_TRUE(r2.has_value());
  EXPECT_FALSE(r2->has_value());  // removed: none
  // The new route is reported before the removals, which run from the top down, each with the
  // route beneath it. The last has none, hence "-".
  EXPECT_EQ(observer.events,
            (std::vector<std::string>{"push /a -", "push /b /a", "replace /c /b", "push /d /c",
                                      "push /e /d", "remove /d /c", "remove /c /a", "push /f /e",
                                      "remove /e /a", "remove /a -"}));
}

// A page that slides out belongs to the stack that a replacement of the whole stack takes out:
// it goes at once instead of fading over the new page. Replacing only the top lets it finish.
TEST_F(NavigatorTest, ReplacingTheWholeStackEndsAPageStillLeaving) {
  for (const bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "whole stack" : "above the first");
    // Each pass starts by clearing what the one before left on the stack.
    nav->pushAndRemoveUntil(page("/a"), [](const Route&) { return false; });
    auto b = page("/b", RouteKind::standard);
    nav->push(b);
    ui.advance(400ms);
    QPointer<QWidget> bPage = b->page();
    ASSERT_TRUE(nav->pop());
    ASSERT_TRUE(bPage && bPage->isVisible());  // still sliding out
    // With `whole` the test accepts nothing and "/a" goes too; without it "/a" is accepted at once
    // and stays.
    nav->pushAndRemoveUntil(page("/c"), [whole](const Route&) { return !whole; });
    // Read before any event runs: with the whole stack gone, the leaving page must already be
    // hidden or deleted, though its own transition has time left.
    EXPECT_EQ(bPage && bPage->isVisible(), !whole);
    settleEvents();
    // The events delete the page of a fully replaced stack, but they move no time, so the other
    // page is still on its way out.
    EXPECT_EQ(bPage.isNull(), whole);
    ui.advance(400ms);
    settleEvents();
    EXPECT_FALSE(bPage);
  }
}

TEST_F(NavigatorTest, TheFirstRouteCannotPop) {
  auto a = page("/a");
  nav->push(a);
  EXPECT_FALSE(nav->canPop());
  // `maybePop` refuses with false and leaves the stack as it was, so it may be called without
  // asking `canPop` first.
  EXPECT_FALSE(nav->maybePop());
  EXPECT_EQ(nav->routes().size(), 1u);
  EXPECT_TRUE(a->isFirst());
  EXPECT_FALSE(RouteInfo::canPop(a->page()));
  auto b = page("/b");
  nav->push(b);
  EXPECT_TRUE(RouteInfo::canPop(b->page()));
  // The answer belongs to the page's own route and not to the stack: "/a" still has nothing
  // beneath it, even with "/b" on top.
  EXPECT_FALSE(RouteInfo::canPop(a->page()));
  EXPECT_TRUE(nav->maybePop());
  EXPECT_FALSE(nav->maybePop());
}

TEST_F(NavigatorTest, AModalRouteMakesThePageUnderItNotTopmostAndItsBarrierPopsWithNone) {
  auto a = page("/a");
  nav->push(a);
  auto dialog = Route::modal(
      [] {
        auto* w = new QWidget;
        w->setFixedSize(200, 100);
        return w;
      },
      RouteSettings{QStringLiteral("dialog"), {}});
  collectRouteResult(nav->push(dialog), &r1);
  EXPECT_FALSE(a->isCurrent());
  EXPECT_TRUE(dialog->isCurrent());
  EXPECT_TRUE(a->page()->isVisible());  // still shown under the barrier
  // `childAt` gives the topmost child at that point. The dialog is 200 x 100 in a window of 500 x
  // 800, so the corner is left to the barrier.
  QWidget* barrier = nav->childAt(5, 5);
  ASSERT_NE(barrier, nullptr);
  QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(5, 5));
  settleEvents();
  EXPECT_TRUE(a->isCurrent());
  // The outer optional is set because the route ended; the inner one is empty because a barrier
  // tap gives no value.
  ASSERT_TRUE(r1.has_value());
  EXPECT_FALSE(r1->has_value());

  // The kit's modals are modal routes on the window's navigator.
  auto* content = new QWidget;
  content->setFixedSize(100, 100);
  // Any widget inside the window will do as the starting point; the modal's route lands on this
  // navigator, which then holds two.
  collectRouteResult(ModalHost::show(a->page(), content, {}), &r2);
  EXPECT_FALSE(a->isCurrent());
  EXPECT_EQ(nav->routes().size(), 2u);
  ModalHost::close(content, QVariant(7));
  settleEvents();
  EXPECT_TRUE(a->isCurrent());
  ASSERT_TRUE(r2 && *r2);
  EXPECT_EQ((*r2)->toInt(), 7);
}

TEST_F(NavigatorTest, TheRouteObserverTellsPagesOfRoutesAboveThem) {
  RouteObserver routeObserver;
  nav->addObserver(&routeObserver);
  auto a = page("/a");
  nav->push(a);
  RecordingAware aware;
  // The route is already on the stack when the page subscribes, yet "didPush" is expected first,
  // so subscribing itself has to report it.
  routeObserver.subscribe(&aware, a.get());
  auto b = page("/b");
  nav->push(b);
  RecordingAware awareB;
  routeObserver.subscribe(&awareB, b.get());
  // One pop reaches both sides: the leaving route hears `didPop` and the one it uncovers
  // `didPopNext`.
  nav->pop();
  EXPECT_EQ(aware.events, (std::vector<std::string>{"didPush", "didPushNext", "didPopNext"}));
  EXPECT_EQ(awareB.events, (std::vector<std::string>{"didPush", "didPop"}));
  routeObserver.unsubscribe(&aware);
  nav->push(page("/c"));
  // The count stays at 3, as a push after `unsubscribe` is no longer reported.
  EXPECT_EQ(aware.events.size(), 3u);
}

TEST_F(NavigatorTest, AnUnknownNameGivesNoRoute) {
  nav->setOnGenerateRoute([](const RouteSettings& s) -> std::shared_ptr<Route> {
    if (s.name == "/known") return page("/known");
    return nullptr;
  });
  // A null from the generator is passed on as it is, so callers of `routeFor` must check for it.
  EXPECT_EQ(nav->routeFor({QStringLiteral("/nope"), {}}), nullptr);
  // A name without a route must not leave its opener waiting: the task ends with no value before
  // any event runs, and the stack is untouched.
  collectRouteResult(nav->pushNamed(QStringLiteral("/nope")), &r1);
  ASSERT_TRUE(r1.has_value());  // ends at once
  EXPECT_FALSE(r1->has_value());
  EXPECT_TRUE(nav->routes().empty());
  nav->pushNamed(QStringLiteral("/known"));
  EXPECT_EQ(names(*nav), (std::vector<std::string>{"/known"}));
}

TEST_F(NavigatorTest, InstantRoutesShowAtOnceAndStandardOnesAfter300ms) {
  auto a = page("/a");
  nav->push(a);
  EXPECT_FALSE(a->isTransitioning());
  EXPECT_EQ(a->transitionValue(), 1.0);
  EXPECT_TRUE(a->page()->isVisible());
  auto b = page("/b", RouteKind::standard);
  nav->push(b);
  EXPECT_TRUE(b->isTransitioning());
  EXPECT_TRUE(a->page()->isVisible());  // the page beneath shows through the fade
  // 290 ms is just short of the 300 ms transition; the next 30 ms make 320 and carry it past the
  // end.
  ui.advance(290ms);
  EXPECT_TRUE(b->isTransitioning());
  EXPECT_LT(b->transitionValue(), 1.0);
  ui.advance(30ms);
  EXPECT_FALSE(b->isTransitioning());
  EXPECT_EQ(b->transitionValue(), 1.0);
  // Once the new page covers it fully, the page beneath is hidden, though its route stays on the
  // stack.
  EXPECT_FALSE(a->page()->isVisible());
}

TEST_F(NavigatorTest, PagesAreToldOfTheirLifecycle) {
  std::vector<std::string> log;
  auto route = std::make_shared<Route>(
      RouteKind::instant, [&log] { return new LifecyclePage(&log); },
      RouteSettings{QStringLiteral("/p"), {}});
  nav->push(page("/base"));
  nav->push(route);
  // Both calls come inside `push`, before the event loop has run; the first frame needs the loop
  // and so follows after `settleEvents`.
  EXPECT_EQ(log, (std::vector<std::string>{"init", "deps"}));
  settleEvents();
  EXPECT_EQ(log.back(), "firstFrame");
  log.clear();
  nav->resize(600, 800);  // the size is a dependency
  // The resize is reported at once, and `initState` does not run a second time.
  EXPECT_EQ(log, (std::vector<std::string>{"deps"}));
  EXPECT_TRUE(route->pageContext()->mounted());
  EXPECT_EQ(route->pageContext()->overlayHost(), nav->overlay());
  nav->pop();
  // An instant route has no transition to wait for, so the page is disposed of inside `pop`.
  EXPECT_EQ(log.back(), "dispose");
  // The test still holds the route, so its context can be asked after the pop; code that keeps a
  // context should check `mounted()` before using it.
  EXPECT_FALSE(route->pageContext()->mounted());
}

}  // namespace
