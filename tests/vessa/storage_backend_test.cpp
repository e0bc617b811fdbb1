#include "vessa/storage_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>
#include <tuple>

#include "tests/vessa/faulty_files.h"
#include "tests/vessa/test_support.h"
#include "vessa/backend_manager.h"
#include "vessa/binary_io.h"
#include "vessa/buffered_file.h"
#include "vessa/crc32.h"
#include "vessa/errors.h"
#include "vessa/keystore.h"
#include "vessa/sealed_frame_codec.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using testing::FaultyFiles;
using ::testing::HasSubstr;
using testing::LogCapture;
using ::testing::Not;

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::string readText(const std::string& path) {
  auto b = readFile(path);
  return {b.begin(), b.end()};
}

FramePtr put(Key k, Value v) { return std::make_shared<Frame>(std::move(k), std::move(v)); }
FramePtr del(Key k) { return std::make_shared<Frame>(Frame::deletion(std::move(k))); }

class Backend : public ::testing::Test {
 protected:
  Backend() {
    char tmpl[] = "/tmp/vessa-backend-XXXXXX";
    dir = ::mkdtemp(tmpl);
    registerDefaultAdapters(registry);
  }
  ~Backend() override { fs::remove_all(dir); }

  std::string file(const std::string& name) const { return dir + "/" + name; }

  std::unique_ptr<StorageBackendVm> openBox(const std::string& name, Keystore& ks,
                                            bool lazy = false) {
    auto b = manager.open(name, dir);
    b->initialize(registry, ks, lazy);
    return b;
  }

  // The box's contents, reading values from the file where the keystore holds none.
  static std::map<Key, Value> contents(const Keystore& ks, StorageBackend& b) {
    std::map<Key, Value> out;
    for (const auto& f : ks.frames()) out[f->key] = f->lazy ? b.readValue(*f) : f->value;
    return out;
  }

  // Writes a batch the way a box does: in-memory boxes through a transaction first, lazy
  // boxes into the keystore after the append.
  static void write(Keystore& ks, StorageBackend& b, std::vector<FramePtr> frames, bool lazy) {
    if (lazy) {
      b.writeFrames(frames);
      for (auto& f : frames) ks.insert(f, true);
      return;
    }
    if (!ks.beginTransaction(frames)) return;
    try {
      b.writeFrames(frames);
    } catch (...) {
      ks.cancelTransaction();
      throw;
    }
    ks.commitTransaction();
  }

  std::string dir;
  TypeRegistryImpl registry;
  BackendManager manager;
};

TEST_F(Backend, NewDirectoryGetsAnEmptyBoxFileAndTheLockText) {
  const std::string nested = dir + "/a/b/";
  Keystore ks;
  auto b = manager.open("box", nested);
  b->initialize(registry, ks, false);
  EXPECT_EQ(b->path(), dir + "/a/b/box.vessa");
  EXPECT_TRUE(fs::exists(b->path()));
  EXPECT_EQ(fs::file_size(b->path()), 0u);
  EXPECT_EQ(readText(dir + "/a/b/box.lock"), R"({"isolated":false})");
  EXPECT_EQ(readText(dir + "/a/b/box.lock").size(), 18u);
  b->close();
  EXPECT_FALSE(fs::exists(dir + "/a/b/box.lock"));
  EXPECT_TRUE(fs::exists(b->path()));
  b->close();  // a second close does nothing
}

TEST_F(Backend, OpeningNeedsAHomeDirectoryAndAPlainName) {
  EXPECT_THAT([&] { manager.open("box", std::nullopt); },
              ::testing::ThrowsMessage<VessaError>(
                  HasSubstr("You need to initialize Vessa or provide a path to store the box.")));
  for (const char* bad : {"../escape", "a/b", "..", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(manager.open(bad, dir), VessaError);
  }
  EXPECT_TRUE(fs::is_empty(dir));
  EXPECT_THROW(manager.deleteBox("box", std::nullopt), std::invalid_argument);
}

TEST_F(Backend, BatchesRoundTripInBothModesWithConsecutiveOffsets) {
  std::map<Key, Value> expected = {{0, "zero"}, {7, List{1, "x", true}}, {"t", Bytes{1, 2, 3}}};
  {
    Keystore ks;
    auto b = openBox("rt", ks);
    std::vector<FramePtr> batch = {put(7, List{1, "x", true}), put("t", Bytes{1, 2, 3}),
                                   put(9, 1.5)};
    write(ks, *b, batch, false);
    EXPECT_EQ(batch[0]->offset, 0);
    EXPECT_EQ(batch[1]->offset, *batch[0]->length);
    EXPECT_EQ(batch[2]->offset, *batch[0]->length + *batch[1]->length);
    write(ks, *b, {put(0, "zero"), del(9)}, false);
    EXPECT_EQ(b->appendOffset(), static_cast<int64_t>(fs::file_size(b->path())));
    EXPECT_EQ(contents(ks, *b), expected);
    EXPECT_EQ(ks.deletedEntries(), 1);
    b->close();
  }
  for (bool lazy : {false, true}) {
    SCOPED_TRACE(lazy ? "lazy" : "full");
    Keystore ks;
    auto b = openBox("rt", ks, lazy);
    EXPECT_EQ(contents(ks, *b), expected);
    EXPECT_EQ(ks.deletedEntries(), 1);  // the deletion made the frame of 9 obsolete
    EXPECT_THROW(b->initialize(registry, ks, lazy), VessaError);
  }
}

// The lazy key scan learns each key's place without decoding values: it must end with the
// same keys, places and count of obsolete frames as a load that decodes every frame.
TEST_F(Backend, LazyKeyScanFindsThePlacesAFullLoadFinds) {
  {
    Keystore ks;
    auto b = openBox("scan", ks);
    // Keys replaced, deleted and stored again, integers and texts mixed and out of order, in
    // a file long enough to be read in several pieces.
    for (int round = 0; round < 3; ++round) {
      std::vector<FramePtr> batch;
      for (int i = 0; i < 300; ++i) {
        const int k = (i * 37 + round) % 200;
        if ((i + round) % 7 == 0) {
          batch.push_back(del(k));
        } else if (i % 5 == 0) {
          batch.push_back(put("key-" + std::to_string(k), std::string(100 + i % 50, 'v')));
        } else {
          batch.push_back(put(k, std::string(150 + i % 60, 'w')));
        }
      }
      write(ks, *b, batch, false);
    }
    b->close();
  }
  ASSERT_GT(fs::file_size(file("scan.vessa")), 2 * BufferedFileReader::kDefaultBufferSize);
  struct Loaded {
    std::vector<std::tuple<Key, int64_t, std::optional<int64_t>>> places;
    std::map<Key, Value> contents;
    int64_t deletedEntries;
  };
  auto load = [&](bool lazy) {
    Keystore ks;
    auto b = openBox("scan", ks, lazy);
    Loaded loaded{{}, contents(ks, *b), ks.deletedEntries()};
    for (const auto& f : ks.frames()) loaded.places.emplace_back(f->key, f->offset, f->length);
    b->close();
    return loaded;
  };
  const Loaded full = load(false);
  const Loaded lazy = load(true);
  EXPECT_GT(full.places.size(), 100u);
  EXPECT_GT(full.deletedEntries, 300);
  EXPECT_EQ(lazy.places, full.places);
  EXPECT_EQ(lazy.contents, full.contents);
  EXPECT_EQ(lazy.deletedEntries, full.deletedEntries);
}

// Three frames; the file is cut at every byte offset inside the last one.
TEST_F(Backend, FileCutInsideItsLastFrameReopensWithTheFramesBeforeIt) {
  std::vector<uint8_t> whole;
  int64_t lastStart;
  {
    Keystore ks;
    auto b = openBox("cut", ks);
    write(ks, *b, {put(1, "alpha"), put("two", List{2, 2.5})}, false);
    lastStart = b->appendOffset();
    write(ks, *b, {put(3, std::string(40, 'z'))}, false);
    b->close();
    whole = readFile(file("cut.vessa"));
  }
  const std::map<Key, Value> before = {{1, "alpha"}, {"two", List{2, 2.5}}};
  for (auto cut = static_cast<size_t>(lastStart); cut < whole.size(); ++cut) {
    for (bool lazy : {false, true}) {
      SCOPED_TRACE("cut at " + std::to_string(cut) + (lazy ? " lazy" : " full"));
      writeFile(file("cut.vessa"), std::span(whole).first(cut));
      LogCapture log;
      Keystore ks;
      auto b = openBox("cut", ks, lazy);
      EXPECT_EQ(contents(ks, *b), before);
      EXPECT_EQ(fs::file_size(file("cut.vessa")), static_cast<size_t>(lastStart));
      EXPECT_EQ(b->appendOffset(), lastStart);
      if (cut > static_cast<size_t>(lastStart)) {
        EXPECT_THAT(log.lines, Contains("Recovering corrupted box."));
      } else {
        EXPECT_TRUE(log.lines.empty());
      }
      // Appending goes on from the cut.
      auto next = put(4, "after");
      write(ks, *b, {next}, lazy);
      EXPECT_EQ(next->offset, lastStart);
      b->close();
      Keystore again;
      auto reopened = openBox("cut", again, lazy);
      auto expected = before;
      expected[4] = "after";
      EXPECT_EQ(contents(again, *reopened), expected);
    }
  }
}

TEST_F(Backend, DamageDropsEverythingFromTheDamagedFrameOn) {
  std::vector<int64_t> offsets;
  {
    Keystore ks;
    auto b = openBox("dmg", ks);
    std::vector<FramePtr> batch = {put(1, "a"), put(2, "b"), put(3, "c")};
    write(ks, *b, batch, false);
    for (auto& f : batch) offsets.push_back(f->offset);
  }
  auto bytes = readFile(file("dmg.vessa"));
  bytes[static_cast<size_t>(offsets[1]) + 6] ^= 0x40;  // inside frame 2
  for (bool lazy : {false, true}) {
    writeFile(file("dmg.vessa"), bytes);
    LogCapture log;
    Keystore ks;
    auto b = openBox("dmg", ks, lazy);
    EXPECT_EQ(contents(ks, *b), (std::map<Key, Value>{{1, "a"}}));
    EXPECT_EQ(fs::file_size(file("dmg.vessa")), static_cast<size_t>(offsets[1]));
    EXPECT_THAT(log.lines, Contains("Recovering corrupted box."));
  }
}

// The key scan checks the integer-key frames of each piece it reads together; a damaged frame
// anywhere in a long file (the first, one across the end of the first piece, the one after it,
// one behind a text key, the last) is still refused where it stands, as a full load refuses it.
TEST_F(Backend, DamageDeepInALongFileIsRefusedWhereItStands) {
  std::vector<FramePtr> frames;
  {
    Keystore ks;
    auto b = openBox("long", ks);
    for (int i = 0; i < 1500; ++i) {
      if (i % 97 == 0) {
        frames.push_back(put("text-" + std::to_string(i), std::string(30, 't')));
      } else if (i % 89 == 0) {
        frames.push_back(del(i - 1));
      } else {
        frames.push_back(put(i, std::string(60 + i % 90, 'v')));
      }
    }
    write(ks, *b, frames, false);
    b->close();
  }
  const auto whole = readFile(file("long.vessa"));
  const auto piece = static_cast<int64_t>(BufferedFileReader::kDefaultBufferSize);
  ASSERT_GT(static_cast<int64_t>(whole.size()), 2 * piece);
  size_t across = 0;
  while (frames[across]->offset + *frames[across]->length <= piece) ++across;
  ASSERT_LT(frames[across]->offset, piece);
  ASSERT_TRUE(frames[98]->key.isInt());  // behind the text key of frame 97
  struct Damage {
    size_t frame;
    size_t byte;  // from the frame's start; -4: inside its CRC
  };
  const size_t last = frames.size() - 1;
  for (Damage d : {Damage{0, 7}, Damage{across, 9}, Damage{across + 1, 5}, Damage{98, 20},
                   Damage{last, 12}, Damage{700, static_cast<size_t>(-4)}}) {
    const FramePtr& hit = frames[d.frame];
    const auto start = static_cast<size_t>(hit->offset);
    const size_t at = d.byte == static_cast<size_t>(-4) ? start + *hit->length - 2 : start + d.byte;
    std::map<Key, Value> before;
    for (size_t i = 0; i < d.frame; ++i) {
      if (frames[i]->deleted)
        before.erase(frames[i]->key);
      else
        before[frames[i]->key] = frames[i]->value;
    }
    for (bool lazy : {false, true}) {
      SCOPED_TRACE("frame " + std::to_string(d.frame) + (lazy ? " lazy" : " full"));
      auto bytes = whole;
      bytes[at] ^= 0x10;
      writeFile(file("long.vessa"), bytes);
      LogCapture log;
      Keystore ks;
      auto b = openBox("long", ks, lazy);
      EXPECT_EQ(fs::file_size(file("long.vessa")), start);
      EXPECT_EQ(contents(ks, *b), before);
      EXPECT_THAT(log.lines, Contains("Recovering corrupted box."));
      b->close();
    }
  }
}

// A long lazy box has its index room taken at once at open; keys added, replaced and deleted
// after the open (below, between and above the loaded ones) still come back whole and in order,
// also after reopening.
TEST_F(Backend, ALongLazyIndexTakesChangesAfterItsOpen) {
  constexpr int kKeys = 60000;
  std::map<Key, Value> expected;
  {
    Keystore ks;
    auto b = openBox("many", ks, true);
    std::vector<FramePtr> batch;
    for (int i = 0; i < kKeys; ++i) {
      batch.push_back(put(2 * i + 10, i % 3));
      expected[2 * i + 10] = i % 3;
    }
    write(ks, *b, batch, true);
    b->close();
  }
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "after changes" : "reopened");
    Keystore ks;
    auto b = openBox("many", ks, true);
    ASSERT_EQ(ks.length(), expected.size());
    if (round == 0) {
      std::vector<FramePtr> changes;
      for (int i = 0; i < 3000; ++i) {
        const int k = (i * 7919) % (2 * kKeys + 40);
        if (i % 4 == 0) {
          changes.push_back(del(k));
          expected.erase(k);
        } else {
          changes.push_back(put(k, "c" + std::to_string(i)));
          expected[k] = "c" + std::to_string(i);
        }
      }
      changes.push_back(put("text", true));
      expected["text"] = true;
      write(ks, *b, changes, true);
    }
    std::vector<Key> keys(ks.getKeys().begin(), ks.getKeys().end());
    std::vector<Key> wanted;
    for (const auto& [k, v] : expected) wanted.push_back(k);
    EXPECT_EQ(keys, wanted);
    EXPECT_EQ(contents(ks, *b), expected);
    b->close();
  }
}

TEST_F(Backend, TinyFilesLoadEmptyAndOnlyBytesAreRecovered) {
  for (size_t size : {0u, 1u, 2u, 3u}) {
    for (bool lazy : {false, true}) {
      SCOPED_TRACE(std::to_string(size) + (lazy ? " lazy" : " full"));
      writeFile(file("tiny.vessa"), std::vector<uint8_t>(size, 0x0d));
      LogCapture log;
      Keystore ks;
      auto b = openBox("tiny", ks, lazy);
      EXPECT_EQ(ks.length(), 0u);
      EXPECT_EQ(fs::file_size(file("tiny.vessa")), 0u);
      EXPECT_EQ(b->appendOffset(), 0);
      if (size == 0) {
        EXPECT_TRUE(log.lines.empty());
      } else {
        EXPECT_EQ(log.lines, std::vector<std::string>{"Recovering corrupted box."});
      }
    }
  }
}

TEST_F(Backend, ACompactionFileIsRestoredAloneAndDiscardedBesideTheDataFile) {
  {
    Keystore ks;
    auto b = openBox("c", ks);
    write(ks, *b, {put(1, "from compaction")}, false);
  }
  fs::rename(file("c.vessa"), file("c.vessac"));
  {
    LogCapture log;
    Keystore ks;
    auto b = openBox("c", ks);
    EXPECT_EQ(log.lines, std::vector<std::string>{"Restoring compacted file."});
    EXPECT_EQ(contents(ks, *b), (std::map<Key, Value>{{1, "from compaction"}}));
    EXPECT_FALSE(fs::exists(file("c.vessac")));
  }
  // Both present: the data file holds; the unfinished compaction file goes.
  writeFile(file("c.vessac"), testing::hexBytes("0d 00 00 00 00 07 00 00 00 40 cb 91 8a"));
  {
    LogCapture log;
    Keystore ks;
    auto b = openBox("c", ks);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(contents(ks, *b), (std::map<Key, Value>{{1, "from compaction"}}));
    EXPECT_FALSE(fs::exists(file("c.vessac")));
  }
}

TEST_F(Backend, CompactionKeepsLiveFramesInFileOrder) {
  for (bool lazy : {false, true}) {
    SCOPED_TRACE(lazy ? "lazy" : "full");
    const std::string name = lazy ? "cl" : "cf";
    Keystore ks;
    auto b = openBox(name, ks, lazy);
    std::vector<FramePtr> first = {put(5, "five"), put(1, "one"), put(3, "three"), put(2, "two")};
    write(ks, *b, first, lazy);
    auto newTwo = put(2, std::string(300, '2'));
    write(ks, *b, {newTwo}, lazy);
    write(ks, *b, {del(3)}, lazy);
    EXPECT_EQ(ks.deletedEntries(), 2);
    auto old = readFile(b->path());
    auto bytesOf = [&](const FramePtr& f) {
      auto start = old.begin() + f->offset;
      return std::vector<uint8_t>(start, start + *f->length);
    };
    // Live frames in their old file order: 5, 1 (first batch), then the new 2.
    std::vector<uint8_t> expected;
    for (const auto& f : {first[0], first[1], newTwo}) {
      auto fb = bytesOf(f);
      expected.insert(expected.end(), fb.begin(), fb.end());
    }

    // A lazy keystore holds places, not the frames: it takes the new ones back.
    ks.moveFrames([&](const std::vector<FramePtr>& frames) { b->compact(frames); });
    ks.resetDeletedEntries();
    EXPECT_EQ(readFile(b->path()), expected);
    EXPECT_FALSE(fs::exists(b->compactionPath()));
    EXPECT_FALSE(b->compactionPending());
    EXPECT_EQ(b->appendOffset(), static_cast<int64_t>(expected.size()));
    int64_t sum = 0;
    for (Key k : {5, 1, 2}) {
      EXPECT_EQ(ks.get(k)->offset, sum) << k.toString();
      sum += *ks.get(k)->length;
    }
    const std::map<Key, Value> live = {{1, "one"}, {2, std::string(300, '2')}, {5, "five"}};
    EXPECT_EQ(contents(ks, *b), live);
    write(ks, *b, {put(9, "nine")}, lazy);  // appends continue behind the compacted log
    b->close();
    Keystore again;
    auto reopened = openBox(name, again, lazy);
    auto withNine = live;
    withNine[9] = "nine";
    EXPECT_EQ(contents(again, *reopened), withNine);
    EXPECT_EQ(again.deletedEntries(), 0);
  }
}

TEST_F(Backend, CompactionOfAShortFileFailsOnceAndIsNotRetriedUntilReopened) {
  Keystore ks;
  auto b = openBox("short", ks);
  write(ks, *b, {put(1, "a")}, false);
  auto ghost = put(2, "b");
  ghost->length = 20;
  ghost->offset = 1000;  // beyond the end of the file
  std::vector<FramePtr> frames = ks.frameList();
  frames.push_back(ghost);
  EXPECT_THAT(
      [&] { b->compact(frames); },
      ::testing::ThrowsMessage<VessaError>(HasSubstr("Could not compact box: Unexpected EOF.")));
  EXPECT_TRUE(b->compactionPending());
  EXPECT_TRUE(fs::exists(b->compactionPath()));
  b->compact(ks.frameList());  // dropped while the failed one is pending
  EXPECT_TRUE(b->compactionPending());
  write(ks, *b, {put(3, "c")}, false);  // the box stays usable
  b->close();
  Keystore again;
  auto reopened = openBox("short", again);
  EXPECT_FALSE(fs::exists(reopened->compactionPath()));
  EXPECT_EQ(contents(again, *reopened), (std::map<Key, Value>{{1, "a"}, {3, "c"}}));
}

TEST_F(Backend, ClearLeavesAnEmptyFileAndTheNextBatchAtZero) {
  Keystore ks;
  auto b = openBox("clr", ks);
  write(ks, *b, {put(1, "a"), put(2, "b")}, false);
  b->clear();
  ks.clear();
  EXPECT_EQ(fs::file_size(b->path()), 0u);
  auto f = put(3, "c");
  write(ks, *b, {f}, false);
  EXPECT_EQ(f->offset, 0);
  b->close();
  Keystore again;
  auto reopened = openBox("clr", again);
  EXPECT_EQ(contents(again, *reopened), (std::map<Key, Value>{{3, "c"}}));
}

class FaultyBackend : public Backend {
 protected:
  FaultyBackend() : faulty(files) {}
  std::unique_ptr<StorageBackendVm> openFaulty(const std::string& name, Keystore& ks,
                                               bool lazy = false) {
    auto b = faulty.open(name, dir);
    b->initialize(registry, ks, lazy);
    return b;
  }
  FaultyFiles files;
  BackendManager faulty;
};

// A failed append leaves memory as before and nothing of the batch in the file, however much
// of it reached the disk and whether or not the file could be cut back at once.
TEST_F(FaultyBackend, FailedAppendLeavesMemoryAndDiskConsistent) {
  struct Case {
    const char* name;
    size_t bytesWritten;  // of the failing batch
    bool truncateFails;
  };
  const std::vector<Case> cases = {
      {"nothing written", 0, false},        {"part of a frame", 5, false},
      {"one whole frame", 21, false},       {"the whole batch", 1 << 20, false},
      {"whole frame, cut fails", 21, true}, {"whole batch, cut fails", 1 << 20, true}};
  int round = 0;
  for (const auto& c : cases) {
    for (bool lazy : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (lazy ? " lazy" : " full"));
      const std::string name = "fail" + std::to_string(round++);
      Keystore ks;
      auto b = openFaulty(name, ks, lazy);
      write(ks, *b, {put(1, "kept"), put(2, "kept too")}, lazy);
      const int64_t size = b->appendOffset();
      const auto before = contents(ks, *b);

      files.appendsBeforeFailure = 0;
      files.bytesOfFailingAppend = c.bytesWritten;
      files.failTruncate = c.truncateFails;
      // Frame 1 is 21 bytes: length, key 00 01000000, text "abc" (04 03000000 616263), CRC.
      std::vector<FramePtr> batch = {put(1, "abc"), put(3, "new"), del(2)};
      EXPECT_THROW(write(ks, *b, batch, lazy), FileSystemError);
      files.failTruncate = false;
      EXPECT_EQ(*batch[0]->length, 21);
      for (auto& f : batch) EXPECT_EQ(f->offset, -1);
      EXPECT_EQ(b->appendOffset(), size);
      EXPECT_EQ(contents(ks, *b), before);
      EXPECT_EQ(ks.openTransactions(), 0u);
      if (!c.truncateFails) {
        EXPECT_EQ(static_cast<int64_t>(fs::file_size(b->path())), size);
      }

      // The next batch lands where the failed one began, and a reopen sees memory's view.
      auto next = put(4, "four");
      write(ks, *b, {next}, lazy);
      EXPECT_EQ(next->offset, size);
      EXPECT_EQ(static_cast<int64_t>(fs::file_size(b->path())), size + *next->length);
      auto now = contents(ks, *b);
      b->close();
      Keystore again;
      auto reopened = openBox(name, again, lazy);
      EXPECT_EQ(contents(again, *reopened), now);
    }
  }
}

TEST_F(FaultyBackend, FailedRenameKeepsTheOldLogAndTheBackendUsable) {
  Keystore ks;
  auto b = openFaulty("ren", ks);
  write(ks, *b, {put(1, "a"), put(2, "b")}, false);
  write(ks, *b, {put(1, "a2")}, false);
  const auto bytes = readFile(b->path());
  const int64_t offsetOf2 = ks.get(2)->offset;

  files.failRename = true;
  EXPECT_THROW(b->compact(ks.frameList()), FileSystemError);
  files.failRename = false;
  EXPECT_FALSE(fs::exists(b->compactionPath()));
  EXPECT_FALSE(b->compactionPending());
  EXPECT_EQ(readFile(b->path()), bytes);
  EXPECT_EQ(ks.get(2)->offset, offsetOf2);
  write(ks, *b, {put(3, "c")}, false);

  b->compact(ks.frameList());  // a later compaction goes through
  b->close();
  Keystore again;
  auto reopened = openBox("ren", again, true);
  EXPECT_EQ(contents(again, *reopened), (std::map<Key, Value>{{1, "a2"}, {2, "b"}, {3, "c"}}));
  EXPECT_EQ(again.deletedEntries(), 0);
}

TEST_F(FaultyBackend, ShortReadsFailWithoutCuttingTheFile) {
  {
    Keystore ks;
    auto b = openFaulty("sr", ks, true);
    write(ks, *b, {put(1, std::string(200, 'x')), put(2, "y")}, true);
    files.shortReads = true;
    EXPECT_THAT([&] { b->readValue(*ks.get(1)); },
                ::testing::ThrowsMessage<VessaError>(
                    HasSubstr("Could not read value from box. Maybe your box is corrupted.")));
    files.shortReads = false;
    EXPECT_EQ(b->readValue(*ks.get(1)), Value(std::string(200, 'x')));
  }
  const auto size = fs::file_size(file("sr.vessa"));
  for (bool lazy : {false, true}) {
    files.shortReads = true;
    Keystore ks;
    EXPECT_THROW(openFaulty("sr", ks, lazy), FileSystemError);
    files.shortReads = false;
    EXPECT_EQ(fs::file_size(file("sr.vessa")), size);
    EXPECT_FALSE(fs::exists(file("sr.lock")));  // the failed open released its lock
  }
}

TEST_F(Backend, UndecodableFrameFailsAFullLoadButNotALazyOne) {
  // Key 1 with a value of type id 250, for which no adapter exists; the CRC is right.
  writeFile(file("bad.vessa"), testing::rawFrame(testing::hexBytes("00 01 00 00 00 fa 00")));
  Keystore full;
  EXPECT_THROW(openBox("bad", full), VessaError);
  Keystore lazy;
  auto b = openBox("bad", lazy, true);
  EXPECT_EQ(lazy.length(), 1u);
  EXPECT_THAT([&] { b->readValue(*lazy.get(1)); },
              ::testing::ThrowsMessage<VessaError>(HasSubstr("Cannot read, unknown typeId")));
}

// A key scan reads plain frames under integer keys where they lie: a deletion (the shortest
// such frame), the largest key, and frames whose CRC holds but whose key is cut short must
// come out as the full load reads them.
TEST_F(Backend, ScannedIntegerKeyFramesAgreeWithTheReader) {
  using testing::hexBytes;
  using testing::rawFrame;
  std::vector<uint8_t> log;
  for (const char* body : {"00 05000000 0301", "00 ffffffff 0300", "00 05000000"}) {
    auto frame = rawFrame(hexBytes(body));
    log.insert(log.end(), frame.begin(), frame.end());
  }
  for (bool lazy : {false, true}) {
    SCOPED_TRACE(lazy ? "lazy" : "full");
    writeFile(file("ints.vessa"), log);
    Keystore ks;
    auto b = openBox("ints", ks, lazy);
    EXPECT_EQ(contents(ks, *b), (std::map<Key, Value>{{Key::kMaxIntKey, false}}));
    EXPECT_EQ(ks.deletedEntries(), 1);
    EXPECT_EQ(b->appendOffset(), static_cast<int64_t>(log.size()));
  }
  for (const char* body : {"00", "00 07", "00 0700", "00 070000"}) {
    for (bool lazy : {false, true}) {
      SCOPED_TRACE(std::string(body) + (lazy ? " lazy" : " full"));
      writeFile(file("cut.vessa"), rawFrame(hexBytes(body)));
      Keystore ks;
      EXPECT_THROW(openBox("cut", ks, lazy), RangeError);
    }
  }
}

// The key scan checks a run of integer-key frames together: a damaged byte anywhere in one
// frame (its length, key type, key, value or CRC) still ends the run exactly at that frame,
// also when a later frame is damaged too or the last one is cut, and the scan leaves the bytes
// as they were.
TEST(IntKeyRun, EndsAtTheFirstDamagedFrameAndLeavesTheBytesAsTheyWere) {
  std::mt19937 random(20261217);
  std::vector<uint8_t> run;
  std::vector<uint32_t> starts;
  for (uint32_t key = 0; key < 40; ++key) {
    // Deletions (13 bytes) among values of up to 300 bytes.
    const size_t valueBytes = key % 7 == 3 ? 0 : random() % 300;
    const auto length = static_cast<uint32_t>(SealedFrameCodec::kIntKeyFrame + valueBytes);
    starts.push_back(static_cast<uint32_t>(run.size()));
    std::vector<uint8_t> frame(length);
    std::memcpy(frame.data(), &length, 4);
    std::memcpy(frame.data() + 5, &key, 4);
    for (size_t i = 9; i < length - 4; ++i) frame[i] = static_cast<uint8_t>(random());
    const uint32_t crc = Crc32::compute(frame, 0, length - 4);
    std::memcpy(frame.data() + length - 4, &crc, 4);
    run.insert(run.end(), frame.begin(), frame.end());
  }
  auto check = [&](std::vector<uint8_t> bytes) {
    const auto before = bytes;
    std::vector<uint32_t> found{7};
    const size_t end = SealedFrameCodec::checkedIntKeyRun(bytes, found);
    EXPECT_EQ(bytes, before) << "bytes changed";
    const size_t frames = std::lower_bound(starts.begin(), starts.end(), end) - starts.begin();
    EXPECT_EQ(found, std::vector<uint32_t>(starts.begin(), starts.begin() + frames));
    return end;
  };
  EXPECT_EQ(check(run), run.size());
  EXPECT_EQ(check(std::vector<uint8_t>(run.begin(), run.begin() + starts[1])), starts[1]);
  for (size_t frame : {size_t{0}, size_t{1}, size_t{17}, starts.size() - 1}) {
    const size_t end = frame + 1 < starts.size() ? starts[frame + 1] : run.size();
    for (size_t at = starts[frame]; at < end; ++at) {
      for (uint8_t flip : {0x01, 0x80}) {
        auto bytes = run;
        bytes[at] ^= flip;
        ASSERT_EQ(check(bytes), starts[frame])
            << "frame " << frame << " byte " << at - starts[frame];
      }
    }
  }
  auto twice = run;
  twice[starts[5] + 10] ^= 0x04;
  twice[starts[30] + 10] ^= 0x04;
  EXPECT_EQ(check(twice), starts[5]);
  EXPECT_EQ(check(std::vector<uint8_t>(run.begin(), run.end() - 1)), starts.back());
}

TEST_F(Backend, DeletingABoxRemovesItsCompactionFileSoItDoesNotComeBack) {
  {
    Keystore ks;
    auto b = openBox("gone", ks);
    write(ks, *b, {put(1, "a")}, false);
    fs::copy_file(b->path(), b->compactionPath());  // as if a compaction had been cut short
    b->deleteFromDisk();
  }
  for (const char* ext : {".vessa", ".vessac", ".lock"})
    EXPECT_FALSE(fs::exists(file(std::string("gone") + ext))) << ext;
  Keystore ks;
  auto b = openBox("gone", ks);
  EXPECT_EQ(ks.length(), 0u);
  b->close();

  // A box that is not open: all three files go, each only if it exists.
  fs::copy_file(file("gone.vessa"), file("gone.vessac"));
  manager.deleteBox("gone", dir);
  for (const char* ext : {".vessa", ".vessac", ".lock"})
    EXPECT_FALSE(fs::exists(file(std::string("gone") + ext))) << ext;
  manager.deleteBox("gone", dir);               // nothing left: no error
  manager.deleteBox("gone", dir + "/nowhere");  // no directory: no error
}

// Opens the box from another thread and reports how it went.
std::string tryOpenFromThread(const std::string& name, const std::string& dir) {
  std::string outcome;
  std::thread t([&] {
    try {
      BackendManager other;
      auto b = other.open(name, dir);
      outcome = "opened";
    } catch (const FileSystemError& e) {
      outcome = e.code().value() == EWOULDBLOCK ? "locked" : e.what();
    } catch (const std::exception& e) {
      outcome = e.what();
    }
  });
  t.join();
  return outcome;
}

TEST_F(Backend, ASecondHolderCannotLockAnOpenBox) {
  Keystore ks;
  auto b = openBox("held", ks);
  const std::string lock = file("held.lock");

  EXPECT_EQ(tryOpenFromThread("held", dir), "locked");
  EXPECT_EQ(readText(lock), R"({"isolated":false})");  // the failed attempt left it alone

  pid_t pid = fork();
  if (pid == 0) {
    int code = 2;
    try {
      BackendManager other;
      other.open("held", dir);
      code = 1;
    } catch (const FileSystemError& e) {
      code = e.code().value() == EWOULDBLOCK ? 0 : 3;
    } catch (...) {
    }
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "0: locked out, 1: opened, 2/3: other failure";
  EXPECT_EQ(readText(lock), R"({"isolated":false})");

  // Deleting the box from elsewhere is refused while it is held.
  EXPECT_THROW(BackendManager().deleteBox("held", dir), FileSystemError);
  EXPECT_TRUE(fs::exists(b->path()));

  b->close();
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_EQ(tryOpenFromThread("held", dir), "opened");
}

// Files that replace a lock file once, right after it was opened: as if its holder had
// closed the box and deleted it between our open and our lock.
class LockReplacingFiles : public PosixFileAccess {
 public:
  std::unique_ptr<RandomAccessFile> open(const std::string& path, FileMode mode) override {
    auto handle = PosixFileAccess::open(path, mode);
    if (!replaced && mode == FileMode::readWrite && path.ends_with(".lock")) {
      replaced = true;
      fs::remove(path);
      writeFile(path, {});
    }
    return handle;
  }
  bool replaced = false;
};

TEST_F(Backend, ALockFileReplacedBeforeItIsLockedIsLockedAfresh) {
  LockReplacingFiles files;
  BackendManager replacing(files);
  auto b = replacing.open("swap", dir);
  ASSERT_TRUE(files.replaced);
  // A lock on the deleted file would exclude nobody.
  EXPECT_EQ(tryOpenFromThread("swap", dir), "locked");
  EXPECT_EQ(readText(file("swap.lock")), R"({"isolated":false})");
}

TEST_F(Backend, AnIsolatedLockTextWarnsAndIsOverwritten) {
  struct Case {
    const char* text;
    bool warns;
  };
  for (const Case& c :
       {Case{R"({"isolated":true})", true}, Case{R"( { "isolated" : true } )", true},
        Case{R"({"isolated":null})", false}, Case{"not json", false},
        Case{R"({"isolated":true)", false}}) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    writeFile(file("iso.lock"),
              std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    LogCapture log;
    Keystore ks;
    auto b = openBox("iso", ks);
    EXPECT_EQ(log.lines.size(), c.warns ? 1u : 0u);
    if (c.warns) {
      EXPECT_THAT(log.lines[0], HasSubstr("multi-worker"));
    }
    EXPECT_EQ(readText(file("iso.lock")), R"({"isolated":false})");
  }
}

// A child appends one frame per batch and acknowledges each returned append through a pipe;
// it is killed with SIGKILL in the middle of the stream.
TEST_F(Backend, KilledWriterLeavesEveryAcknowledgedFrameAndNoPartialOne) {
  auto payload = [](uint32_t i) {
    return std::string(1 + (i * 7919u) % 30000u, char('a' + i % 26));
  };
  for (uint32_t killAfter : {20u, 150u, 400u}) {
    SCOPED_TRACE(killAfter);
    const std::string name = "killed" + std::to_string(killAfter);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
      ::close(fds[0]);
      try {
        BackendManager m;
        Keystore ks;
        auto b = m.open(name, dir);
        b->initialize(registry, ks, true);
        for (uint32_t i = 0;; ++i) {
          b->writeFrames({put(i, payload(i))});
          if (::write(fds[1], &i, sizeof i) != sizeof i) _exit(3);
        }
      } catch (...) {
        _exit(2);
      }
    }
    ::close(fds[1]);
    int64_t acknowledged = -1;
    uint32_t ack;
    while (acknowledged + 1 < killAfter && ::read(fds[0], &ack, sizeof ack) == sizeof ack)
      acknowledged = ack;
    ::kill(pid, SIGKILL);
    while (::read(fds[0], &ack, sizeof ack) == sizeof ack) acknowledged = ack;
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own: " << status;

    Keystore ks;
    auto b = openBox(name, ks);
    // Every acknowledged frame, and at most the one whose acknowledgement the kill cut off.
    EXPECT_GE(static_cast<int64_t>(ks.length()), acknowledged + 1);
    EXPECT_LE(static_cast<int64_t>(ks.length()), acknowledged + 2);
    uint32_t i = 0;
    for (const auto& f : ks.frames()) {
      ASSERT_EQ(f->key, Key(i));
      ASSERT_EQ(f->value, Value(payload(i)));
      ++i;
    }
    EXPECT_EQ(b->appendOffset(), static_cast<int64_t>(fs::file_size(b->path())));
  }
}

}  // namespace
}  // namespace vessa
