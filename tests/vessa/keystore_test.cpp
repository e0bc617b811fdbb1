/*
 * Checks the in-memory index of a box: which frame a key has, how many entries are outdated, which
 * events are queued and which transactions are open. The fixture records events as its listener
 * gets them, and since they wait in the notifier until deliver() is called, tests can tell queued
 * from delivered. Transactions are driven by a table of steps in which commit and cancel act on
 * the oldest open batch. Further tests cover objects that may belong to one box and key at a time,
 * batches that fail, and the closing of the notifier.
 */
#include "vessa/keystore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tests/vessa/test_support.h"
#include "vessa/errors.h"
#include "vessa/vessa_object_internal.h"

namespace vessa {
namespace {

using ::testing::HasSubstr;

// A stored object as the engine sees it: where it is stored, and how often it was released.
class FakeStored : public VessaObjectInternal {
 public:
  // An object without a key may go anywhere. One that has a key passes only for the same box and
  // key, which is what allows storing it again in its own place. The box is compared first, so a
  // foreign box is reported even if the key differs too.
  void checkAssociation(void* b, const Key& k) const override {
    if (!key) return;
    if (b != box) throw twoBoxesError();
    if (*key != k) throw twoKeysError(*key, k);
  }
  void associateWith(void* b, const Key& k) override {
    // Checking before assigning leaves the old association whole when this throws.
    checkAssociation(b, k);
    box = b;
    key = k;
  }
  // Clearing the key makes the object free for another place, and the counter lets tests tell a
  // release from an association that was merely kept.
  void dispose() override {
    box = nullptr;
    key.reset();
    ++released;
  }
  void* box = nullptr;
  std::optional<Key> key;
  int released = 0;
};

using Event = std::tuple<Key, Value, bool>;

// A keystore whose delivered events are recorded.
class KeystoreFixture : public ::testing::Test {
 protected:
  KeystoreFixture() {
    ks.watch([this](const BoxEvent& e) { events.emplace_back(e.key, e.value, e.deleted); });
  }
  // Empties the record as it returns it, so each call shows just the events since the previous
  // one.
  std::vector<Event> delivered() {
    ks.notifier().deliver();
    return std::exchange(events, {});
  }
  std::map<Key, Value> contents() const {
    std::map<Key, Value> out;
    for (const auto& f : ks.frames()) out[f->key] = f->value;
    return out;
  }
  static FramePtr put(Key k, Value v) {
    return std::make_shared<Frame>(std::move(k), std::move(v));
  }
  static FramePtr del(Key k) { return std::make_shared<Frame>(Frame::deletion(std::move(k))); }

  // Only the address matters: it is the box identity that stored objects are associated with.
  int boxIdentity = 0;
  Keystore ks{&boxIdentity};
  std::vector<Event> events;
};

TEST_F(KeystoreFixture, ReplacingCountsADeletedEntryAndEmitsTheNewValue) {
  // The first flag would make the frame lazy; the second, when false, keeps the insert from
  // queuing an event.
  ks.insert(put(1, "a"), false, false);
  EXPECT_TRUE(delivered().empty());  // loading emits nothing

  // The insert returns the frame it displaced, or null if the key was absent.
  FramePtr previous = ks.insert(put(1, "b"));
  ASSERT_TRUE(previous);
  EXPECT_EQ(previous->value, Value("a"));
  EXPECT_EQ(ks.length(), 1u);
  EXPECT_EQ(ks.deletedEntries(), 1);
  EXPECT_EQ(delivered(), (std::vector<Event>{{1, "b", false}}));

  EXPECT_FALSE(ks.insert(del(2)));  // absent: nothing changes, nothing is emitted
  EXPECT_EQ(ks.deletedEntries(), 1);
  EXPECT_TRUE(delivered().empty());

  ks.insert(del(1));
  EXPECT_FALSE(ks.containsKey(1));
  // The count is 2 because "a" was replaced and "b" deleted; the attempt on the absent key 2 added
  // nothing.
  EXPECT_EQ(ks.deletedEntries(), 2);
  // A deletion event carries the value that was removed, not null.
  EXPECT_EQ(delivered(), (std::vector<Event>{{1, "b", true}}));
}

TEST_F(KeystoreFixture, EventsWaitForDeliveryAndKeepTheirOrder) {
  ks.insert(put(2, "x"));
  ks.insert(put(1, "y"));
  EXPECT_TRUE(events.empty());  // nothing runs inside the operation
  EXPECT_EQ(delivered(), (std::vector<Event>{{2, "x", false}, {1, "y", false}}));
}

TEST_F(KeystoreFixture, LazyInsertKeepsOnlyThePlaceButTheEventCarriesTheValue) {
  auto f = put("k", "value");
  // The place is set before the insert because the stored frame, which drops the value, must take
  // over offset and length to be of use later.
  f->length = 20;
  f->offset = 40;
  ks.insert(f, /*lazy=*/true);
  FramePtr stored = ks.get("k");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->lazy);
  EXPECT_TRUE(stored->value.isNull());
  EXPECT_EQ(stored->offset, 40);
  EXPECT_EQ(stored->length, 20);
  EXPECT_EQ(delivered(), (std::vector<Event>{{"k", "value", false}}));
}

TEST_F(KeystoreFixture, ClearEmitsOneDeletionPerEntryInKeyOrder) {
  EXPECT_EQ(ks.clear(), 0);
  EXPECT_TRUE(delivered().empty());

  ks.insert(put("t", "3"), false, false);
  ks.insert(put(2, "2"), false, false);
  ks.insert(put(1, "1"), false, false);
  ks.insert(put(1, "1b"), false, false);
  EXPECT_EQ(ks.deletedEntries(), 1);
  // The result counts the three live entries and leaves out the replaced "1", while the deleted
  // count starts again from zero.
  EXPECT_EQ(ks.clear(), 3);
  EXPECT_EQ(ks.length(), 0u);
  EXPECT_EQ(ks.deletedEntries(), 0);
  EXPECT_EQ(delivered(), (std::vector<Event>{{1, "1b", true}, {2, "2", true}, {"t", "3", true}}));
}

// One write transaction step: begin a batch (nullopt value = deletion), commit or cancel.
struct Step {
  enum Op { begin, commit, cancel } op;
  std::vector<std::pair<Key, std::optional<std::string>>> batch = {};
  // False is expected for a batch that changes nothing, being empty or deleting absent keys only;
  // no transaction is then opened.
  bool begins = true;                              // what beginTransaction answers
  // Left unset, the contents are not checked after this step; an empty map instead demands that
  // the store be empty.
  std::optional<std::map<Key, Value>> after = {};  // contents after this step
};

struct TransactionCase {
  const char* name;
  std::map<Key, Value> initial;
  std::vector<Step> steps;
  std::map<Key, Value> final;
  std::vector<Event> events;
};

class Transactions : public KeystoreFixture,
                     public ::testing::WithParamInterface<TransactionCase> {};

TEST_P(Transactions, CommitOrCancelOldestFirst) {
  const TransactionCase& c = GetParam();
  // The initial entries are loaded without events, so the expected list holds only what the
  // transactions cause.
  for (auto& [k, v] : c.initial) ks.insert(put(k, v), false, false);
  int64_t deletedBefore = 0;
  for (const Step& s : c.steps) {
    switch (s.op) {
      case Step::begin: {
        std::vector<FramePtr> frames;
        for (auto& [k, v] : s.batch) frames.push_back(v ? put(k, *v) : del(k));
        EXPECT_EQ(ks.beginTransaction(frames), s.begins);
        // Read after the batch has begun, because beginning may itself count replaced or deleted
        // entries. Cancelling must leave this number as it is, also when a commit came in between.
        deletedBefore = ks.deletedEntries();
        break;
      }
      case Step::commit:
        ks.commitTransaction();
        break;
      case Step::cancel:
        ks.cancelTransaction();
        EXPECT_EQ(ks.deletedEntries(), deletedBefore);  // undo does not count entries
        break;
    }
    if (s.after) {
      EXPECT_EQ(contents(), *s.after);
    }
  }
  EXPECT_EQ(contents(), c.final);
  // Events are delivered once, after the last step, so the list spans the whole case in order.
  EXPECT_EQ(delivered(), c.events);
  EXPECT_EQ(ks.openTransactions(), 0u);
}

using S = Step;
// Cancelling a batch emits an event only if the visible value changes. With A and then B in flight
// on a new key, cancelling A is silent because B still shows; cancelling B then finds nothing to
// go back to and emits its deletion. If A was committed instead, cancelling B brings A back with
// an event. When a deletion follows A over P, cancelling A leaves the key absent, and cancelling
// the deletion restores P.
INSTANTIATE_TEST_SUITE_P(
    Keystore, Transactions,
    ::testing::Values(
        TransactionCase{"EmptyBatch", {{1, "P"}}, {S{S::begin, {}, false}}, {{1, "P"}}, {}},
        TransactionCase{
            "OnlyAbsentDeletions", {}, {S{S::begin, {{9, std::nullopt}}, false}}, {}, {}},
        TransactionCase{
            "Commit", {}, {S{S::begin, {{1, "A"}}}, S{S::commit}}, {{1, "A"}}, {{1, "A", false}}},
        TransactionCase{"CancelNewKey",
                        {},
                        {S{S::begin, {{1, "A"}}}, S{S::cancel}},
                        {},
                        {{1, "A", false}, {1, "A", true}}},
        TransactionCase{"CancelReplacement",
                        {{1, "P"}},
                        {S{S::begin, {{1, "A"}}}, S{S::cancel}},
                        {{1, "P"}},
                        {{1, "A", false}, {1, "P", false}}},
        TransactionCase{"CancelDeletion",
                        {{1, "P"}},
                        {S{S::begin, {{1, std::nullopt}}}, S{S::cancel}},
                        {{1, "P"}},
                        {{1, "P", true}, {1, "P", false}}},
        TransactionCase{"TwoInFlightOnNewKeyBothFail",
                        {},
                        {S{S::begin, {{1, "A"}}}, S{S::begin, {{1, "B"}}},
                         S{S::cancel, {}, true, {{{1, "B"}}}}, S{S::cancel}},
                        {},
                        {{1, "A", false}, {1, "B", false}, {1, "B", true}}},
        TransactionCase{
            "TwoInFlightFirstFailsSecondCommits",
            {},
            {S{S::begin, {{1, "A"}}}, S{S::begin, {{1, "B"}}}, S{S::cancel}, S{S::commit}},
            {{1, "B"}},
            {{1, "A", false}, {1, "B", false}}},
        TransactionCase{
            "TwoInFlightFirstCommitsSecondFails",
            {},
            {S{S::begin, {{1, "A"}}}, S{S::begin, {{1, "B"}}}, S{S::commit}, S{S::cancel}},
            {{1, "A"}},
            {{1, "A", false}, {1, "B", false}, {1, "A", false}}},
        TransactionCase{"ReplaceThenDeleteBothFail",
                        {{1, "P"}},
                        {S{S::begin, {{1, "A"}}}, S{S::begin, {{1, std::nullopt}}},
                         S{S::cancel, {}, true, std::map<Key, Value>{}}, S{S::cancel}},
                        {{1, "P"}},
                        {{1, "A", false}, {1, "A", true}, {1, "P", false}}},
        TransactionCase{"CancelRestoresInBatchOrder",
                        {{1, "P"}, {2, "Q"}},
                        {S{S::begin, {{2, "B"}, {1, "A"}, {3, "C"}}}, S{S::cancel}},
                        {{1, "P"}, {2, "Q"}},
                        {{2, "B", false},
                         {1, "A", false},
                         {3, "C", false},
                         {2, "Q", false},
                         {1, "P", false},
                         {3, "C", true}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The first append completes while a second batch is in flight over the same key; when the
// second fails, the first frame comes back with the place its append gave it (which a later
// compaction copies from).
TEST_F(KeystoreFixture, ACommittedFrameComesBackWithItsPlaceWhenANewerBatchFails) {
  // Both ways of hiding the first frame are tried, as a deletion leaves no newer frame under the
  // key.
  for (bool secondDeletes : {false, true}) {
    SCOPED_TRACE(secondDeletes ? "second batch deletes" : "second batch replaces");
    Keystore store;
    auto first = put(1, "A");
    ASSERT_TRUE(store.beginTransaction({first}));
    ASSERT_TRUE(store.beginTransaction({secondDeletes ? del(1) : put(1, "B")}));
    // The place is written through the shared pointer after both batches began, so it is found
    // again only if the keystore restores this very frame or its current state, not a copy made at
    // the start.
    first->length = 20;
    first->offset = 100;
    // This commits the first batch, the oldest, so the cancel that follows hits the second.
    store.commitTransaction();
    store.cancelTransaction();
    FramePtr now = store.get(1);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->value, Value("A"));
    EXPECT_EQ(now->offset, 100);
    EXPECT_EQ(now->length, 20);
  }
}

TEST_F(KeystoreFixture, StoredObjectsAreAssociatedAndReleasedWithTheirEntries) {
  auto o = std::make_shared<FakeStored>();
  auto p = std::make_shared<FakeStored>();
  ks.insert(put(1, o));
  EXPECT_EQ(o->box, &boxIdentity);
  EXPECT_EQ(o->key, Key(1));

  ks.insert(put(1, o));  // the same object again: stays associated
  EXPECT_EQ(o->released, 0);
  EXPECT_EQ(o->key, Key(1));

  // Key 1 still holds the object, so a second key is refused and must not appear in the store.
  EXPECT_THAT(
      [&] { ks.insert(put(2, o)); },
      ::testing::ThrowsMessage<VessaError>(HasSubstr("two different keys (\"1\" and \"2\")")));
  EXPECT_FALSE(ks.containsKey(2));

  ks.insert(put(1, p));  // replaced by another object: released
  EXPECT_EQ(o->released, 1);
  EXPECT_EQ(o->box, nullptr);
  ks.insert(put(2, o));  // and free to be stored elsewhere
  ks.insert(del(1));
  EXPECT_EQ(p->released, 1);
  ks.clear();
  // The first release came from the replacement under key 1, the second from clearing key 2.
  EXPECT_EQ(o->released, 2);
}

TEST_F(KeystoreFixture, AFailingBatchChangesNothingInMemory) {
  auto o = std::make_shared<FakeStored>();
  auto elsewhere = std::make_shared<FakeStored>();
  int otherBox = 0;
  // Tied to another box beforehand, so storing it here has to fail on the box.
  elsewhere->associateWith(&otherBox, 5);
  ks.insert(put(1, "kept"), false, false);

  struct Bad {
    const char* name;
    std::vector<FramePtr> batch;
    const char* message;
  };
  // Each batch opens with a valid replacement of key 1, so a keystore that applied frames before
  // checking the rest would be caught with "new" in place of "kept".
  std::vector<Bad> cases = {
      {"same object under two keys", {put(1, "new"), put(2, o), put(3, o)}, "two different keys"},
      {"object of another box", {put(1, "new"), put(4, elsewhere)}, "two different boxes"},
      {"key the file cannot hold", {put(1, "new"), put(Key(int64_t{1} << 32), "x")}, "range"},
      {"negative key", {put(1, "new"), put(Key(-1), "x")}, "range"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT([&] { ks.beginTransaction(c.batch); },
                ::testing::ThrowsMessage<VessaError>(HasSubstr(c.message)));
    EXPECT_EQ(contents(), (std::map<Key, Value>{{1, "kept"}}));
    EXPECT_EQ(ks.openTransactions(), 0u);
    EXPECT_EQ(ks.deletedEntries(), 0);
    EXPECT_TRUE(delivered().empty());
    // In the first case the object is acceptable under key 2 and fails only at key 3, so this
    // shows that the earlier association did not stick either.
    EXPECT_FALSE(o->key.has_value());
  }
}

TEST_F(KeystoreFixture, ABatchMayStoreAnObjectThatItReleasesEarlier) {
  auto o = std::make_shared<FakeStored>();
  auto p = std::make_shared<FakeStored>();
  ks.insert(put(1, o));
  // Key 1 gets p first, which releases o, so o may then move to key 2.
  EXPECT_TRUE(ks.beginTransaction({put(1, p), put(2, o)}));
  EXPECT_EQ(o->key, Key(2));
  EXPECT_EQ(p->key, Key(1));
  // Storing p under 3 before key 1 lets go of it: p still belongs to key 1.
  auto q = std::make_shared<FakeStored>();
  // The order within the batch decides: p is still held by key 1 when key 3 asks for it, and the
  // later release does not help.
  EXPECT_THROW(ks.beginTransaction({put(3, p), put(1, q)}), VessaError);
  // The second frame would have been valid, yet its object must stay unassociated since the batch
  // failed as a whole.
  EXPECT_EQ(q->key, std::nullopt);
}

TEST(ChangeNotifier, CloseDeliversWhatIsQueuedThenEndsEveryStream) {
  testing::LogCapture log;
  ChangeNotifier n;
  std::vector<std::string> seen;
  // This listener throws on each event; the error must end up in the log and not keep the next
  // listener from its events.
  n.watch([&](const BoxEvent&) { throw std::runtime_error("listener broke"); });
  n.watch([&](const BoxEvent& e) { seen.push_back(e.key.toString()); },
          [&] { seen.push_back("done"); });
  n.notify(Frame(1, "a"));
  // A deletion frame has no value of its own, so the removed one is passed beside it.
  n.notify(Frame::deletion(2), Value("b"));
  n.close();
  n.notify(Frame(3, "c"));  // after close: dropped
  n.deliver();
  // The two queued events come before "done", and key 3 is missing even after another deliver().
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "done"}));
  EXPECT_THAT(log.lines, ::testing::Contains(HasSubstr("listener broke")));
  bool doneAtOnce = false;
  // Watching a closed notifier calls the done callback within watch() itself, so a late listener
  // is not left waiting.
  n.watch([](const BoxEvent&) {}, [&] { doneAtOnce = true; });
  EXPECT_TRUE(doneAtOnce);
}

}  // namespace
}  // namespace vessa
