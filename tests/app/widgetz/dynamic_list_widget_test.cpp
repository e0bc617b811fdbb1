// The virtualised list: only rows in view exist, reversed and top-down placement, insertions
// and removals that shift rows without rebuilding them, the over-pull.
#include "app/widgetz/dynamic_list_widget.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QApplication>

#include "tests/app/widgetz/kit_test_support.h"

namespace {

using namespace std::chrono_literals;

// Rows of fixed heights; the value names the row.
class HeightRows final : public DynamicListNotifyAbstract<int> {
 public:
  int estimate = 50;
  int built = 0;
  QWidget* genWidget(QWidget* parent, size_t index, const NamedRowValues&, size_t) override {
    ++built;
    auto* w = new QWidget(parent);
    w->setFixedHeight(heightOf(llist[index]));
    w->setProperty("value", llist[index]);
    return w;
  }
  std::string rowKey(size_t index) const override { return std::to_string(llist[index]); }
  int estimatedRowHeight(size_t) const override { return estimate; }
  static int heightOf(int value) { return 40 + value % 3 * 10; }
  void insertAt(size_t index, int value) {
    llist.insert(llist.begin() + static_cast<std::ptrdiff_t>(index), value);
    announce(ListChange{ListChange::Kind::inserted, index});
  }
  void removeAt(size_t index) {
    llist.erase(llist.begin() + static_cast<std::ptrdiff_t>(index));
    announce(ListChange{ListChange::Kind::removed, index});
  }
};

class DynamicListWidgetTest : public KitWindowTest {
 protected:
  DynamicListWidget* makeList(int rows, bool reverse, int padding = 0) {
    std::vector<int> values(static_cast<size_t>(rows));
    for (int i = 0; i < rows; ++i) values[static_cast<size_t>(i)] = i + 1;
    notifier->setList(values);
    DynamicListWidget::Options o;
    o.reverse = reverse;
    o.listPaddingTop = o.listPaddingBottom = padding;
    auto* list = new DynamicListWidget(notifier, nullptr, nullptr, o, window.get());
    list->setGeometry(0, 0, 400, 600);
    list->show();
    return list;
  }
  static void flushDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  static std::map<int, QPointer<QWidget>> byValue(DynamicListWidget* list) {
    std::map<int, QPointer<QWidget>> out;
    for (const auto& [i, w] : list->rowWidgets()) out[w->property("value").toInt()] = w;
    return out;
  }

  std::shared_ptr<HeightRows> notifier = std::make_shared<HeightRows>();
};

TEST_F(DynamicListWidgetTest, TenThousandRowsBuildOnlyTheRowsNearTheViewNewestAtTheBottom) {
  DynamicListWidget* list = makeList(10'000, true, 80);
  const auto rows = list->rowWidgets();
  // The view (600) plus one view of margin each way, rows at least 40 high.
  EXPECT_LE(rows.size(), 3u * 600 / 40 + 2);
  EXPECT_GE(rows.size(), 600u / 60);
  EXPECT_EQ(rows.begin()->first, 0u);
  EXPECT_LE(notifier->built, static_cast<int>(rows.size()));
  // Index 0 sits at the bottom, above the 80 px of padding; index 1 right above it.
  EXPECT_EQ(rows.at(0)->geometry().bottom() + 1, 600 - 80);
  EXPECT_EQ(rows.at(1)->geometry().bottom() + 1, rows.at(0)->geometry().top());
  EXPECT_EQ(list->objectName(), QStringLiteral("ListDynamicWidget"));

  // Far up the list, the rows there exist and those at the bottom are gone.
  list->scrollController().jumpTo(200'000);
  flushDeletes();
  const auto far = list->rowWidgets();
  EXPECT_LE(far.size(), 3u * 600 / 40 + 2);
  EXPECT_GT(far.begin()->first, 1000u);
  EXPECT_EQ(list->findChildren<QWidget*>(QString(), Qt::FindChildrenRecursively).size(),
            far.size() + 1);  // the rows and the viewport
  // The oldest row shows at the maximum offset, below the top padding.
  list->scrollController().jumpTo(list->scrollController().maxScrollExtent());
  EXPECT_EQ(list->rowWidgets().rbegin()->first, 9'999u);
  EXPECT_EQ(list->rowWidgets().rbegin()->second->geometry().top(), 80);
}

TEST_F(DynamicListWidgetTest, TopDownWithoutTheReverseFlag) {
  DynamicListWidget* list = makeList(50, false, 10);
  const auto rows = list->rowWidgets();
  EXPECT_EQ(rows.at(0)->geometry().top(), 10);
  EXPECT_EQ(rows.at(1)->geometry().top(), rows.at(0)->geometry().bottom() + 1);
  // The wheel turned down shows later rows.
  QWheelEvent down(QPointF(100, 100), list->mapToGlobal(QPointF(100, 100)), QPoint(0, -120),
                   QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(list, &down);
  EXPECT_EQ(list->scrollController().pixels(), 120);
}

TEST_F(DynamicListWidgetTest, AnInsertionAtTheNewestEndShowsTheRowAndKeepsTheOthers) {
  DynamicListWidget* list = makeList(1'000, true);
  const auto before = byValue(list);
  const int builtBefore = notifier->built;
  notifier->insertAt(0, 5'000);
  flushDeletes();
  const auto rows = list->rowWidgets();
  ASSERT_TRUE(rows.count(0));
  EXPECT_EQ(rows.at(0)->property("value").toInt(), 5'000);
  EXPECT_EQ(rows.at(0)->geometry().bottom() + 1, 600);
  EXPECT_EQ(notifier->built, builtBefore + 1);  // the new row alone was built
  // Every earlier row widget that is still near the view is the same object, one index up.
  const auto after = byValue(list);
  int kept = 0;
  for (const auto& [value, w] : before) {
    if (!after.count(value)) continue;
    EXPECT_EQ(after.at(value), w) << value;
    EXPECT_EQ(rows.at(static_cast<size_t>(value)), w.data());  // value v was index v-1, now v
    ++kept;
  }
  EXPECT_GE(kept, static_cast<int>(before.size()) - 2);
}

TEST_F(DynamicListWidgetTest, ScrolledAwayAnInsertionOrRemovalMovesNothingInView) {
  DynamicListWidget* list = makeList(1'000, true);
  list->scrollController().jumpTo(5'000);
  const auto snapshot = [&] {
    std::map<int, QRect> out;
    for (const auto& [i, w] : list->rowWidgets()) {
      if (w->geometry().intersects(QRect(0, 0, 400, 600)))
        out[w->property("value").toInt()] = w->geometry();
    }
    return out;
  };
  const auto before = snapshot();
  ASSERT_FALSE(before.empty());
  const double p = list->scrollController().pixels();
  notifier->insertAt(0, 7'001);  // height 40 + 7001 % 3 * 10 = 60, built only when seen
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(list->scrollController().pixels(), p + notifier->estimate);
  notifier->removeAt(1);  // the first of the old rows, far below the view
  flushDeletes();
  EXPECT_EQ(snapshot(), before);
}

TEST_F(DynamicListWidgetTest, AMeasuredHeightKeepsTheRowsInViewInPlace) {
  notifier->estimate = 20;  // every row measures taller than estimated
  DynamicListWidget* list = makeList(2'000, true);
  list->scrollController().jumpTo(20'000);
  const auto rows = list->rowWidgets();
  // The rows in view touch each other: each lies right above the previous index.
  for (auto it = std::next(rows.begin()); it != rows.end(); ++it) {
    EXPECT_EQ(it->second->geometry().bottom() + 1, std::prev(it)->second->geometry().top());
  }
  const int firstTop = rows.begin()->second->geometry().top();
  // Scrolling by 1 px moves every row in view by exactly 1 px, though rows further up are
  // built and measured on the way.
  list->scrollController().scrollBy(1);
  EXPECT_EQ(list->rowWidgets().begin()->second->geometry().top(), firstTop + 1);
}

TEST_F(DynamicListWidgetTest, TheOverPullStopsAt100AndSettles150MsAfterTheLastInput) {
  DynamicListWidget* list = makeList(100, true);
  ListScrollController& scroll = list->scrollController();
  const double max = scroll.maxScrollExtent();
  ASSERT_GT(max, 0);
  scroll.jumpTo(max);
  for (int i = 0; i < 3; ++i) {
    QWheelEvent up(QPointF(100, 100), list->mapToGlobal(QPointF(100, 100)), QPoint(0, 60),
                   QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(list, &up);
  }
  EXPECT_EQ(scroll.pixels(), max + ListScrollController::kMaxOverpull);
  EXPECT_EQ(scroll.overpull(), 100);
  clock.advance(149ms);
  EXPECT_EQ(scroll.overpull(), 100);
  clock.advance(1ms);
  EXPECT_EQ(scroll.pixels(), max);
  // Never past the newest end.
  scroll.jumpTo(0);
  scroll.scrollBy(-50);
  EXPECT_EQ(scroll.pixels(), 0);
}

TEST_F(DynamicListWidgetTest, ADragScrollsAndIsNoTap) {
  DynamicListWidget* list = makeList(100, true);
  int gestures = 0;
  list->onScrollStart = [&] { ++gestures; };
  QWidget* row = list->rowWidgets().at(2);
  const auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    QMouseEvent e(type, at, row->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(row, &e);
  };
  send(QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton);
  send(QEvent::MouseMove, {10, 30}, Qt::LeftButton);  // past the slop: the drag starts here
  send(QEvent::MouseMove, {10, 70}, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, {10, 70}, Qt::NoButton);
  EXPECT_EQ(gestures, 1);
  EXPECT_EQ(list->scrollController().pixels(), 40);  // pulled down: older rows come in
}

}  // namespace
