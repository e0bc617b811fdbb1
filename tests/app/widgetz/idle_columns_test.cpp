// Chat columns left alone cost nothing: once a column with every kind of row (texts, a picture,
// files, reactions, notices of the chat space) has settled, turning the event loop and moving
// the clock paints nothing, lays nothing out and runs no timer but the worker's health check.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <map>
#include <set>

#include "app/notify/dynamic_messages_notify.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/chat_widget.h"
#include "tests/app/widget_chatz/attachment_test_support.h"

namespace {

using attach_test::meta;
using attach_test::pngBytes;
using attach_test::toBytes;

// Counts the paints, layout requests and timer events that one window's widgets, and the objects
// they own, receive.
class IdleEventCounter final : public QObject {
 public:
  explicit IdleEventCounter(QWidget* window) : window_(window) {
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~IdleEventCounter() override { QCoreApplication::instance()->removeEventFilter(this); }

  std::map<QString, int> paints, layouts, timers;

  static int total(const std::map<QString, int>& m) {
    int n = 0;
    for (const auto& [_, c] : m) n += c;
    return n;
  }
  static std::string names(const std::map<QString, int>& m) {
    std::string out;
    for (const auto& [name, c] : m) out += name.toStdString() + " x" + std::to_string(c) + "; ";
    return out;
  }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    const QEvent::Type t = e->type();
    if (t != QEvent::Paint && t != QEvent::LayoutRequest && t != QEvent::Timer) return false;
    // Whatever belongs to the window: its widgets and the objects they own (a text control's
    // cursor, an animation).
    bool inWindow = false;
    for (QObject* up = o; up && !inWindow; up = up->parent()) inWindow = up == window_;
    if (!inWindow) return false;
    const QString name = QString::fromLatin1(o->metaObject()->className()) + u'/' + o->objectName();
    (t == QEvent::Paint ? paints : t == QEvent::LayoutRequest ? layouts : timers)[name]++;
    return false;
  }

 private:
  QPointer<QWidget> window_;
};

class IdleColumnsTest : public attach_test::AttachmentFixture {
 public:
  IdleColumnsTest() {
    AnimationController::setZeroLength(true);
    AnimationController::setDefaultClock(&clock);
    // A member who reacts and writes.
    channel->othersMap.set("ann-uuid", std::make_shared<SomebodyStateUI>("ann-uuid", "Ann"));
  }
  ~IdleColumnsTest() override {
    window.reset();
    vornel_test::pumpEvents();
    AnimationController::setDefaultClock(nullptr);
    AnimationController::setZeroLength(false);
  }

  MsgDataUIPtr msg(int minutesAgo, MsgType type, std::string content, bool me = false,
                   std::optional<std::string> content2 = std::nullopt) {
    MsgDataOptions o;
    o.timestamp = vessa::DateTime{(clock.nowMs() - minutesAgo * 60'000LL) * 1000, false};
    o.content2 = std::move(content2);
    const std::string user = me ? channel->me->uuid : "ann-uuid";
    auto m = std::make_shared<MsgDataUI>(MsgData(std::move(content), type, user, o), me);
    m->sender = me ? channel->me : channel->othersMap.find(user);
    return m;
  }

  // Newest first: every kind of row a chat space shows while nothing moves.
  MsgDataUIList rows() {
    MsgDataUIList list;
    list.push_back(msg(1, MsgType::text, "see https://example.org and the picture below", true));
    auto picture = msg(2, MsgType::attachment, "our garden at noon, a long caption that wraps");
    picture->attachments = MsgDataAttachments(
        {meta("f1", "garden.jpg", "image/jpeg", 5000, AttachmentStatus::complete, "t1")});
    list.push_back(picture);
    auto files = msg(3, MsgType::attachment, "the notes and the plan", true);
    files->attachments = MsgDataAttachments({meta("f2", "notes.txt", "text/plain", 120),
                                             meta("f3", "plan.pdf", "application/pdf", 9000)});
    for (auto& m : files->attachments->items) m.status = AttachmentStatus::complete;
    list.push_back(files);
    auto reacted = msg(4, MsgType::text, "a message people liked");
    reacted->reactions = MsgDataUI::Reactions{{"\U0001F44D", {"ann-uuid", channel->me->uuid}},
                                              {"\U0001F525", {"ann-uuid"}}};
    list.push_back(reacted);
    list.push_back(msg(5, MsgType::emoji_large, "\U0001F389"));
    list.push_back(msg(6, MsgType::alias, "Ann"));
    list.push_back(msg(7, MsgType::decrypt_error, "", false, std::string("diagnostics: bad tag")));
    list.push_back(msg(8, MsgType::leave, ""));
    list.push_back(msg(9, MsgType::clear_messages, ""));
    for (int i = 10; i < 16; ++i)
      list.push_back(msg(i, MsgType::text, "older message " + std::to_string(i), i % 2 == 0));
    return list;
  }

  // `count` columns side by side over the same chat space, each with its own list.
  void open(int count) {
    window = std::make_unique<QWidget>();
    window->resize(380 * count, 760);
    const MsgDataUIList list = rows();
    for (int i = 0; i < count; ++i) {
      auto notify = std::make_shared<DynamicMessagesNotify>(clock);
      notify->setList(list);
      auto* column = new ChatWidget(
          channel, notify, std::make_shared<ChatWidgetController>(), [] {}, window.get(), &clock);
      column->setGeometry(380 * i, 0, 380, 760);
      notifies.push_back(notify);
    }
    window->show();
  }

  // Answers every thumbnail and file request not answered yet.
  void answerWorker() {
    vornel_test::pumpEvents();
    for (const auto& cls : {"LoadAttachmentThumbnailCmd", "LoadAttachmentFileCmd"}) {
      for (const vessa::Map& cmd : worker().commandsOf(cls)) {
        const int64_t id = commandId(cmd);
        if (!answered.insert(id).second) continue;
        const vessa::Bytes bytes = std::string(cls) == "LoadAttachmentFileCmd"
                                       ? toBytes(QByteArray("line one\nline two\n"))
                                       : toBytes(pngBytes(64, 48));
        if (std::string(cls) == "LoadAttachmentFileCmd")
          worker().reply(LoadAttachmentFileResult(id, true, bytes));
        else
          worker().reply(LoadAttachmentThumbnailResult(id, true, bytes));
      }
    }
    vornel_test::pumpEvents();
  }

  // Frames of 16 ms: the clock moves and the loop turns; returns the clock's timers that fired.
  int turn(int frames) {
    int fired = 0;
    for (int i = 0; i < frames; ++i) {
      fired += clock.advance(std::chrono::milliseconds(16));
      answerWorker();
    }
    return fired;
  }

  void expectIdle() {
    turn(250);  // previews in, layouts settled, the column's own start-up timers run out
    ASSERT_EQ(worker().countOf("LoadAttachmentsMetaCmd"), 0) << "records come from the messages";
    ASSERT_GT(worker().countOf("LoadAttachmentThumbnailCmd"), 0);
    const int knocksBefore = worker().countOf("KnockKnockCmd");
    IdleEventCounter counter(window.get());
    const int fired = turn(1000);  // 16 s: one health check falls due at least once
    const int knocks = worker().countOf("KnockKnockCmd") - knocksBefore;
    EXPECT_EQ(IdleEventCounter::total(counter.paints), 0)
        << IdleEventCounter::names(counter.paints);
    EXPECT_EQ(IdleEventCounter::total(counter.layouts), 0)
        << IdleEventCounter::names(counter.layouts);
    EXPECT_EQ(IdleEventCounter::total(counter.timers), 0)
        << IdleEventCounter::names(counter.timers);
    // The only timer on the clock while idle: the worker's health check, one knock per tick.
    EXPECT_GE(knocks, 1);
    EXPECT_EQ(fired, knocks);
  }

  std::unique_ptr<QWidget> window;
  std::vector<std::shared_ptr<DynamicMessagesNotify>> notifies;
  std::set<int64_t> answered;
};

TEST_F(IdleColumnsTest, OneColumnWithEveryRowKindIsStillOnceSettled) {
  open(1);
  expectIdle();
}

TEST_F(IdleColumnsTest, FourColumnsWithEveryRowKindAreStillOnceSettled) {
  open(4);
  expectIdle();
}

}  // namespace
