/*
 * Exercises the table of open boxes that a root keeps: opening and finding boxes by name, refusing
 * mismatched requests, closing and deleting. Most tests check the box objects together with the
 * files in the fixture's directory, where an open box has a .lock file beside its .vessa file.
 * Closing one root and opening the same directory with another plays the part of a restart. The
 * last tests cover the warning for worker threads and the separate root of each thread; the
 * warning flag is static, so a test that changes it must restore it.
 */
#include "vessa/vessa_impl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "store_fixture.h"
#include "test_support.h"

namespace vessa::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

using Registry = StoreTest;

// The lower-case form is a box's identity: it is used for the table of open boxes, for name() and
// for the files, so spellings that differ in case reach one object.
TEST_F(Registry, NamesAreCaseInsensitiveAndFilesUseTheLowerCaseForm) {
  auto a = root->openBox("Chats");
  auto b = root->openBox("chats");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->name(), "chats");
  EXPECT_TRUE(root->isBoxOpen("CHATS"));
  EXPECT_EQ(root->box("cHaTs"), a);
  // One data file and one lock file after two opens: the second open created nothing.
  EXPECT_THAT(filesInDir(), UnorderedElementsAre("chats.vessa", "chats.lock"));

  // Letters beyond ASCII are lowered as well.
  auto u = root->openLazyBox("\xC3\x84rger");  // "Ärger"
  EXPECT_EQ(u->name(), "\xC3\xA4rger");
  // Lookups must fold names just as opening does, or this spelling would not find the box.
  EXPECT_EQ(root->lazyBox("\xC3\xA4RGER"), u);
}

TEST_F(Registry, SecondOpenOfANameReturnsTheOpenBox) {
  auto a = root->openLazyBox("inbox");
  a->put(1, "x");
  auto b = root->openLazyBox("INBOX");
  EXPECT_EQ(a, b);
  EXPECT_EQ(b->get(1), Value("x"));
}

// A request must match the open box in kind, in-memory or lazy, and in element type. This holds
// for opening again and for plain lookups alike, and the message quotes the lower-case name even
// when asked for "Plain".
TEST_F(Registry, KindAndElementTypeMismatchNamesTheOpenBoxsType) {
  root->openBox("plain");
  root->openBox<Note>("notes");
  root->openLazyBox("lazy");

  struct Case {
    std::function<void()> call;
    std::string message;
  };
  std::vector<Case> cases = {
      {[&] { root->openLazyBox("plain"); },
       "The box \"plain\" is already open and of type Box<dynamic>."},
      {[&] { root->lazyBox("Plain"); },
       "The box \"plain\" is already open and of type Box<dynamic>."},
      // The open box's element type is named, not the requested one.
      {[&] { root->openBox<Tag>("notes"); },
       "The box \"notes\" is already open and of type Box<Note>."},
      {[&] { root->box("notes"); }, "The box \"notes\" is already open and of type Box<Note>."},
      {[&] { root->openBox("lazy"); },
       "The box \"lazy\" is already open and of type LazyBox<dynamic>."},
      {[&] { root->box("missing"); }, "Box not found. Did you forget to call Vessa.openBox()?"},
  };
  for (const auto& c : cases) EXPECT_EQ(vessaErrorOf(c.call), c.message);

  // The open boxes are unaffected.
  EXPECT_TRUE(root->box("plain")->isOpen());
  // Asking with the right element type still works after the refused requests.
  EXPECT_TRUE(root->box<Note>("notes")->isOpen());
  EXPECT_TRUE(root->lazyBox("lazy")->isOpen());
}

// An in-memory open decodes every value and so needs the adapter at once, while a lazy open
// postpones that need until a value is read.
TEST_F(Registry, UnregisteredAdapterFailsInMemoryOpenButNotLazyOpen) {
  root->openBox("records")->put(1, std::make_shared<Note>("hello"));
  root->close();

  // A second root on the same directory, which finds the note on disk but has no adapter for it.
  auto bare = freshRoot(/*withAdapter=*/false);
  EXPECT_THROW(bare->openBox("records"), VessaError);
  EXPECT_FALSE(bare->isBoxOpen("records"));
  EXPECT_FALSE(std::filesystem::exists(file("records.lock")));  // the half-made box let go

  // A lazy box decodes no values while loading; the value fails when it is read.
  auto lazy = bare->openLazyBox("records");
  // Counting needs only the keys, so the undecodable record is included.
  EXPECT_EQ(lazy->length(), 1);
  EXPECT_THROW(lazy->get(1), VessaError);
  // The name has to be free again, since opening it as an in-memory box while the lazy one is open
  // would be refused as a mismatch.
  lazy->close();

  // The earlier failure leaves nothing behind, so registering the adapter now is enough for the
  // next open to succeed.
  bare->registerAdapter<Note>(std::make_shared<NoteAdapter>());
  auto box = bare->openBox("records");
  EXPECT_EQ(box->get(1).object<Note>()->text, "hello");
}

TEST_F(Registry, FailedOpenLeavesTheNameFreeForALaterOpen) {
  // Another root in this process holds the box's lock.
  auto other = freshRoot();
  // The two roots keep separate tables of open boxes, so only the lock stops `root` from opening
  // this one.
  auto held = other->openBox("shared");
  EXPECT_ANY_THROW(root->openBox("shared"));
  EXPECT_FALSE(root->isBoxOpen("shared"));
  // Closing gives up the lock, and the same call that failed above now succeeds.
  held->close();
  EXPECT_TRUE(root->openBox("shared")->isOpen());
}

// An adapter that opens the box it is being read from.
class ReopeningAdapter : public NoteAdapter {
 public:
  // Keeps a reference, so the root must outlive any use of the adapter.
  explicit ReopeningAdapter(VessaImpl& root) : root_(root) {}
  // The nested open comes before the note is decoded. When it throws, the exception passes through
  // the outer open as well, and the note is not read.
  Value read(BinaryReader& reader) const override {
    root_.openBox("loop");
    return NoteAdapter::read(reader);
  }

 private:
  VessaImpl& root_;
};

TEST_F(Registry, AnOpenStartedInsideTheSameOpenFailsInsteadOfWaitingForItself) {
  // Written through the ordinary adapter first: the reopening one does its work only when there is
  // a stored note to decode.
  root->openBox("loop")->put(1, std::make_shared<Note>("x"));
  // Releases the lock, which would otherwise make the other root fail for a different reason.
  root->close();
  auto other = std::make_unique<VessaImpl>();
  other->init(dir);
  other->registerAdapter<Note>(std::make_shared<ReopeningAdapter>(*other));
  EXPECT_EQ(vessaErrorOf([&] { other->openBox("loop"); }),
            "The box \"loop\" cannot be opened while it is being opened.");
  EXPECT_FALSE(other->isBoxOpen("loop"));
  // A lazy open decodes no values, so the adapter is not called this time.
  EXPECT_EQ(other->openLazyBox("loop")->length(), 1);  // neither open nor pending any more
}

TEST(RegistryWithoutInit, OpenFailsEveryTimeUntilInit) {
  VessaImpl bare;
  // The second pass shows that a failed open does not leave the name marked as being opened, which
  // would change the message.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(vessaErrorOf([&] { bare.openBox("a"); }),
              "You need to initialize Vessa or provide a path to store the box.");
  EXPECT_THROW(bare.deleteBoxFromDisk("a"), std::invalid_argument);
}

// Deleting uses the same name folding as opening, so "Gone" removes "gone". The caller's own
// pointer sees the box closed, and both the data file and the lock file disappear.
TEST_F(Registry, DeleteBoxFromDiskClosesAnOpenBoxFirst) {
  auto box = root->openBox("gone");
  box->put(1, "x");
  root->deleteBoxFromDisk("Gone");
  EXPECT_FALSE(box->isOpen());
  EXPECT_FALSE(root->isBoxOpen("gone"));
  EXPECT_EQ(vessaErrorOf([&] { root->box("gone"); }),
            "Box not found. Did you forget to call Vessa.openBox()?");
  EXPECT_TRUE(filesInDir().empty());

  // Deleting a box whose files do not exist is no error; reopening starts empty.
  EXPECT_NO_THROW(root->deleteBoxFromDisk("never"));
  EXPECT_EQ(root->openBox("gone")->length(), 0);
}

// close() covers in-memory and lazy boxes but keeps the directory, so boxes can be opened again
// without another init().
TEST_F(Registry, CloseClosesEveryBoxAndLeavesTheRootUsable) {
  EXPECT_NO_THROW(root->close());  // nothing open
  auto a = root->openBox("a");
  auto b = root->openLazyBox("b");
  a->put("k", 1);
  root->close();
  EXPECT_FALSE(a->isOpen());
  EXPECT_FALSE(b->isOpen());
  EXPECT_FALSE(root->isBoxOpen("a"));
  EXPECT_FALSE(std::filesystem::exists(file("a.lock")));

  auto again = root->openBox("a");
  EXPECT_NE(again, a);  // a closed box object is never reopened
  EXPECT_EQ(again->get("k"), Value(1));
}

TEST_F(Registry, NamesThatCannotBeAPlainFileNameAreRefusedBeforeTouchingFiles) {
  // The length argument of 3 keeps the zero byte inside the name; a bare literal would end at "a".
  // Two dots are refused even in the middle of a name, and the limit counts bytes, not characters.
  std::vector<std::string> bad = {"",
                                  "a/b",
                                  "/abs",
                                  "..",
                                  "a..b",
                                  std::string("a\0b", 3),
                                  std::string(VessaImpl::kMaxBoxNameBytes + 1, 'x')};
  for (const auto& name : bad) {
    EXPECT_THROW(root->openBox(name), VessaError) << name;
    EXPECT_THROW(root->openLazyBox(name), VessaError) << name;
    EXPECT_THROW(root->deleteBoxFromDisk(name), VessaError) << name;
  }
  EXPECT_TRUE(filesInDir().empty());

  // The longest name still makes valid file names, the compaction file's included.
  std::string longest(VessaImpl::kMaxBoxNameBytes, 'y');
  auto box = root->openBox(longest);
  // Writing one key three times leaves outdated records for compact() to drop; the last value, 2,
  // must survive.
  for (int i = 0; i < 3; ++i) box->put(1, i);
  box->compact();
  EXPECT_EQ(box->get(1), Value(2));
  EXPECT_NO_THROW(root->deleteBoxFromDisk(longest));
}

// Runs `f` on a new thread named `name` and collects what the engine's logger printed there.
std::vector<std::string> logOfWorker(const std::string& name, const std::function<void()>& f) {
  std::vector<std::string> lines;
  std::thread([&] {
    // Set from inside the new thread, because the name belongs to the thread that calls this.
    VessaImpl::setWorkerDebugName(name);
    LogCapture log;
    f();
    // Copied while the capture still exists; join() then makes sure the copy is finished before
    // the caller reads it.
    lines = log.lines;
  }).join();
  return lines;
}

TEST(UnsafeWorkerWarning, PrintedOncePerInitOnWorkersOtherThanMain) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/vessa-warn-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);

  auto lines = logOfWorker("ProcBG", [&] {
    VessaImpl root;
    root.init(dir);
    root.init(dir);
  });
  // Two init() calls on one root give two warnings, so the count follows the calls, not the roots
  // or threads.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], lines[1]);
  EXPECT_THAT(lines[0], HasSubstr("\xE2\x9A\xA0\xEF\xB8\x8F WARNING: VESSA MULTI-ISOLATE RISK "
                                  "DETECTED \xE2\x9A\xA0\xEF\xB8\x8F\n\n"));
  EXPECT_THAT(lines[0], HasSubstr("(current isolate: \"ProcBG\")\n"));
  EXPECT_THAT(lines[0], ::testing::EndsWith("- Use IsolatedVessa instead\n\n"));

  for (std::string safe : {"main", "_vessa_isolate", "test_suite_7"})
    EXPECT_TRUE(logOfWorker(safe, [&] { VessaImpl().init(dir); }).empty()) << safe;

  // Turned off for one run under a name that did warn above, then turned on again because the flag
  // is shared by all roots.
  VessaImpl::unsafeWorkerWarning = false;
  EXPECT_TRUE(logOfWorker("ProcBG", [&] { VessaImpl().init(dir); }).empty());
  VessaImpl::unsafeWorkerWarning = true;

  // The main thread counts as the main worker.
  LogCapture log;
  VessaImpl().init(dir);
  EXPECT_TRUE(log.lines.empty());
  std::filesystem::remove_all(dir);
}

TEST(VessaRoot, EachWorkerHasItsOwnRoot) {
  VessaImpl* mine = &Vessa();
  EXPECT_EQ(&Vessa(), mine);
  VessaImpl* other = nullptr;
  // Only the addresses are compared, since the other root may end with its thread. `mine` still
  // exists at that point, so the two cannot coincide by reuse of memory.
  std::thread([&] { other = &Vessa(); }).join();
  EXPECT_NE(other, mine);
}

}  // namespace
}  // namespace vessa::testing
