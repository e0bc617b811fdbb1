/*
 * Keeps named request handlers and event listeners for one thread, and turns engine values into
 * JSON text and back. A request goes from callExtension to the handler found by name, and what the
 * handler throws comes back as an error answer; an event goes through postEvent to a copy of the
 * listener list. The tables need no locks because each thread reaches its own instance. The JSON
 * half does not touch that state: writeJson recurses over a value and appends to one string, while
 * JsonParser moves a single cursor through the text and throws at the first error.
 */
#include "vessa/debug_service.h"

#ifdef VESSA_DEV_BUILD

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "vessa/errors.h"

namespace vessa {

// Handlers and listeners registered on one thread are unknown on the others, so register on the
// thread that will later call or post.
DebugService& DebugService::instance() {
  static thread_local DebugService service;
  return service;
}

// An empty handler is refused like a taken name, since calling an empty std::function throws. The
// first registration stays; a later one cannot replace it.
bool DebugService::registerExtension(const std::string& method, DebugHandler handler) {
  if (!handler || handlers_.count(method)) return false;
  handlers_.emplace(method, std::move(handler));
  return true;
}

bool DebugService::isRegistered(const std::string& method) const {
  return handlers_.count(method) != 0;
}

// Names come in the map's sorted order, not in order of registration.
std::vector<std::string> DebugService::extensions() const {
  std::vector<std::string> names;
  for (const auto& [name, handler] : handlers_) names.push_back(name);
  return names;
}

DebugResponse DebugService::callExtension(const std::string& method,
                                          const DebugParams& params) const {
  auto it = handlers_.find(method);
  if (it == handlers_.end())
    return DebugResponse::error(kMethodNotFound, "Unknown method \"" + method + "\".");
  // Copied: a handler may register further handlers while it runs.
  DebugHandler handler = it->second;
  try {
    return handler(method, params);
  } catch (const std::exception& e) {
    return DebugResponse::error(kExtensionError, e.what());
  } catch (...) {
    return DebugResponse::error(kExtensionError, "Unknown failure.");
  }
}

// Working on a copy keeps the loop's iterators valid. It also fixes the audience: a listener added
// during delivery first hears the next event, and one removed during delivery still gets this one.
void DebugService::postEvent(const std::string& kind, const std::string& json) {
  // A listener may subscribe or unsubscribe while the event is delivered.
  auto listeners = listeners_;
  for (const auto& [id, listener] : listeners) {
    // A tool's failure must not reach the program that posted the event.
    try {
      listener(kind, json);
    } catch (...) {
    }
  }
}

// Ids count up from 1 and are not handed out again after unsubscribe, so an old id cannot remove a
// later listener.
int DebugService::subscribe(DebugEventListener listener) {
  int id = nextListenerId_++;
  listeners_.emplace_back(id, std::move(listener));
  return id;
}

// An id that is not in the list removes nothing.
void DebugService::unsubscribe(int id) {
  std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

// ---------------------------------------------------------------------------------------------
// JSON

namespace {

// Appends a quoted text. The bytes are read as unsigned: with a signed char, those from 0x80 up
// would be negative, fall below 0x20 and be escaped as control characters. So multi-byte UTF-8
// passes through unchanged.
void writeJsonString(std::string& out, const std::string& s) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void writeJsonReal(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";  // JSON has no infinities or NaN
    return;
  }
  // 17 significant digits are enough to read back the same double. The longest result, such as
  // -1.7976931348623157e+308, has 24 characters and fits the buffer.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  out += buf;
}

// Writes only brackets and commas; `each` must append its item to the same `out`. An empty
// container gives [].
template <typename C, typename F>
void writeJsonArray(std::string& out, const C& items, F each) {
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ',';
    first = false;
    each(item);
  }
  out += ']';
}

// Appends to `out` as it goes, so an exception from a nested value leaves a half-written text
// behind. toJsonText keeps that text in a local, and its caller never sees it.
void writeJson(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      out += "null";
      return;
    case Value::Kind::Bool:
      out += v.asBool() ? "true" : "false";
      return;
    case Value::Kind::Int:
      out += std::to_string(v.asInt());
      return;
    case Value::Kind::Real:
      writeJsonReal(out, v.asReal());
      return;
    case Value::Kind::Text:
      writeJsonString(out, v.asText());
      return;
    case Value::Kind::Bytes:
      writeJsonArray(out, v.as<Bytes>(), [&](uint8_t b) { out += std::to_string(b); });
      return;
    case Value::Kind::IntList:
      writeJsonArray(out, v.as<IntList>(), [&](int64_t i) { out += std::to_string(i); });
      return;
    case Value::Kind::RealList:
      writeJsonArray(out, v.as<RealList>(), [&](double d) { writeJsonReal(out, d); });
      return;
    case Value::Kind::BoolList:
      writeJsonArray(out, v.as<BoolList>(), [&](bool b) { out += b ? "true" : "false"; });
      return;
    case Value::Kind::TextList:
      writeJsonArray(out, v.as<TextList>(), [&](const std::string& s) { writeJsonString(out, s); });
      return;
    case Value::Kind::List:
      writeJsonArray(out, v.asList(), [&](const Value& e) { writeJson(out, e); });
      return;
    case Value::Kind::IntSet:
      writeJsonArray(out, v.as<IntSet>(), [&](int64_t i) { out += std::to_string(i); });
      return;
    case Value::Kind::RealSet:
      writeJsonArray(out, v.as<RealSet>(), [&](double d) { writeJsonReal(out, d); });
      return;
    case Value::Kind::TextSet:
      writeJsonArray(out, v.as<TextSet>(), [&](const std::string& s) { writeJsonString(out, s); });
      return;
    case Value::Kind::Set:
      writeJsonArray(out, v.as<Set>(), [&](const Value& e) { writeJson(out, e); });
      return;
    case Value::Kind::Map: {
      out += '{';
      bool first = true;
      for (const auto& [k, e] : v.asMap()) {
        if (!first) out += ',';
        first = false;
        // JSON member names must be texts, so any other key is written in its toString form and
        // comes back from parseObject as a text key.
        writeJsonString(out, k.isText() ? k.asText() : k.toString());
        out += ':';
        writeJson(out, e);
      }
      out += '}';
      return;
    }
    default:
      throw VessaError("Cannot write a " + v.typeName() + " as JSON.");
  }
}

// Recursive descent over a view: the text must outlive the parser. `i_` is the next unread byte
// and stays at or below the size, which the substr in takeWord relies on. An object serves one
// parse, as nothing resets the cursor.
class JsonParser {
 public:
  explicit JsonParser(std::string_view text) : s_(text) {}

  Value parseDocument() {
    Value v = parseValue(0);
    skipBlanks();
    if (i_ != s_.size()) fail("unexpected text after the value");
    return v;
  }

 private:
  // Bounds the recursion and so the stack. The outermost value has depth 0, so 513 nested arrays
  // still parse and a 514th fails.
  static constexpr int kMaxDepth = 512;

  // The offset is where the cursor stands, which may already be past the offending byte.
  [[noreturn]] void fail(const std::string& what) const {
    throw FormatError("Invalid JSON at offset " + std::to_string(i_) + ": " + what + ".");
  }

  void skipBlanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }

  // Blanks before the character are skipped even when the answer is false. Inside a string or a
  // number this would swallow content, so those read `s_` directly.
  bool take(char c) {
    skipBlanks();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }

  void expect(char c) {
    if (!take(c)) fail(std::string("expected '") + c + "'");
  }

  // Unlike take, skips no blanks and does not look at what follows the word: in "nullx" the x is
  // left for the caller, which rejects it.
  bool takeWord(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  // The first character selects the rule. The depth grows only through parseObject and parseArray,
  // which pass depth + 1 to their members.
  Value parseValue(int depth) {
    if (depth > kMaxDepth) fail("nested too deeply");
    skipBlanks();
    if (i_ >= s_.size()) fail("unexpected end");
    char c = s_[i_];
    if (c == '{') return parseObject(depth);
    if (c == '[') return parseArray(depth);
    if (c == '"') return Value(parseString());
    if (takeWord("null")) return Value();
    if (takeWord("true")) return Value(true);
    if (takeWord("false")) return Value(false);
    if (c == '-' || (c >= '0' && c <= '9')) return parseNumber();
    fail("unexpected character");
  }

  Value parseObject(int depth) {
    expect('{');
    Map m;
    if (take('}')) return Value(std::move(m));
    do {
      skipBlanks();
      // Also rejects a comma before the closing brace, because after a comma another name must
      // follow.
      if (i_ >= s_.size() || s_[i_] != '"') fail("expected a member name");
      std::string name = parseString();
      expect(':');
      m.set(Value(std::move(name)), parseValue(depth + 1));
    } while (take(','));
    expect('}');
    return Value(std::move(m));
  }

  Value parseArray(int depth) {
    expect('[');
    List l;
    if (take(']')) return Value(std::move(l));
    // The empty array was handled above, so each round needs a value; "[1,]" fails in parseValue
    // on the bracket.
    do {
      l.push_back(parseValue(depth + 1));
    } while (take(','));
    expect(']');
    return Value(std::move(l));
  }

  uint32_t hex4() {
    if (i_ + 4 > s_.size()) fail("cut \\u escape");
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_++];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<uint32_t>(c - 'A' + 10);
      else
        fail("bad \\u escape");
    }
    return v;
  }

  std::string parseString() {
    // Callers have already seen the quote here, so it is skipped unchecked.
    ++i_;  // opening quote
    std::string out;
    while (true) {
      if (i_ >= s_.size()) fail("unterminated text");
      auto c = static_cast<unsigned char>(s_[i_++]);
      if (c == '"') break;
      if (c < 0x20) fail("control character in text");
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (i_ >= s_.size()) fail("unterminated escape");
      char e = s_[i_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t cp = hex4();
          if (cp >= 0xD800 && cp < 0xDC00) {
            if (!takeWord("\\u")) fail("lone surrogate");
            uint32_t lo = hex4();
            if (lo < 0xDC00 || lo > 0xDFFF) fail("lone surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            fail("lone surrogate");
          }
          appendUtf8(out, cp);
          break;
        }
        default:
          fail("bad escape");
      }
    }
    // Unescaped bytes were copied one by one, so their UTF-8 can only be judged once the text is
    // whole.
    if (!isValidUtf8(out)) fail("malformed UTF-8");
    return out;
  }

  // Finds the number's extent first, then converts it. A fraction or an exponent, even in 1.0 or
  // 1e3, makes it a Real.
  Value parseNumber() {
    size_t start = i_;
    if (s_[i_] == '-') ++i_;
    auto digits = [&] {
      size_t from = i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      if (i_ == from) fail("expected a digit");
    };
    digits();
    bool integral = true;
    if (i_ < s_.size() && s_[i_] == '.') {
      integral = false;
      ++i_;
      digits();
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      integral = false;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      digits();
    }
    // The C conversions need a terminated string, which a view into the text is not.
    std::string text(s_.substr(start, i_ - start));
    if (integral) {
      // strtoll reports overflow through errno but does not clear it on success, so an older error
      // would be mistaken for one. An integer beyond 64 bits falls through to a Real:
      // 9223372036854775807 stays an Int, 9223372036854775808 does not.
      errno = 0;
      long long n = std::strtoll(text.c_str(), nullptr, 10);
      if (errno == 0) return Value(static_cast<int64_t>(n));
    }
    return Value(std::strtod(text.c_str(), nullptr));
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

std::string toJsonText(const Value& value) {
  std::string out;
  writeJson(out, value);
  return out;
}

Value parseJsonText(std::string_view text) { return JsonParser(text).parseDocument(); }

}  // namespace vessa

#endif  // VESSA_DEV_BUILD
