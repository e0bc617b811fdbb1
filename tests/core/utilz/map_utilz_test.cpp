/*
 * Checks typed lookups in a dynamic map: a value of the requested kind is returned silently, while
 * anything else yields the caller's default and one fatal log line. Both tests read the same
 * constant map and watch the log through QlogCapture. The type of the default, or an explicit
 * template argument, selects the requested kind.
 */
#include "core/utilz/map_utilz.h"

#include <gtest/gtest.h>

#include "core/qlog_capture.h"

namespace {

using vornel_test::QlogCapture;

// Holds 7 and 7.0 under separate keys because integers and reals are told apart, a null value, and
// one integer key among the text keys.
const vessa::Map kMap{
    {"name", "Ana"},
    {"count", 7},
    {"ratio", 0.5},
    {"flag", true},
    {"nothing", nullptr},
    {"tags", vessa::List{"a", "b"}},
    {"ids", vessa::List{1, 2, 3}},
    {"real", 7.0},
    {5, "int key"},
};

TEST(MapUtilzTest, ReturnsTheValueWhenItIsOfTheAskedKind) {
  QlogCapture capture;
  EXPECT_EQ(MapUtilz::getValOrDef(kMap, "name", std::string("x")), "Ana");
  EXPECT_EQ(MapUtilz::getValOrDef<int64_t>(kMap, "count", -1), 7);
  EXPECT_EQ(MapUtilz::getValOrDef(kMap, "count", 0), 7);
  EXPECT_EQ(MapUtilz::getValOrDef(kMap, "ratio", 0.0), 0.5);
  EXPECT_EQ(MapUtilz::getValOrDef(kMap, "count", 0.0), 7.0);  // integers widen to reals
  EXPECT_TRUE(MapUtilz::getValOrDef(kMap, "flag", false));
  EXPECT_EQ(MapUtilz::getValOrDef(kMap, "tags", std::vector<std::string>{}),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(MapUtilz::getValOrDef(kMap, "ids", std::vector<int64_t>{}),
            (std::vector<int64_t>{1, 2, 3}));
  // Generic over the key kind: integer keys work the same way.
  EXPECT_EQ(MapUtilz::getValOrDef(kMap, 5, std::string()), "int key");
  // Successful lookups, including the widening one, must log nothing.
  EXPECT_TRUE(capture.lines().empty());
}

struct FallbackCase {
  vessa::Value key;
  // Runs the lookup and tells whether the default came back; wrapping it lets lookups of different
  // types share one table.
  std::function<bool()> returnsDefault;
  std::string line;  // what follows the level and time
};

TEST(MapUtilzTest, FallsBackToTheDefaultWithAFatalLine) {
  QlogCapture capture;
  // A key holding null is reported exactly like an absent key. Widening works one way only: an
  // integer may be read as a real, but 7.0 is refused as an integer.
  const std::vector<FallbackCase> cases = {
      {"missing", [] { return MapUtilz::getValOrDef(kMap, "missing", 42) == 42; },
       "[FTL] getValOrDef: using default, but Key not found: missing"},
      {"nothing", [] { return MapUtilz::getValOrDef(kMap, "nothing", std::string("d")) == "d"; },
       "[FTL] getValOrDef: using default, but Key not found: nothing"},
      {"name", [] { return MapUtilz::getValOrDef(kMap, "name", vessa::List{1}) == vessa::List{1}; },
       "[FTL] getValOrDef: using default  key: name  Exception: expected List<dynamic>, found "
       "String"},
      {"name",
       [] {
         return MapUtilz::getValOrDef(kMap, "name", std::vector<std::string>{"d"}) ==
                std::vector<std::string>{"d"};
       },
       "[FTL] getValOrDef: using default  key: name  Exception: expected List<String>, found "
       "String"},
      // Map forms keep integers apart from reals.
      {"real", [] { return MapUtilz::getValOrDef<int64_t>(kMap, "real", 1) == 1; },
       "[FTL] getValOrDef: using default  key: real  Exception: expected int, found double"},
      {"tags",
       [] { return MapUtilz::getValOrDef(kMap, "tags", std::vector<int64_t>{9}).at(0) == 9; },
       "[FTL] getValOrDef: using default  key: tags  Exception: expected List<int>, found "
       "List<dynamic>"},
      {5, [] { return !MapUtilz::getValOrDef(kMap, 5, false); },
       "[FTL] getValOrDef: using default  key: 5  Exception: expected bool, found String"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Empties the log for each case, so the single line expected below belongs to this lookup.
    Qlog::clearLogList();
    bool usedDefault = false;
    EXPECT_NO_THROW(usedDefault = c.returnsDefault());
    EXPECT_TRUE(usedDefault);
    ASSERT_EQ(Qlog::logList().size(), 1u);
    const std::string& line = Qlog::logList().front();
    EXPECT_EQ(line.rfind("[FATAL] ", 0), 0u) << line;
    // Cuts after the first ": ", which ends the level and time; later ones belong to the message
    // and stay in.
    EXPECT_EQ(line.substr(line.find(": ") + 2), c.line);
  }
}

}  // namespace
