/*
 * Checks the tie between a stored object and its box, and the object lists built on that tie. An
 * object remembers one box and one key; storing it elsewhere is refused until deletion,
 * replacement or clearing releases it. A list starts from keys of one box, turns them into that
 * box's objects when used, and loses an object once the box releases it. The list tests therefore
 * need the box open and in memory before they read a list's contents.
 */
#include "vessa/vessa_object.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store_fixture.h"
#include "vessa/vessa_list.h"

namespace vessa::testing {
namespace {

using ::testing::ElementsAre;

const std::string kTwoBoxes =
    "The same instance of a VessaObject cannot be stored in two different boxes.";
// The first key is the one the object already has, the second the one being asked for.
std::string twoKeys(const std::string& a, const std::string& b) {
  return "The same instance of a VessaObject cannot be stored with two different keys (\"" + a +
         "\" and \"" + b + "\").";
}

// Runs each test on both kinds of box; the parameter is true for lazy. Tests work through the
// common base class, so they can use only what both kinds offer.
class StoredObjects : public StoreTest, public ::testing::WithParamInterface<bool> {
 protected:
  std::shared_ptr<BoxBaseImpl> open(const std::string& name) {
    if (GetParam()) return root->openLazyBox<Note>(name);
    return root->openBox<Note>(name);
  }
};

// Gives the two runs readable names in place of index numbers.
INSTANTIATE_TEST_SUITE_P(Kinds, StoredObjects, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Lazy" : "InMemory"; });

TEST_P(StoredObjects, AnObjectBelongsToOneBoxAndOneKey) {
  auto a = open("a");
  auto b = open("b");
  auto o = std::make_shared<Note>("o");
  a->put(1, o);
  EXPECT_EQ(o->key(), Key(1));
  EXPECT_EQ(o->box().get(), static_cast<BoxBase*>(a.get()));

  // Taken after the first put, so that any byte written by the refused calls below would show.
  int64_t size = fileSize("a.vessa");
  EXPECT_EQ(vessaErrorOf([&] { a->put(2, o); }), twoKeys("1", "2"));
  EXPECT_EQ(vessaErrorOf([&] { b->put(1, o); }), kTwoBoxes);
  // Within one batch as well, and the batch is refused before anything is written.
  auto p = std::make_shared<Note>("p");
  // Key 3 alone would be fine; the clash appears only at key 4. The whole batch must then fail,
  // and `p` must end up free, not tied to key 3.
  EXPECT_EQ(vessaErrorOf([&] { a->putAll({{3, p}, {4, p}}); }), twoKeys("3", "4"));
  EXPECT_EQ(fileSize("a.vessa"), size);
  EXPECT_FALSE(a->containsKey(2));
  EXPECT_FALSE(a->containsKey(3));
  EXPECT_FALSE(b->containsKey(1));
  EXPECT_FALSE(p->isInBox());

  // Storing it again under its own key changes nothing.
  a->put(1, o);
  // Putting an object where it already is must not count as a second key.
  EXPECT_EQ(o->key(), Key(1));
}

// A released object may take a new key. One that was not released stays tied to key 1 even though
// that key is gone from the box, so storing it under key 2 fails.
TEST_P(StoredObjects, DeletionReleasesOnlyWhereTheBoxHeldTheValue) {
  auto box = open("release");
  auto o = std::make_shared<Note>("o");
  box->put(1, o);
  box->deleteKey(1);
  if (GetParam()) {
    // The lazy entry held no value to release.
    EXPECT_EQ(vessaErrorOf([&] { box->put(2, o); }), twoKeys("1", "2"));
  } else {
    EXPECT_FALSE(o->isInBox());
    box->put(2, o);
    EXPECT_EQ(o->key(), Key(2));
  }
}

// Replacing a value releases the old object, but when old and new are the same object it must stay
// tied to its key.
TEST_F(StoreTest, ReplacingReleasesTheOldObjectButNotTheSameOne) {
  auto box = root->openBox<Note>("replace");
  auto o = std::make_shared<Note>("o");
  box->put(1, o);
  box->put(1, o);
  EXPECT_EQ(o->key(), Key(1));
  auto n = std::make_shared<Note>("n");
  box->put(1, n);
  EXPECT_FALSE(o->isInBox());
  // clear() releases objects just as replacing them does.
  box->clear();
  EXPECT_FALSE(n->isInBox());
  EXPECT_EQ(vessaErrorOf([&] { n->requireInitialized(); }),
            "This object is currently not in a box.");
}

// Closing leaves the tie in place, but the object does not keep its box alive: isInBox() stays
// true while box() becomes null. A reopened box is a new object, so it does not match the
// remembered one even though its name and file are the same.
TEST_F(StoreTest, ClosingDoesNotReleaseSoANewBoxObjectIsAnotherBox) {
  auto o = std::make_shared<Note>("o");
  {
    auto box = root->openBox<Note>("keep");
    box->put(1, o);
    box->close();
  }  // the old box object is gone now
  EXPECT_TRUE(o->isInBox());
  EXPECT_EQ(o->box(), nullptr);
  auto reopened = root->openBox<Note>("keep");
  EXPECT_EQ(vessaErrorOf([&] { reopened->put(1, o); }), kTwoBoxes);
}

// Supplies an open box "items" with four notes. Indexes and keys differ by one: notes[0] is "n1"
// under key 1, and notes[3] is "n4" under key 4.
class ObjectLists : public StoreTest {
 protected:
  ObjectLists() {
    box = root->openBox<Note>("items");
    for (int i = 1; i <= 4; ++i) {
      notes.push_back(std::make_shared<Note>("n" + std::to_string(i)));
      box->put(i, notes.back());
    }
  }
  // Builds a list straight from keys, without storing the list itself anywhere.
  std::shared_ptr<VessaListImpl> list(std::vector<Key> keys, const std::string& name = "items") {
    return std::static_pointer_cast<VessaListImpl>(root->makeVessaList(name, std::move(keys)));
  }
  // Reading the texts also resolves the list. The cast relies on the lists here pointing to boxes
  // of Note.
  static std::vector<std::string> texts(const VessaListImpl& l) {
    return l.map([](const VessaObjectPtr& o) { return std::static_pointer_cast<Note>(o)->text; });
  }

  std::shared_ptr<Box<Note>> box;
  std::vector<std::shared_ptr<Note>> notes;
};

TEST_F(ObjectLists, ResolvesPresentKeysInOrderAndDropsReleasedObjects) {
  // Key 2 is removed before the list is first read, so the list finds nothing there and skips it.
  box->deleteKey(2);
  auto l = list({3, 2, 1, 4});
  EXPECT_FALSE(l->isResolved());
  EXPECT_THAT(texts(*l), ElementsAre("n3", "n1", "n4"));

  // From here on the list is resolved, and the deletion must reach the objects it already holds.
  box->deleteKey(1);
  EXPECT_THAT(texts(*l), ElementsAre("n3", "n4"));
  // The list follows objects, not keys: the old note under key 3 drops out when released, and its
  // replacement does not take its place.
  box->put(3, std::make_shared<Note>("replacement"));
  EXPECT_THAT(texts(*l), ElementsAre("n4"));
  // The keys as stored stay; what is written follows the contents.
  EXPECT_THAT(l->keys(), ElementsAre(Key(3), Key(2), Key(1), Key(4)));
  EXPECT_THAT(l->keysToStore(), ElementsAre(Key(4)));
}

// An object's link count for a list is the number of positions it fills there, so each change must
// adjust it by exactly the positions gained or lost.
TEST_F(ObjectLists, LinksCountPositions) {
  auto l = list({});
  l->add(notes[0]);
  l->add(notes[1]);
  // Overwriting position 1 takes notes[1] from one link to none and notes[0] from one to two.
  l->set(1, notes[0]);  // the same object at two positions
  EXPECT_EQ(notes[0]->linkCount(l.get()), 2);
  EXPECT_EQ(notes[1]->linkCount(l.get()), 0);
  // Cuts off position 1, leaving notes[0] with the single link from position 0.
  l->setLength(1);
  EXPECT_EQ(notes[0]->linkCount(l.get()), 1);
  l->add(notes[2]);
  l->removeWhere([&](const VessaObjectPtr& o) { return o == notes[0]; });
  EXPECT_EQ(notes[0]->linkCount(l.get()), 0);
  EXPECT_THAT(texts(*l), ElementsAre("n3"));
  // Growing is refused, as there is no object to put into the new positions.
  EXPECT_THROW(l->setLength(5), std::length_error);
}

TEST_F(ObjectLists, RefusesObjectsAndBoxesItCannotUse) {
  auto other = root->openBox<Note>("other");
  // Stored under key 1 of another box, the same key the list refers to in "items". Matching keys
  // are not enough; the box must match too.
  auto stranger = std::make_shared<Note>("s");
  other->put(1, stranger);
  auto l = list({1});
  for (auto bad : {stranger, std::make_shared<Note>("loose")}) {
    EXPECT_EQ(vessaErrorOf([&] { l->add(bad); }), "VessaObjects needs to be in the box \"items\".");
    EXPECT_EQ(vessaErrorOf([&] { l->set(0, bad); }),
              "VessaObjects needs to be in the box \"items\".");
  }
  // The refused calls neither added an entry nor replaced the existing one.
  EXPECT_THAT(texts(*l), ElementsAre("n1"));

  // A list can take its objects only from an open in-memory box, so a closed one and a lazy one
  // are each refused with a message of their own.
  EXPECT_EQ(vessaErrorOf([&] { list({1}, "closed")->length(); }),
            "To use this list, you have to open the box \"closed\" first.");
  root->openLazyBox("lazy");
  EXPECT_EQ(vessaErrorOf([&] { list({1}, "lazy")->length(); }),
            "The box \"lazy\" is a lazy box. You can only use VessaLists with normal boxes.");
  // An object outside any box cannot be linked to a list.
  EXPECT_EQ(vessaErrorOf([&] { std::make_shared<Note>()->linkVessaList(l.get()); }),
            "This object is currently not in a box.");
}

TEST_F(ObjectLists, AStoredListComesBackBoundToItsBox) {
  auto lists = root->openBox("lists");
  auto l = list({});
  l->add(notes[3]);
  l->add(notes[0]);
  lists->put("favourites", Value(ObjectPtr(l)));
  root->close();

  // Opened before "items" on purpose of order: decoding the stored list needs only its keys, and
  // the objects are looked up once the list is used.
  auto again = root->openBox("lists");
  auto items = root->openBox<Note>("items");
  auto back = VessaList<Note>::of(again->get("favourites"));
  EXPECT_EQ(back.length(), 2u);
  EXPECT_EQ(back[0]->text, "n4");
  EXPECT_EQ(back[1]->text, "n1");
  // The list hands out the very object the box holds, not a second copy decoded from disk.
  EXPECT_EQ(back[1], items->get(1));
}

// Object lists store their box name one byte per character.
TEST_F(ObjectLists, BoxNamesUpToU00FFComeBackAndOthersAreRefused) {
  // The last letter is U+00E9, which fits the one byte available.
  auto cafe = root->openBox<Note>("café");
  cafe->put(1, std::make_shared<Note>("latte"));
  auto lists = root->openBox("lists");
  auto l = list({1}, "café");
  lists->put("drinks", Value(ObjectPtr(l)));

  // U+0101 does not fit one byte.
  auto other = root->openBox<Note>("ābox");
  other->put(1, std::make_shared<Note>("x"));
  // Measured before the refused put, to show that the name is checked before anything reaches the
  // file.
  int64_t size = fileSize("lists.vessa");
  EXPECT_THAT(vessaErrorOf([&] { lists->put("bad", Value(ObjectPtr(list({1}, "ābox")))); }),
              ::testing::HasSubstr("above U+00FF"));
  EXPECT_EQ(fileSize("lists.vessa"), size);
  EXPECT_FALSE(lists->containsKey("bad"));
  root->close();

  auto again = root->openBox("lists");
  // Must be open again before the list is read, because its objects come from this box.
  root->openBox<Note>("café");
  auto back = VessaList<Note>::of(again->get("drinks"));
  ASSERT_EQ(back.length(), 1u);
  EXPECT_EQ(back[0]->text, "latte");
}

TEST_F(ObjectLists, ForEachFailsWhenTheContentsChangeLength) {
  auto l = list({1, 2, 3});
  std::vector<std::string> walked;
  // The first call deletes key 3, which shrinks the list from three entries to two. The change is
  // noticed before the second element is visited, so only "n1" is recorded.
  EXPECT_THROW(l->forEach([&](const VessaObjectPtr& o) {
    walked.push_back(std::static_pointer_cast<Note>(o)->text);
    box->deleteKey(3);  // releases a listed object
  }),
               ConcurrentModificationError);
  EXPECT_THAT(walked, ElementsAre("n1"));
  EXPECT_EQ(l->join(","), "Note(n1),Note(n2)");
  // Two entries remain, and single() accepts exactly one.
  EXPECT_THROW(l->single(), std::logic_error);
  EXPECT_EQ(l->indexWhere([&](const VessaObjectPtr& o) { return o == notes[1]; }), 1);
}

}  // namespace
}  // namespace vessa::testing
