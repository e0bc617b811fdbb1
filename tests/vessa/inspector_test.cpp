/*
 * Checks how open boxes show up to a debugging tool, and compiles to nothing beyond the includes
 * unless VESSA_DEV_BUILD is defined. The fixture subscribes to the debug service before a test
 * opens a box, and parses each posted event from JSON into a list that tests filter by kind.
 * Requests go the other way, with arguments written as JSON and the answer parsed back, so both
 * directions cross the text format. A last test covers that JSON reader and writer alone.
 */
#include "vessa/inspector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store_fixture.h"

#ifdef VESSA_DEV_BUILD

#include "vessa/debug_service.h"
#include "vessa/errors.h"

namespace vessa::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct Posted {
  std::string kind;
  Value payload;
};

// Talks to the inspector the way an attached tool does: requests and events through the
// worker's debugging service.
class Inspector : public StoreTest {
 protected:
  Inspector() {
    subscription = DebugService::instance().subscribe(
        [this](const std::string& kind, const std::string& json) {
          events.push_back({kind, parseJsonText(json)});
        });
  }
  ~Inspector() override {
    // The root closes while the subscription still stands, so events posted by that close reach a
    // live vector. The callback holds this, so the subscription must end before the members are
    // destroyed.
    root->close();
    DebugService::instance().unsubscribe(subscription);
  }

  // The answer's "result", or the error detail as a text prefixed "error: ".
  Value request(const std::string& action, const std::optional<Value>& args = std::nullopt) {
    DebugParams params;
    // Without arguments the "args" parameter is left out altogether, not sent as null.
    if (args) params["args"] = toJsonText(*args);
    DebugResponse r = DebugService::instance().callExtension("ext.vessa." + action, params);
    if (!r.ok) return Value("error: " + std::to_string(r.errorCode) + " " + r.errorDetail);
    Value answer = parseJsonText(r.result);
    // An answer that is ok must hold "result" even when the value is null, as for a key of an
    // unknown box, because the lookup is dereferenced directly.
    return *answer.asMap().find("result");
  }

  std::vector<Posted> eventsOf(const std::string& kind) const {
    std::vector<Posted> out;
    for (const auto& e : events)
      if (e.kind == kind) out.push_back(e);
    return out;
  }

  // Gives the form in which values cross the debug service: the binary encoding, with one list
  // element per byte, since JSON has no type for bytes.
  static Value encoded(const Value& v) {
    Bytes b = VessaConnect::writeValue(TypeRegistryImpl(), v);
    List l(b.begin(), b.end());
    return l;
  }

  static Value args(std::initializer_list<Map::Entry> entries) { return Map(entries); }

  int subscription;
  std::vector<Posted> events;
};

TEST_F(Inspector, ListsOpenBoxesAndReportsRegistrations) {
  auto a = root->openBox("insp_a");
  auto b = root->openLazyBox("insp_b");
  EXPECT_EQ(eventsOf("ext.vessa.boxRegistered").size(), 2u);
  EXPECT_EQ(eventsOf("ext.vessa.boxRegistered")[0].payload, args({{"name", "insp_a"}}));

  Value names = request("listBoxes");
  // A superset match leaves the order of the names open, and other boxes may be listed too.
  EXPECT_THAT(names.asList(), ::testing::IsSupersetOf({Value("insp_a"), Value("insp_b")}));

  a->close();
  auto gone = eventsOf("ext.vessa.boxUnregistered");
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].payload, args({{"name", "insp_a"}}));
  names = request("listBoxes");
  EXPECT_THAT(names.asList(), ::testing::Not(::testing::Contains(Value("insp_a"))));
  EXPECT_THAT(names.asList(), ::testing::Contains(Value("insp_b")));

  // A deleted box leaves the inspector too.
  root->deleteBoxFromDisk("insp_b");
  EXPECT_THAT(request("listBoxes").asList(), ::testing::Not(::testing::Contains(Value("insp_b"))));
}

TEST_F(Inspector, AnswersFramesAndValuesEncoded) {
  auto mem = root->openBox("insp_mem");
  mem->put("t", "text");
  mem->put(2, 2.5);
  auto lazy = root->openLazyBox("insp_lazy");
  lazy->put(1, List{1, "x"});

  // Frames come in key order with numbers before texts, so key 2 is first although "t" was put
  // before it.
  List memFrames = request("getBoxFrames", args({{"name", "insp_mem"}})).asList();
  ASSERT_EQ(memFrames.size(), 2u);
  EXPECT_EQ(memFrames[0],
            args({{"key", 2}, {"value", encoded(2.5)}, {"lazy", false}, {"deleted", false}}));
  EXPECT_EQ(memFrames[1].asMap().find("key")->asText(), "t");

  List lazyFrames = request("getBoxFrames", args({{"name", "insp_lazy"}})).asList();
  ASSERT_EQ(lazyFrames.size(), 1u);
  // A lazy frame carries an encoded null and the lazy flag; the real value takes a separate
  // loadValue request.
  EXPECT_EQ(lazyFrames[0],
            args({{"key", 1}, {"value", encoded(Value())}, {"lazy", true}, {"deleted", false}}));

  // A lazy value is read from the file.
  EXPECT_EQ(request("loadValue", args({{"name", "insp_lazy"}, {"key", 1}})), encoded(List{1, "x"}));
  EXPECT_EQ(request("loadValue", args({{"name", "insp_mem"}, {"key", "t"}})), encoded("text"));
}

TEST_F(Inspector, UnknownBoxesAndBadArguments) {
  // The handlers are registered with the first box, so open one before asking.
  root->openBox("insp_args");
  // An unknown box is no error: its frames are an empty list and its value is null. Bad arguments,
  // below, do fail.
  EXPECT_EQ(request("getBoxFrames", args({{"name", "insp_none"}})), Value(List{}));
  EXPECT_EQ(request("loadValue", args({{"name", "insp_none"}, {"key", 1}})), Value());

  const std::string failure = "error: " + std::to_string(DebugService::kExtensionError) + " ";
  struct Case {
    std::string action;
    std::optional<Value> args;
    std::string detail;
  };
  for (const auto& c : std::vector<Case>{
           {"loadValue", args({{"name", "insp_args"}}), "Missing argument \"key\"."},
           {"loadValue", args({{"name", "insp_args"}, {"key", 1.5}}), "Illegal key type"},
           {"getBoxFrames", std::nullopt, "Missing argument \"name\"."},
           {"getBoxFrames", args({{"name", 3}}), "Argument \"name\" must be a text."},
       }) {
    Value answer = request(c.action, c.args);
    ASSERT_TRUE(answer.isText()) << c.action;
    EXPECT_THAT(answer.asText(), ::testing::StartsWith(failure));
    EXPECT_THAT(answer.asText(), HasSubstr(c.detail));
  }
  // The JSON breaks off after the colon. It goes to the service directly because request() can
  // send only text made by toJsonText.
  DebugParams malformed{{"args", "{\"name\": "}};
  DebugResponse r = DebugService::instance().callExtension("ext.vessa.getBoxFrames", malformed);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(DebugService::instance().callExtension("ext.vessa.nothing").errorCode,
            DebugService::kMethodNotFound);
}

TEST_F(Inspector, ForwardsChangesOnlyAfterTheBoxWasListed) {
  auto box = root->openBox("insp_events");
  box->put(1, "before");
  EXPECT_TRUE(eventsOf("ext.vessa.boxEvent").empty());

  // Listing the boxes is what starts the forwarding, so the earlier put stays unreported and the
  // next two changes give exactly two events.
  request("listBoxes");
  box->put(1, "after");
  box->deleteKey(1);
  auto changes = eventsOf("ext.vessa.boxEvent");
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].payload, args({{"box", "insp_events"},
                                      {"frame", args({{"key", 1},
                                                      {"value", encoded("after")},
                                                      {"lazy", false},
                                                      {"deleted", false}})}}));
  EXPECT_EQ(changes[1].payload.asMap().find("frame")->asMap().find("deleted")->asBool(), true);

  // Listing again does not subscribe twice; closing ends the forwarding.
  request("listBoxes");
  box->put(2, "x");
  // Two earlier events and this put make 3; a second subscription would have made 4.
  EXPECT_EQ(eventsOf("ext.vessa.boxEvent").size(), 3u);
  box->close();
  root->openBox("insp_events")->put(3, "y");
  // The reopened box has the same name but has not been listed since, so its put adds nothing and
  // the count stays at 3.
  EXPECT_EQ(eventsOf("ext.vessa.boxEvent").size(), 3u);
}

TEST(DebugJson, RoundTripsAndRefusesMalformedText) {
  Value v = Map{{"a", List{1, -2.5, true, Value(), "q\"\n\xC3\xA9"}}, {"b", Map{}}};
  EXPECT_EQ(parseJsonText(toJsonText(v)), v);
  // The surrogate pair has to join into one character of four UTF-8 bytes, and blanks around the
  // text are accepted.
  EXPECT_EQ(parseJsonText(" [\"\\u00e9\\ud83d\\ude00\"] "),
            Value(List{"\xC3\xA9\xF0\x9F\x98\x80"}));
  // Among these are a trailing comma, a missing colon, half a surrogate pair, a leading zero, a
  // raw control character and text after the end of the value.
  for (const char* bad :
       {"", "{", "[1,]", "{\"a\" 1}", "\"\\ud800\"", "01x", "nul", "\"a\x01\"", "[1] 2"})
    EXPECT_THROW(parseJsonText(bad), FormatError) << bad;
  // The 600 brackets are balanced, so it is the depth of nesting that is refused.
  EXPECT_THROW(parseJsonText(std::string(600, '[') + std::string(600, ']')), FormatError);
}

}  // namespace
}  // namespace vessa::testing

#endif  // VESSA_DEV_BUILD
