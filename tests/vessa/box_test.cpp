#include "vessa/box.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store_fixture.h"
#include "vessa/lazy_box.h"

namespace vessa::testing {
namespace {

using ::testing::ElementsAre;

struct Seen {
  Key key;
  Value value;
  bool deleted;
  friend bool operator==(const Seen&, const Seen&) = default;
  friend std::ostream& operator<<(std::ostream& o, const Seen& s) {
    return o << (s.deleted ? "del " : "put ") << s.key.toString() << "=" << s.value.toString();
  }
};

// Records every event of a box until it goes away.
struct EventLog {
  std::vector<Seen> events;
  bool done = false;
  std::shared_ptr<BoxBase> box;
  ChangeNotifier::Subscription subscription = 0;

  void attach(std::shared_ptr<BoxBase> b) {
    box = std::move(b);
    subscription = box->watch(
        [this](const BoxEvent& e) {
          events.push_back({e.key, e.value, e.deleted});
        },
        [this] { done = true; });
  }
  ~EventLog() {
    if (box) box->unwatch(subscription);
  }
};

std::vector<Key> keysOf(const BoxBase& box) { return {box.keys().begin(), box.keys().end()}; }

class Boxes : public StoreTest, public ::testing::WithParamInterface<bool> {
 protected:
  std::shared_ptr<BoxBaseImpl> open(const std::string& name, CompactionStrategy s = {}) {
    if (GetParam()) return root->openLazyBox(name, std::move(s));
    return root->openBox(name, std::move(s));
  }
  // The value as `get` reads it, whatever the kind.
  static Value read(BoxBaseImpl& box, const Key& key) { return box.loadValue(key); }
};

INSTANTIATE_TEST_SUITE_P(Kinds, Boxes, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Lazy" : "InMemory"; });

TEST_P(Boxes, KeysComeInKeyOrderAndSurviveReopening) {
  auto box = open("order");
  box->put("text", 1);
  box->put(5, 2);
  box->put("B", 3);
  box->put(0, 4);
  box->put("a", 5);
  EXPECT_THAT(keysOf(*box), ElementsAre(Key(0), Key(5), Key("B"), Key("a"), Key("text")));
  box->close();

  auto again = open("order");
  EXPECT_THAT(keysOf(*again), ElementsAre(Key(0), Key(5), Key("B"), Key("a"), Key("text")));
  EXPECT_EQ(read(*again, "a"), Value(5));
  EXPECT_EQ(read(*again, 99), Value());
}

TEST_P(Boxes, OverwriteKeepsOneEntryAndCountsTheObsoleteFrame) {
  auto box = open("twice");
  EventLog log;
  log.attach(box);
  box->put(1, "a");
  box->put(1, "b");
  EXPECT_EQ(box->length(), 1);
  EXPECT_EQ(box->deletedEntries(), 1);
  EXPECT_THAT(log.events, ElementsAre(Seen{1, "a", false}, Seen{1, "b", false}));
  EXPECT_EQ(read(*box, 1), Value("b"));
}

TEST_P(Boxes, DeletionEventCarriesTheRemovedValueOnlyInMemory) {
  auto box = open("del");
  box->put(1, "v");
  EventLog log;
  log.attach(box);
  box->deleteKey(1);
  box->deleteKey(1);  // absent: no event
  Value removed = GetParam() ? Value() : Value("v");
  EXPECT_THAT(log.events, ElementsAre(Seen{1, removed, true}));
  EXPECT_FALSE(box->containsKey(1));
}

TEST_P(Boxes, DeletingOnlyAbsentKeysWritesNothingAndSkipsTheCompactionCheck) {
  int asked = 0;
  auto box = open("absent", [&](int64_t, int64_t) {
    ++asked;
    return false;
  });
  box->put(1, "x");
  ASSERT_EQ(asked, 1);
  int64_t size = fileSize("absent.vessa");
  files.appendsBeforeFailure = 0;  // any append would throw
  box->deleteAll({2, 3});
  files.appendsBeforeFailure = -1;
  EXPECT_EQ(fileSize("absent.vessa"), size);
  EXPECT_EQ(asked, 1);
}

TEST_P(Boxes, ClearRemovesEverythingWithOneEventPerEntry) {
  auto box = open("clear");
  box->putAll({{1, "a"}, {2, "b"}, {3, "c"}});
  box->put(1, "a2");
  EventLog log;
  log.attach(box);
  EXPECT_EQ(box->clear(), 3);
  EXPECT_EQ(log.events.size(), 3u);
  for (const auto& e : log.events) EXPECT_TRUE(e.deleted);
  EXPECT_EQ(box->deletedEntries(), 0);
  EXPECT_EQ(fileSize("clear.vessa"), 0);
  box->put(9, "after");
  box->close();
  EXPECT_THAT(keysOf(*open("clear")), ElementsAre(Key(9)));
}

TEST_P(Boxes, ListenersRunAfterTheOperationAndInOrder) {
  auto box = open("events");
  std::vector<int64_t> lengthsSeen;
  std::vector<Seen> seen;
  box->watch([&](const BoxEvent& e) {
    lengthsSeen.push_back(box->length());
    seen.push_back({e.key, e.value, e.deleted});
    // A listener's own write is delivered after the events already queued.
    if (e.key == Key(1) && !e.deleted) box->put(100, "from listener");
  });
  box->putAll({{1, "a"}, {2, "b"}});
  // Both entries were in the box before the first listener call.
  EXPECT_THAT(lengthsSeen, ElementsAre(2, 3, 3));
  EXPECT_THAT(seen, ElementsAre(Seen{1, "a", false}, Seen{2, "b", false},
                                Seen{100, "from listener", false}));
}

TEST_P(Boxes, ClosedBoxRefusesEveryGuardedOperation) {
  auto box = open("closed");
  box->put(1, "x");
  EventLog log;
  log.attach(box);
  box->close();
  EXPECT_TRUE(log.done);
  EXPECT_NO_THROW(box->close());
  EXPECT_FALSE(box->isOpen());
  EXPECT_EQ(box->name(), "closed");
  EXPECT_EQ(box->lazy(), GetParam());

  std::vector<std::function<void()>> guarded = {
      [&] { box->keys(); },        [&] { box->length(); },
      [&] { box->isEmpty(); },     [&] { box->containsKey(1); },
      [&] { read(*box, 1); },      [&] { box->put(2, "y"); },
      [&] { box->putAll({}); },    [&] { box->deleteKey(1); },
      [&] { box->deleteAll({}); }, [&] { box->clear(); },
      [&] { box->compact(); },     [&] { box->watch([](const BoxEvent&) {}); },
  };
  for (const auto& op : guarded) EXPECT_EQ(vessaErrorOf(op), "Box has already been closed.");
  EXPECT_EQ(box->getFrames().size(), 1u);  // the inspector may still look
}

TEST_P(Boxes, FailedAppendLeavesMemoryAsBeforeAndTheFileUntouched) {
  auto box = open("fail");
  box->put("k", "old");
  EventLog log;
  log.attach(box);
  int64_t size = fileSize("fail.vessa");

  // Each failing append still writes part of its batch before it reports.
  files.bytesOfFailingAppend = 5;
  for (auto failing : std::vector<std::function<void()>>{[&] { box->put("k", "new"); },
                                                         [&] { box->put("fresh", 1); },
                                                         [&] { box->deleteKey("k"); }}) {
    files.appendsBeforeFailure = 0;
    EXPECT_THROW(failing(), FileSystemError);
  }

  EXPECT_EQ(read(*box, "k"), Value("old"));
  EXPECT_FALSE(box->containsKey("fresh"));
  EXPECT_EQ(fileSize("fail.vessa"), size);
  if (GetParam()) {
    EXPECT_TRUE(log.events.empty());  // a lazy box changes memory only after the write
  } else {
    // The in-memory box showed each write at once and took it back.
    EXPECT_THAT(log.events, ElementsAre(Seen{"k", "new", false}, Seen{"k", "old", false},
                                        Seen{"fresh", 1, false}, Seen{"fresh", 1, true},
                                        Seen{"k", "old", true}, Seen{"k", "old", false}));
  }
  box->put("k", "newer");
  box->close();
  EXPECT_EQ(read(*open("fail"), "k"), Value("newer"));
}

TEST_P(Boxes, CompactionRunsWhenTheStrategySaysSo) {
  std::vector<std::pair<int64_t, int64_t>> asked;
  auto box = open("compact", [&](int64_t entries, int64_t deleted) {
    asked.emplace_back(entries, deleted);
    return deleted >= 3;
  });
  for (int i = 0; i < 3; ++i) box->put(1, i);
  box->put(2, "two");
  int64_t before = fileSize("compact.vessa");
  box->put(1, "last");  // the third obsolete frame
  EXPECT_EQ(asked.back(), std::make_pair(int64_t{2}, int64_t{3}));
  EXPECT_EQ(box->deletedEntries(), 0);
  EXPECT_LT(fileSize("compact.vessa"), before);
  EXPECT_EQ(read(*box, 1), Value("last"));
  EXPECT_EQ(read(*box, 2), Value("two"));
  box->close();
  auto again = open("compact");
  EXPECT_EQ(read(*again, 1), Value("last"));
  EXPECT_EQ(again->deletedEntries(), 0);
}

TEST(DefaultCompactionStrategy, Thresholds) {
  struct Case {
    int64_t entries, deleted;
    bool compact;
  };
  for (const auto& c : std::vector<Case>{{400, 61, true},
                                         {407, 61, false},
                                         {0, 60, false},
                                         {1, 60, false},
                                         {0, 61, true},
                                         {61, 61, true}})
    EXPECT_EQ(defaultCompactionStrategy(c.entries, c.deleted), c.compact)
        << c.entries << " entries, " << c.deleted << " deleted";
}

using TypedBoxes = StoreTest;

TEST_F(TypedBoxes, RecordBoxesAnswerTheirRecordType) {
  auto notes = root->openBox<Note>("notes");
  notes->put(1, std::make_shared<Note>("one"));
  std::shared_ptr<Note> n = notes->get(1);
  EXPECT_EQ(n->text, "one");
  EXPECT_EQ(notes->get(2), nullptr);
  std::vector<std::string> texts;
  for (const auto& v : notes->values()) texts.push_back(v->text);
  EXPECT_THAT(texts, ElementsAre("one"));

  // A value of another type under a record box's key is an error, not a null.
  static_cast<BoxImpl&>(*notes).put(3, "text");
  EXPECT_THROW(notes->get(3), VessaError);
}

TEST_F(TypedBoxes, LazyReadsGiveDistinctObjectsEachAssociated) {
  auto lazy = root->openLazyBox<Note>("lazy");
  lazy->put(1, std::make_shared<Note>("x"));
  auto a = lazy->get(1);
  auto b = lazy->get(1);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->key(), Key(1));
  EXPECT_EQ(b->box().get(), static_cast<BoxBase*>(lazy.get()));
}

}  // namespace
}  // namespace vessa::testing
