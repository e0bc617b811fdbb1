// Boxes opened with a frame cipher: what reaches the disk, conversion of plain files, lazy
// reads, compaction, damage and wrong or missing keys.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "tests/vessa/store_fixture.h"
#include "tests/vessa/test_support.h"
#include "vessa/frame_cipher.h"
#include "vessa/sealed_frame_codec.h"

namespace vessa::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;

// A path that cannot be opened gives an empty vector, not an error, so a caller that proves
// something absent from the bytes must also check that there are any.
std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates the existing file in place instead of replacing it, so a box that already has it open
// reads the new bytes. The stream is flushed and closed on return, so the next open sees
// everything.
void writeBytes(const std::string& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

bool holds(const std::vector<uint8_t>& bytes, const std::string& text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// Fills the key with first, first + 1 and so on, wrapping past 255. Equal arguments give equal key
// bytes in separate objects; cipherOf(1) and cipherOf(2) differ at every position.
FrameCipherPtr cipherOf(uint8_t first) {
  std::array<uint8_t, FrameCipher::kKeyBytes> key;
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(first + i);
  return std::make_shared<FrameCipher>(key);
}

// The length counts the whole frame, its own 4-byte field and the closing CRC included: the next
// frame starts at offset + length, and the CRC at offset + length - 4.
struct FrameSpan {
  size_t offset;
  size_t length;
  bool sealed;
};

// The frames of a box file, walked by their length fields.
std::vector<FrameSpan> framesOf(const std::vector<uint8_t>& bytes) {
  // Callers must pass whole frames, since each length is taken as it stands and moves the walk
  // forward.
  std::vector<FrameSpan> out;
  for (size_t at = 0; at + 4 <= bytes.size();) {
    uint32_t length;
    // Copied out because a frame may start at any address, aligned or not.
    std::memcpy(&length, bytes.data() + at, 4);
    // The key type follows the 4-byte length, and its value alone tells a sealed frame from a
    // plain one.
    out.push_back({at, length, bytes[at + 4] == SealedFrameCodec::kSealedKeyType});
    at += length;
  }
  return out;
}

// writeSecrets uses these by position: 0 and 3 are text keys, 1 is a text value and 2 the text of
// a record.
const std::vector<std::string> kSecrets = {"token-4b1d-secret", "channel-uuid-9f3e",
                                           "ratchet-key-77aa", "private-key-c0de"};

class SealedBox : public StoreTest {
 protected:
  FrameCipherPtr key = cipherOf(1);

  std::vector<uint8_t> data(const std::string& box) const {
    return readBytes(file(box + ".vessa"));
  }

  // The two checks complement each other: the search finds leaked text anywhere in the file, and
  // the frame walk finds a plain frame that holds no secret, such as a deletion or a number.
  void expectNoSecrets(const std::string& box) const {
    std::vector<uint8_t> bytes = data(box);
    EXPECT_FALSE(bytes.empty());
    for (const auto& s : kSecrets) EXPECT_FALSE(holds(bytes, s)) << s;
    for (const auto& f : framesOf(bytes)) EXPECT_TRUE(f.sealed) << "frame at " << f.offset;
  }

  // Every file of the directory with its bytes.
  std::map<std::string, std::vector<uint8_t>> snapshot() const {
    // Comparing two of these maps shows files that appeared or vanished as well as changed bytes.
    std::map<std::string, std::vector<uint8_t>> out;
    for (const auto& name : filesInDir()) out[name] = readBytes(file(name));
    return out;
  }

  // Writes the secrets as text keys, text values and a record, overwrites and deletes one.
  template <typename B>
  void writeSecrets(B& box) {
    box.put(kSecrets[0], Value(kSecrets[1]));
    box.putAll({{1, Value(std::make_shared<Note>(kSecrets[2]))}, {kSecrets[3], Value(2.5)}});
    box.put(5, Value("gone"));
    box.deleteKey(5);
    // The new text still begins with kSecrets[2], so one search covers both the replaced record
    // and the current one.
    box.put(1, Value(std::make_shared<Note>(kSecrets[2] + "!")));
  }

  // What writeSecrets leaves, read through a box of either kind.
  template <typename B>
  void expectSecrets(B& box) {
    // Keys 0 and 3 of kSecrets and the integer 1 remain. A test that stores more must delete it
    // before calling this.
    EXPECT_EQ(box.length(), 3);
    EXPECT_EQ(box.get(kSecrets[0]), Value(kSecrets[1]));
    EXPECT_EQ(box.get(1).template object<Note>()->text, kSecrets[2] + "!");
    EXPECT_EQ(box.get(kSecrets[3]), Value(2.5));
    EXPECT_FALSE(box.containsKey(5));
  }
};

TEST_F(SealedBox, FilesHoldNoSecretAndReopenWithTheKey) {
  writeSecrets(*root->openBox("Secrets", {}, key));
  writeSecrets(*root->openLazyBox("lazysecrets", {}, key));
  root->close();
  expectNoSecrets("secrets");
  expectNoSecrets("lazysecrets");

  // A new root and a new cipher object show that the key bytes and the file are enough to reopen.
  // The changed letter case of the names must lead to the same files.
  auto later = freshRoot();
  expectSecrets(*later->openBox("secrets", {}, cipherOf(1)));
  expectSecrets(*later->openLazyBox("LazySecrets", {}, cipherOf(1)));
}

TEST_F(SealedBox, TheBoxNameBindsTheFrames) {
  root->openBox("first", {}, key)->put("k", Value("v"));
  root->close();
  fs::rename(file("first.vessa"), file("second.vessa"));
  // Moved under another name, the same key no longer opens the frames.
  try {
    // The frames are undamaged, so this must be reported as a wrong key, not handled as damage,
    // which would cut the file.
    root->openBox("second", {}, key);
    FAIL() << "opened";
  } catch (const StoreKeyError& e) {
    EXPECT_EQ(e.kind(), StoreKeyError::Kind::wrong);
  }
}

TEST_F(SealedBox, APlainFileIsSealedAtOpenAndKeepsEveryRecord) {
  for (bool lazy : {false, true}) {
    SCOPED_TRACE(lazy ? "lazy" : "full");
    const std::string name = lazy ? "plainlazy" : "plainfull";
    if (lazy)
      writeSecrets(*root->openLazyBox(name));
    else
      writeSecrets(*root->openBox(name));
    root->close();
    // A sealed frame appended behind the plain ones: both kinds stand in one file.
    std::vector<uint8_t> bytes = data(name);
    // Shows that the search does find a secret in a plain file; otherwise its absence after
    // sealing would prove nothing.
    ASSERT_TRUE(holds(bytes, kSecrets[1]));
    // The codec needs the box's own name, because sealed frames open only under the name they were
    // made for.
    SealedFrameCodec codec(name, key);
    std::vector<uint8_t> extra = codec.encodeSealed(Frame(Key(9), Value("sealed-nine")), *root);
    bytes.insert(bytes.end(), extra.begin(), extra.end());
    writeBytes(file(name + ".vessa"), bytes);

    LogCapture log;
    if (lazy) {
      auto box = root->openLazyBox(name, {}, key);
      expectNoSecrets(name);  // before any write
      // The three keys writeSecrets leaves, plus key 9 from the appended sealed frame.
      EXPECT_EQ(box->length(), 4);
      EXPECT_EQ(box->get(9), Value("sealed-nine"));
      box->deleteKey(9);
      expectSecrets(*box);
    } else {
      auto box = root->openBox(name, {}, key);
      expectNoSecrets(name);
      EXPECT_EQ(box->get(9), Value("sealed-nine"));
      box->deleteKey(9);
      expectSecrets(*box);
    }
    EXPECT_THAT(log.lines, Contains("Sealing box \"" + name + "\"."));
    root->close();

    // Sealed already: the next open rewrites nothing.
    auto before = data(name);
    LogCapture quiet;
    auto again = freshRoot();
    if (lazy)
      expectSecrets(*again->openLazyBox(name, {}, key));
    else
      expectSecrets(*again->openBox(name, {}, key));
    EXPECT_TRUE(quiet.lines.empty());
    EXPECT_EQ(data(name), before);
  }
}

TEST_F(SealedBox, LazyReadsAndCompactionWorkOnSealedFrames) {
  auto box = root->openLazyBox("ratchets", {}, key);
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 20; ++i) box->put(i, Value(kSecrets[2] + std::to_string(round * 100 + i)));
  box->deleteAll({0, 1, 2});
  const int64_t before = fileSize("ratchets.vessa");
  box->compact();
  EXPECT_LT(fileSize("ratchets.vessa"), before);
  // One frame for each live key: 20 keys less the 3 deleted. Replaced values and the deletions
  // themselves are gone.
  EXPECT_EQ(framesOf(data("ratchets")).size(), 17u);
  expectNoSecrets("ratchets");
  // Only the last round's values survive, so key 19 reads 200 + 19 = 219.
  for (int i = 3; i < 20; ++i) EXPECT_EQ(box->get(i), Value(kSecrets[2] + std::to_string(200 + i)));
  box->put(30, Value("after compaction"));
  EXPECT_EQ(box->get(30), Value("after compaction"));
  root->close();

  auto later = freshRoot();
  auto reopened = later->openLazyBox("ratchets", {}, key);
  EXPECT_EQ(reopened->length(), 18);
  EXPECT_EQ(reopened->get(19), Value(kSecrets[2] + "219"));
  EXPECT_EQ(reopened->get(30), Value("after compaction"));
}

TEST_F(SealedBox, AFlippedByteIsADamagedFrame) {
  struct Case {
    size_t frame;  // which of the three frames is altered
    bool fixCrc;   // CRC made right again, so only authentication can catch it
  };
  // With frame 0 altered and its CRC right, the first frame fails to authenticate much as it would
  // under a wrong key. It must still count as damage, since the later frames are sound.
  for (Case c : {Case{1, false}, Case{1, true}, Case{0, true}, Case{2, true}}) {
    for (bool lazy : {false, true}) {
      SCOPED_TRACE(std::to_string(c.frame) + (c.fixCrc ? " crc fixed" : " crc stale") +
                   (lazy ? " lazy" : " full"));
      // The previous pass left its file cut short, so each pass starts from a new one.
      root->deleteBoxFromDisk("flip");
      root->openBox("flip", {}, key)
          ->putAll({{1, Value("one")}, {2, Value("two")}, {3, Value("three")}});
      root->close();
      std::vector<uint8_t> bytes = data("flip");
      std::vector<FrameSpan> frames = framesOf(bytes);
      const FrameSpan f = frames[c.frame];
      // The last 4 bytes are the CRC, so this is the sixth byte before it.
      bytes[f.offset + f.length - 10] ^= 0x01;  // inside the tag
      if (c.fixCrc) {
        // The CRC covers everything in the frame except its own 4 bytes.
        uint32_t crc = Crc32::compute(bytes, f.offset, f.length - 4);
        std::memcpy(bytes.data() + f.offset + f.length - 4, &crc, 4);
      }
      writeBytes(file("flip.vessa"), bytes);

      LogCapture log;
      std::vector<Key> keys;
      if (lazy) {
        auto box = root->openLazyBox("flip", {}, key);
        for (const Key& k : box->keys()) keys.push_back(k);
        if (c.frame > 0) {
          EXPECT_EQ(box->get(1), Value("one"));
        }
      } else {
        auto box = root->openBox("flip", {}, key);
        for (const Key& k : box->keys()) keys.push_back(k);
      }
      root->close();
      std::vector<Key> expected;
      // Only frames before the altered one survive. With frame 1 altered, key 1 alone is left: key
      // 3 is lost too, though its frame is intact, because the file is cut where frame 1 began.
      for (size_t i = 0; i < c.frame; ++i) expected.push_back(Key(static_cast<int>(i + 1)));
      EXPECT_EQ(keys, expected);
      EXPECT_THAT(log.lines, Contains("Recovering corrupted box."));
      EXPECT_EQ(fileSize("flip.vessa"), static_cast<int64_t>(f.offset));
    }
  }
}

TEST_F(SealedBox, ALazyValueAlteredAfterOpenIsReportedCorrupted) {
  auto box = root->openLazyBox("late", {}, key);
  box->putAll({{1, Value("one")}, {2, Value("two")}});
  std::vector<uint8_t> bytes = data("late");
  const FrameSpan f = framesOf(bytes)[1];
  bytes[f.offset + 20] ^= 0x80;
  // With the CRC right again, only authentication can notice the change when the value is read.
  uint32_t crc = Crc32::compute(bytes, f.offset, f.length - 4);
  std::memcpy(bytes.data() + f.offset + f.length - 4, &crc, 4);
  writeBytes(file("late.vessa"), bytes);
  EXPECT_EQ(vessaErrorOf([&] { box->get(2); }),
            "Could not read value from box. Maybe your box is corrupted.");
  // The failed read spoils neither the open box nor its other values.
  EXPECT_EQ(box->get(1), Value("one"));
}

TEST_F(SealedBox, AWrongOrMissingKeyFailsAndLeavesTheFilesUnchanged) {
  writeSecrets(*root->openBox("relays", {}, key));
  writeSecrets(*root->openLazyBox("ratchets", {}, key));
  root->close();
  const auto before = snapshot();

  struct Case {
    const char* box;
    bool lazy;
    FrameCipherPtr cipher;
    StoreKeyError::Kind kind;
  };
  for (const Case& c : {Case{"relays", false, cipherOf(2), StoreKeyError::Kind::wrong},
                        Case{"ratchets", true, cipherOf(2), StoreKeyError::Kind::wrong},
                        Case{"relays", false, nullptr, StoreKeyError::Kind::missing},
                        Case{"ratchets", true, nullptr, StoreKeyError::Kind::missing}}) {
    SCOPED_TRACE(std::string(c.box) + (c.cipher ? " wrong" : " missing"));
    LogCapture log;
    try {
      if (c.lazy)
        root->openLazyBox(c.box, {}, c.cipher);
      else
        root->openBox(c.box, {}, c.cipher);
      // Unlike FAIL, this does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << "opened";
    } catch (const StoreKeyError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_THAT(e.message(), HasSubstr("\"" + std::string(c.box) + "\""));
      EXPECT_THAT(e.message(),
                  HasSubstr(c.cipher ? "store key does not open" : "without a store key"));
      EXPECT_THAT(e.message(), HasSubstr("left unchanged"));
    }
    EXPECT_FALSE(root->isBoxOpen(c.box));
    // A recovery message here would mean that the unreadable frames were taken for damage.
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(snapshot(), before);
  }
  expectSecrets(*root->openBox("relays", {}, key));
  expectSecrets(*root->openLazyBox("ratchets", {}, key));
}

TEST_F(SealedBox, AnOpenBoxIsHandedOutSealedOnlyWithItsOwnKey) {
  auto plain = root->openBox("plain");
  EXPECT_THAT(vessaErrorOf([&] { root->openBox("plain", {}, key); }), HasSubstr("without sealing"));
  auto sealed = root->openBox("sealed", {}, key);
  // The cipher is a different object with the same bytes, so keys must be compared by content.
  EXPECT_EQ(root->openBox("sealed", {}, cipherOf(1)), sealed);
  // A box already open is handed out without a key, whereas opening the same kind of file from
  // disk without one fails as a missing key.
  EXPECT_EQ(root->openBox("sealed"), sealed);
  EXPECT_THAT(vessaErrorOf([&] { root->openBox("sealed", {}, cipherOf(2)); }),
              HasSubstr("another store key"));
}

TEST(FrameCipher, RefusesAKeyOfTheWrongSize) {
  std::vector<uint8_t> shortKey(16, 1);
  EXPECT_THROW(FrameCipher{shortKey}, VessaError);
}

}  // namespace
}  // namespace vessa::testing
