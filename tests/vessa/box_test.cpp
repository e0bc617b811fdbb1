/*
 * Tests boxes against real files: what they hold in memory, what reaches the file, which events
 * listeners get, and what a later opening finds. The parameterized tests run once with an
 * in-memory box and once with a lazy one, and branch on the parameter where the two differ, as in
 * the value a deletion reports. Typical tests put values, close the box and open it again under
 * the same name, so that the second look depends on the file. Failing appends are provoked through
 * the fixture's file layer, and a killed child process shows what an interrupted batch leaves
 * behind.
 */
#include "vessa/box.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>

#include "store_fixture.h"
#include "vessa/lazy_box.h"

namespace vessa::testing {
namespace {

using ::testing::ElementsAre;

// Holds an event as a value of its own, so a test can compare whole sequences after the listener
// has returned. The stream operator makes googletest print a mismatch as, for example, "put 1=a"
// instead of raw bytes.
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

  // The callbacks keep a pointer to this log, so it must not be copied or moved once attached.
  // Attach it once only: a second call would overwrite the subscription, and the first could no
  // longer be removed.
  void attach(std::shared_ptr<BoxBase> b) {
    box = std::move(b);
    subscription = box->watch(
        [this](const BoxEvent& e) {
          events.push_back({e.key, e.value, e.deleted});
        },
        [this] { done = true; });
  }
  // Ends the subscription before the events it writes to disappear; the shared pointer keeps the
  // box alive until then. A test may have closed the box already, so unwatch must not throw on a
  // closed box: an exception leaving a destructor ends the program.
  ~EventLog() {
    if (box) box->unwatch(subscription);
  }
};

std::vector<Key> keysOf(const BoxBase& box) { return {box.keys().begin(), box.keys().end()}; }

class Boxes : public StoreTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The parameter is true for a lazy box. Both kinds come back as their common base, so one test
  // body serves both.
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
  // Integers come before text, and text is ordered by its bytes: "B" (0x42) before "a" (0x61)
  // before "text". The puts above use another order on purpose.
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
  // An overwrite appends a second frame and leaves the first in the file, where it counts as
  // obsolete until a compaction removes it.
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
  // A lazy box has no value in memory to report, so its event carries null.
  Value removed = GetParam() ? Value() : Value("v");
  EXPECT_THAT(log.events, ElementsAre(Seen{1, removed, true}));
  EXPECT_FALSE(box->containsKey(1));
}

TEST_P(Boxes, DeletingOnlyAbsentKeysWritesNothingAndSkipsTheCompactionCheck) {
  int asked = 0;
  // The strategy counts how often it is asked and never agrees, so no compaction can change the
  // file size that is compared below.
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
  // The result counts live entries, not frames: four frames were written, but key 1 had two of
  // them.
  EXPECT_EQ(box->clear(), 3);
  EXPECT_EQ(log.events.size(), 3u);
  for (const auto& e : log.events) EXPECT_TRUE(e.deleted);
  EXPECT_EQ(box->deletedEntries(), 0);
  EXPECT_EQ(fileSize("clear.vessa"), 0);
  // A put after the clear, followed by reopening, shows that appending starts again at the
  // beginning of the emptied file.
  box->put(9, "after");
  box->close();
  EXPECT_THAT(keysOf(*open("clear")), ElementsAre(Key(9)));
}

TEST_P(Boxes, ListenersRunAfterTheOperationAndInOrder) {
  auto box = open("events");
  std::vector<int64_t> lengthsSeen;
  std::vector<Seen> seen;
  // The key test also keeps the listener from writing endlessly: its own put raises an event for
  // key 100, which does not match.
  box->watch([&](const BoxEvent& e) {
    lengthsSeen.push_back(box->length());
    seen.push_back({e.key, e.value, e.deleted});
    // A listener's own write is delivered after the events already queued.
    if (e.key == Key(1) && !e.deleted) box->put(100, "from listener");
  });
  // Event 1 sees two entries and adds the third. Event 2 was already queued, so it comes next and
  // sees three; the event for 100 comes last and also sees three.
  box->putAll({{1, "a"}, {2, "b"}});
  // Both entries were in the box before the first listener call.
  EXPECT_THAT(lengthsSeen, ElementsAre(2, 3, 3));
  EXPECT_THAT(seen, ElementsAre(Seen{1, "a", false}, Seen{2, "b", false},
                                Seen{100, "from listener", false}));
}

// A batch handed over (moved) is written, kept and announced exactly as the same batch copied,
// repeated keys, text keys, stored objects and large values included; the copied batch stays
// as it was.
TEST_P(Boxes, HandedOverBatchEndsAsACopiedOne) {
  auto note = std::make_shared<Note>("n");
  // A shared starting batch: key 1 appears twice, and the entry at index 3 is the stored object.
  const BoxBase::Entries entries = {
      {1, "a"}, {"text", Value(Bytes(5000, 7))}, {1, "again"}, {2, Value(note)}, {3, List{1, "x"}}};
  auto copied = open("copied");
  auto handed = open("handed");
  EventLog copiedLog, handedLog;
  copiedLog.attach(copied);
  handedLog.attach(handed);
  copied->putAll(entries);
  // The object may be stored under its key in one box only: the other box gets its twin.
  BoxBase::Entries moved = entries;
  moved[3].second = Value(std::make_shared<Note>("n"));
  handed->putAll(std::move(moved));

  EXPECT_EQ(entries[1].second, Value(Bytes(5000, 7)));
  EXPECT_EQ(entries[3].second, Value(note));
  EXPECT_EQ(keysOf(*handed), keysOf(*copied));
  for (const Key& k : keysOf(*copied)) {
    SCOPED_TRACE(k.toString());
    Value a = read(*copied, k), b = read(*handed, k);
    // Each box holds its own Note, so the objects are compared by their text. The event comparison
    // below leaves key 2 out for the same reason.
    if (k == Key(2)) {
      EXPECT_EQ(b.object<Note>()->text, "n");
    } else {
      EXPECT_EQ(b, a);
    }
  }
  ASSERT_EQ(handedLog.events.size(), copiedLog.events.size());
  for (size_t i = 0; i < copiedLog.events.size(); ++i) {
    if (copiedLog.events[i].key != Key(2)) {
      EXPECT_EQ(handedLog.events[i], copiedLog.events[i]);
    }
  }
  copied->close();
  handed->close();
  auto bytesOf = [&](const std::string& name) {
    std::ifstream in(file(name), std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
  };
  // Equal bytes also cover what reading values back cannot show, such as the order in which the
  // frames were written.
  EXPECT_EQ(bytesOf("handed.vessa"), bytesOf("copied.vessa"));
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

  // The empty batches belong here too: the check for a closed box must come before any shortcut
  // for having nothing to do.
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
    // Set again for each operation because one setting fails one append: after the loop the put of
    // "newer" succeeds without a reset.
    files.appendsBeforeFailure = 0;
    EXPECT_THROW(failing(), FileSystemError);
  }

  EXPECT_EQ(read(*box, "k"), Value("old"));
  EXPECT_FALSE(box->containsKey("fresh"));
  // Each failed append had already written part of a frame, so an unchanged size means that the
  // box cut the file back.
  EXPECT_EQ(fileSize("fail.vessa"), size);
  if (GetParam()) {
    EXPECT_TRUE(log.events.empty());  // a lazy box changes memory only after the write
  } else {
    // The in-memory box showed each write at once and took it back.
    EXPECT_THAT(log.events, ElementsAre(Seen{"k", "new", false}, Seen{"k", "old", false},
                                        Seen{"fresh", 1, false}, Seen{"fresh", 1, true},
                                        Seen{"k", "old", true}, Seen{"k", "old", false}));
  }
  // The next write must land directly after the last whole frame. If partial bytes were left in
  // between, reopening would not reach this one.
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
  // Three puts to one key leave two obsolete frames, one short of what the strategy waits for.
  for (int i = 0; i < 3; ++i) box->put(1, i);
  box->put(2, "two");
  int64_t before = fileSize("compact.vessa");
  box->put(1, "last");  // the third obsolete frame
  // The strategy is asked after the write has been counted and before compaction: two live entries
  // and three obsolete frames. The count below is zero again because the rewritten file holds just
  // the live frames.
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

// Lists nested `depth` deep around `inner`.
Value nested(int depth, Value inner = Value()) {
  Value v = std::move(inner);
  for (int i = 0; i < depth; ++i) {
    List wrap;  // moved in, not copied: copying a deep value at every level is quadratic
    wrap.push_back(std::move(v));
    v = Value(std::move(wrap));
  }
  return v;
}

// Each limit of the reader with its neighbours: what lies inside is written and read back,
// what lies outside is refused at the put, before memory or file change.
TEST_P(Boxes, ValuesTheReaderWouldRefuseAreRefusedAtPut) {
  // Times are held in microseconds but stored as milliseconds in a double. The limits are not
  // symmetrical: up to 999 microseconds past the latest date are accepted and dropped, while one
  // microsecond before the earliest is refused.
  constexpr int64_t kDateMicros = 8'640'000'000'000'000'000LL;  // 8.64e15 ms from the epoch
  // Above 2^53, doubles are two apart, so only even milliseconds are exact; this is
  // 9,223,372,036,854,774 of them. One more is odd and rounds up to ...776, which as microseconds
  // exceeds the largest 64-bit integer, so that duration is refused.
  constexpr int64_t kDurationMicros = 9'223'372'036'854'774'000LL;  // largest exact in ms
  constexpr int64_t kMax = INT64_MAX, kMin = INT64_MIN;
  struct Case {
    const char* what;
    Value value;
    std::optional<Value> readBack;  // none: refused
  };
  // The depth cases show what counts as a level. A plain integer inside 512 lists is accepted, but
  // a date-time or a record takes a level itself, so it fits inside 511 lists and not inside 512.
  const std::vector<Case> cases = {
      {"512 nested lists", nested(512, 1), nested(512, 1)},
      {"513 nested lists", nested(513, 1), std::nullopt},
      {"600 nested lists", nested(600), std::nullopt},
      {"date-time at depth 512", nested(511, DateTime{0, true}), nested(511, DateTime{0, true})},
      {"date-time at depth 513", nested(512, DateTime{0, true}), std::nullopt},
      {"record at depth 513", nested(512, Value(std::make_shared<Note>("deep"))), std::nullopt},
      {"latest date-time", DateTime{kDateMicros + 999, true}, DateTime{kDateMicros, true}},
      {"date-time past the latest", DateTime{kDateMicros + 1000, true}, std::nullopt},
      {"date-time at the microsecond limit", DateTime{kMax, false}, std::nullopt},
      {"earliest date-time", DateTime{-kDateMicros, false}, DateTime{-kDateMicros, false}},
      {"date-time before the earliest", DateTime{-kDateMicros - 1, false}, std::nullopt},
      {"date-time at the lowest microsecond", DateTime{kMin, true}, std::nullopt},
      {"latest date-time without zone", DateTimeWithoutTZ{kDateMicros},
       DateTimeWithoutTZ{kDateMicros}},
      {"date-time without zone past it", DateTimeWithoutTZ{kDateMicros + 1000}, std::nullopt},
      {"date-time without zone at the limit", DateTimeWithoutTZ{kMax}, std::nullopt},
      {"earliest date-time without zone", DateTimeWithoutTZ{-kDateMicros},
       DateTimeWithoutTZ{-kDateMicros}},
      {"date-time without zone before it", DateTimeWithoutTZ{-kDateMicros - 1}, std::nullopt},
      {"longest duration", Duration{kDurationMicros}, Duration{kDurationMicros}},
      {"duration rounded past the range", Duration{kDurationMicros + 1000}, std::nullopt},
      {"duration of the largest microseconds", Duration{kMax}, std::nullopt},
      {"most negative duration", Duration{-kDurationMicros}, Duration{-kDurationMicros}},
      {"negative duration rounded past it", Duration{-kDurationMicros - 1000}, std::nullopt},
      {"duration of the lowest microseconds", Duration{kMin}, std::nullopt},
      {"big integer of 255 digits", BigInt::parse(std::string(255, '7')),
       BigInt::parse(std::string(255, '7'))},
      {"big integer of 256 digits", BigInt::parse(std::string(256, '7')), std::nullopt},
  };
  auto box = open("limits");
  box->put("before", "kept");
  EventLog log;
  log.attach(box);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    int64_t size = fileSize("limits.vessa");
    size_t events = log.events.size();
    if (c.readBack) {
      // The index of the case is its key, which lets the loop after reopening find the result.
      box->put(static_cast<int64_t>(i), c.value);
      continue;
    }
    EXPECT_THROW(box->put(static_cast<int64_t>(i), c.value), std::exception);
    // Alone and inside a batch: nothing of it reaches the file or memory.
    EXPECT_THROW(box->putAll({{"other", 1}, {static_cast<int64_t>(i), c.value}}), std::exception);
    EXPECT_EQ(fileSize("limits.vessa"), size);
    EXPECT_FALSE(box->containsKey(static_cast<int64_t>(i)));
    // "other" comes first in the batch and is valid by itself, so its absence shows that the whole
    // batch is checked before any of it is applied.
    EXPECT_FALSE(box->containsKey("other"));
    EXPECT_EQ(log.events.size(), events);
  }
  box->close();
  auto again = open("limits");
  EXPECT_EQ(read(*again, "before"), Value("kept"));
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    // Refused keys must be missing from the file as well, and the accepted ones are compared with
    // what the file can hold, not with what was put.
    EXPECT_EQ(again->containsKey(static_cast<int64_t>(i)), cases[i].readBack.has_value());
    if (cases[i].readBack) {
      EXPECT_EQ(read(*again, static_cast<int64_t>(i)), *cases[i].readBack);
    }
  }
}

// A child puts batches of seven large values through `putAll` and acknowledges each one
// through a pipe; it is killed while the file grows by the next batch, so the kill tends to
// land in the middle of that batch's write.
// An in-memory box reads back what was put, exactly, also values its file rounds (integers
// past 2^53) and stored objects (the very object); and after rewrites that leave most of its
// memory stale, which it then moves together, every value is still the newest one.
TEST_F(StoreTest, InMemoryValuesReadBackExactlyThroughRewrites) {
  // The strategy never agrees, so nothing is compacted until the explicit call near the end and
  // the overwritten values pile up.
  auto box = root->openBox("exact", [](int64_t, int64_t) { return false; });
  auto note = std::make_shared<Note>("kept");
  // The time has one microsecond beyond a whole millisecond. The file would drop it, so getting an
  // equal record back shows that the value came from memory.
  const Map record{{"dbid", 3}, {"at", DateTime{1'700'000'000'000'001LL, true}}, {"n", 1.5}};
  box->put("big", Value(int64_t{9'007'199'254'740'993}));
  box->put("record", record);
  box->put("note", Value(note));
  auto valueOf = [](int round, int key) {
    // The fill byte depends on round and key, so the same key differs from one round to the next
    // and a stale value cannot pass for the newest.
    return Value(Bytes(300, static_cast<uint8_t>(round + key)));
  };
  // Each round replaces 2,000 values of 300 bytes. After eight rounds, seven eighths of about 4.8
  // million bytes are out of date.
  for (int round = 0; round < 8; ++round) {
    BoxBase::Entries entries;
    for (int key = 0; key < 2'000; ++key) entries.emplace_back(key, valueOf(round, key));
    box->putAll(entries);
    ASSERT_EQ(box->get(1'999), valueOf(round, 1'999));
  }
  EXPECT_EQ(box->get("big"), Value(int64_t{9'007'199'254'740'993}));
  EXPECT_EQ(box->get("record"), Value(record));
  // Compares pointers: memory must return the same object, not an equal one.
  EXPECT_EQ(box->get("note").object<Note>(), note);
  int key = 0;
  for (const Value& v : box->values()) {
    if (key < 2'000) ASSERT_EQ(v, valueOf(7, key)) << key;
    ++key;
  }
  // Integer keys sort first, so the first 2,000 values belong to them and the three text keys
  // follow.
  EXPECT_EQ(key, 2'003);
  box->compact();
  box->close();
  auto again = root->openBox("exact");
  // Only the integer keys are compared after reopening, since the file rounds "big" and the time
  // in "record".
  for (int k = 0; k < 2'000; ++k) ASSERT_EQ(again->get(k), valueOf(7, k)) << k;
}

TEST_F(StoreTest, KilledWriterLeavesWholeBatchesOnly) {
  constexpr int kFrames = 7;
  auto value = [](int batch, int frame) {
    // Sizes grow with the frame number and the letter shifts with batch and frame, so a frame in
    // the wrong place is noticed. One batch is about 721,000 bytes, long enough for a kill to land
    // inside its write.
    return std::string(100'000 + frame * 1000, char('a' + (batch + frame) % 26));
  };
  for (int killAfter : {2, 6, 12, 20}) {
    SCOPED_TRACE(killAfter);
    const std::string name = "batches" + std::to_string(killAfter);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      // The child must never return into the test runner, or it would go on running the parent's
      // tests. The loop has no end, and errors leave through _exit, which skips the exit handlers
      // and buffered output inherited from the parent.
      try {
        VessaImpl child;
        child.init(dir);
        auto box = child.openBox(name);
        for (int b = 0;; ++b) {
          BoxBase::Entries entries;
          for (int f = 0; f < kFrames; ++f) entries.emplace_back(b * kFrames + f, value(b, f));
          box->putAll(entries);
          // Sent only after putAll has returned, so a batch number in the pipe means that its
          // write was reported as finished.
          if (::write(fds[1], &b, sizeof b) != sizeof b) _exit(3);
        }
      } catch (...) {
        _exit(2);
      }
    }
    ::close(fds[1]);
    // Holds the number of the last acknowledged batch, counted from 0, with -1 for none. The
    // parent closed its own write end above because the pipe reports its end only when no writer
    // is left; otherwise the reading after the kill would wait forever.
    int acknowledged = -1, ack;
    while (acknowledged + 1 < killAfter && ::read(fds[0], &ack, sizeof ack) == sizeof ack)
      acknowledged = ack;
    // The size is captured when the lambda is created, and any later change means that the child
    // is writing the next batch.
    const auto grown = [&, size = fileSize(name + ".vessa")] {
      return fileSize(name + ".vessa") != size;
    };
    // While the child runs, waitpid with WNOHANG returns 0. Any other result fails the test
    // instead of letting it wait endlessly for a file that no longer grows.
    int status = 0;
    while (!grown()) ASSERT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the writer ended early";
    ::kill(pid, SIGKILL);
    while (::read(fds[0], &ack, sizeof ack) == sizeof ack) acknowledged = ack;
    ::close(fds[0]);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Tells the kill apart from the child's own exits with 2 or 3, which would mean that the box
    // or the pipe had failed.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own: " << status;

    auto reader = freshRoot();
    auto box = reader->openBox(name);
    // Every acknowledged batch whole; the one the kill interrupted whole or not at all.
    const int64_t frames = box->length();
    // With batches 0 and 1 acknowledged there must be 14 or 21 frames. The higher number is valid
    // because the kill can fall between a finished write and its acknowledgement.
    EXPECT_TRUE(frames == (acknowledged + 1) * kFrames || frames == (acknowledged + 2) * kFrames)
        << frames << " frames after " << acknowledged + 1 << " acknowledged batches";
    // Keys run on across batches, so key 9 is batch 9 / 7 = 1, frame 9 % 7 = 2.
    for (int64_t k = 0; k < frames; ++k)
      ASSERT_EQ(box->get(k), Value(value(static_cast<int>(k / kFrames), k % kFrames))) << k;
  }
}

TEST(DefaultCompactionStrategy, Thresholds) {
  struct Case {
    int64_t entries, deleted;
    bool compact;
  };
  // Sixty deleted frames are not enough, however few entries there are. From 61 on the proportion
  // decides: 61 to 400 is 0.1525 and compacts, 61 to 407 is about 0.1499 and does not. An empty
  // box with 61 deleted frames must compact as well.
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
  // A missing key gives a null pointer, which is why the wrong type below must raise an error:
  // null would look like an absent entry.
  EXPECT_EQ(notes->get(2), nullptr);
  std::vector<std::string> texts;
  for (const auto& v : notes->values()) texts.push_back(v->text);
  EXPECT_THAT(texts, ElementsAre("one"));

  // A value of another type under a record box's key is an error, not a null.
  static_cast<BoxImpl&>(*notes).put(3, "text");
  // The cast above reaches the put that takes a plain value, which the typed box would not accept.
  // The mismatch is found when the value is read as a Note.
  EXPECT_THROW(notes->get(3), VessaError);
}

// A lazy box keeps no object in memory, so each get decodes the frame anew. Both results must
// still know their key and box, as an object kept in memory would.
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
