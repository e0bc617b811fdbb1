#include "core/data/msg_box_archives.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "vessa/vessa_impl.h"

namespace vornel_test {
namespace {

// Five one-message boxes in a fresh store, and a cache over them of at most two archives per
// channel and three in all.
class MsgBoxArchivesTest : public ::testing::Test {
 protected:
  MsgBoxArchivesTest() {
    char tmpl[] = "/tmp/vornel-archives-XXXXXX";
    dir = ::mkdtemp(tmpl);
    root.init(dir);
    registerMsgDataEncAdapter(root);
    for (const char* name : {"a", "b", "c", "d", "e"}) {
      auto box = root.openLazyBox<MsgDataEnc>(name);
      box->put(1, std::make_shared<MsgDataEnc>(1, vessa::Bytes{1}));
      box->close();
    }
  }
  ~MsgBoxArchivesTest() override {
    archives.reset();
    root.close();
    std::filesystem::remove_all(dir);
  }

  std::vector<std::string> openBoxes() const {
    std::vector<std::string> open;
    for (const char* name : {"a", "b", "c", "d", "e"})
      if (root.isBoxOpen(name)) open.push_back(name);
    return open;
  }

  std::string dir;
  vessa::VessaImpl root;
  std::unique_ptr<MsgBoxArchives> archives =
      std::make_unique<MsgBoxArchives>(root, nullptr, MsgBoxArchiveLimits{2, 3});
};

using Strings = std::vector<std::string>;

TEST_F(MsgBoxArchivesTest, ClosesTheLeastRecentlyUsedOverEachLimit) {
  auto a = archives->open("a", 1);
  archives->open("b", 1);
  EXPECT_EQ(archives->open("a", 1), a);  // the same box, now the most recent of channel 1
  archives->open("c", 1);                // channel 1 over its limit: "b" goes
  EXPECT_EQ(openBoxes(), (Strings{"a", "c"}));
  archives->open("d", 2);
  archives->open("e", 3);  // over the limit of all: "a" goes, the oldest of any channel
  EXPECT_EQ(openBoxes(), (Strings{"c", "d", "e"}));
  EXPECT_FALSE(archives->holds("a"));

  // A box closed underneath is opened again, and counts once.
  root.lazyBox<MsgDataEnc>("c")->close();
  EXPECT_FALSE(archives->holds("c"));
  auto c = archives->open("c", 1);
  EXPECT_TRUE(c->isOpen());
  EXPECT_EQ(c->get(1)->serial, 1);
  EXPECT_EQ(openBoxes(), (Strings{"c", "d", "e"}));

  archives->closeChannel(1);
  EXPECT_EQ(openBoxes(), (Strings{"d", "e"}));
  archives->closeAll();
  EXPECT_EQ(openBoxes(), Strings{});
}

TEST_F(MsgBoxArchivesTest, AnArchiveThatFailsToOpenLeavesNothingBehind) {
  archives->open("a", 1);
  archives->open("b", 1);
  std::filesystem::remove(std::filesystem::path(dir) / "c.vessa");
  std::filesystem::create_directory(std::filesystem::path(dir) / "c.vessa");
  EXPECT_ANY_THROW(archives->open("c", 1));
  EXPECT_FALSE(archives->holds("c"));
  EXPECT_EQ(openBoxes(), (Strings{"a", "b"}));
}

TEST_F(MsgBoxArchivesTest, AnOperationsOwnSetHasNoLimitAndClosesWhenItGoes) {
  {
    MsgBoxArchives own(root);
    for (const char* name : {"a", "b", "c", "d", "e"}) own.open(name);
    EXPECT_EQ(openBoxes().size(), 5u);
  }
  EXPECT_EQ(openBoxes(), Strings{});
}

}  // namespace
}  // namespace vornel_test
