// No log call of app/, core/ or host/ shows user content in the clear. The user-content type
// (`UserText`) cannot be formatted in the clear without its named screen conversion, so this
// check reads every log call of the sources (the level calls of `Qlog::log()` and of every
// other function that gives a logger, of logger variables, the one-line log helpers of a file
// or of a header it includes, qDebug and its kin, std::cout and std::cerr) and fails on
//  - the named clear conversion (`clearForScreen`) inside a log call, and
//  - a field or variable that holds user content (a chat-space name, an alias, tags, a
//    message's content, a caption, a file's own or export name, pasted PEM text) formatted
//    outside `UserText(...)`, `secretFingerprint(...)`, `userPathLogForm(...)` or
//    `userTextLogForm(...)`; asking its size or whether it is there shows nothing.
// A new field or accessor of user content adds its pattern to `userContentPatterns()`.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Pattern {
  const char* kind;
  std::regex re;
  // Words of which a match holds one (a plain search first: std::regex is slow).
  std::vector<const char*> words;
};

const std::vector<Pattern>& userContentPatterns() {
  static const std::vector<Pattern> patterns = {
      {"chat-space name",
       std::regex(
           R"(\b\w*(channel|Channel|chan|match)\w*(\(\))?\s*(->|\.)\s*(channelData\s*->\s*)?name\b)"),
       {"name"}},
      {"chat-space name", std::regex(R"(\bchannelName\b)"), {"channelName"}},
      {"alias",
       std::regex(
           R"(\b(alias|newAlias|oldAlias|channelAlias|notifyAlias|notificationAlias)\b|(->|\.)\s*alias\b)"),
       {"lias"}},
      {"tags", std::regex(R"(\btags\b)"), {"tags"}},
      {"message text", std::regex(R"((->|\.)\s*content\b)"), {"content"}},
      {"caption", std::regex(R"(\b\w*[cC]aption\b)"), {"aption"}},
      {"file name", std::regex(R"(\b(originalName|exportName|fileName|displayName)\b)"), {"Name"}},
      {"pasted text", std::regex(R"(\b\w*([pP]em|[pP]asted)\w*\b)"), {"em", "asted"}},
  };
  return patterns;
}

// What after a match only asks about the value: its size, whether it is there, a comparison
// or the condition of a choice.
const std::regex kOnlyAsks(R"(^\s*(\(\))?\s*(\.\s*(size|length|empty|has_value)\s*\(|\?|==|!=))");

const char* const kFingerprintWrappers[] = {"UserText", "secretFingerprint", "userPathLogForm",
                                            "userTextLogForm"};

// The text with comments gone and every string or character literal emptied, so that words
// in log texts and quotes inside them do not count. Line breaks stay where they were.
std::string codeOnly(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    // Plain code up to the next character that may open a comment or a literal, at once.
    const size_t next = std::min(s.find_first_of("/R\"'", i), s.size());
    out.append(s, i, next - i);
    i = next;
    if (i == s.size()) break;
    if (s.compare(i, 2, "//") == 0) {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (s.compare(i, 2, "/*") == 0) {
      const size_t end = s.find("*/", i + 2);
      const size_t stop = end == std::string::npos ? s.size() : end + 2;
      for (; i < stop; ++i)
        if (s[i] == '\n') out += '\n';
    } else if (s.compare(i, 3, "R\"(") == 0 ||
               (s[i] == 'R' && i + 1 < s.size() && s[i + 1] == '"')) {
      const size_t open = s.find('(', i);
      const std::string close = ")" + s.substr(i + 2, open - i - 2) + "\"";
      const size_t end = s.find(close, open);
      const size_t stop = end == std::string::npos ? s.size() : end + close.size();
      out += "\"\"";
      for (; i < stop; ++i)
        if (s[i] == '\n') out += '\n';
    } else if (s[i] == '"' ||
               (s[i] == '\'' && (i == 0 || !std::isalnum(static_cast<unsigned char>(s[i - 1]))))) {
      const char quote = s[i++];
      while (i < s.size() && s[i] != quote) i += s[i] == '\\' ? 2 : 1;
      ++i;
      out += quote;
      out += quote;
    } else {
      out += s[i++];
    }
  }
  return out;
}

// The end of the bracket that opens at `open`.
size_t closingBracket(const std::string& s, size_t open) {
  int depth = 0;
  for (size_t i = open; i < s.size(); ++i) {
    if (s[i] == '(') ++depth;
    if (s[i] == ')' && --depth == 0) return i + 1;
  }
  return s.size();
}

struct LogCall {
  int line;
  std::string text;
};

// Each line of the code that holds `word`, once.
std::vector<std::string> linesHolding(const std::string& code, const std::string& word) {
  std::vector<std::string> out;
  for (size_t at = code.find(word); at != std::string::npos;) {
    const size_t begin = code.rfind('\n', at) + 1;  // npos + 1 is 0
    const size_t end = std::min(code.find('\n', at), code.size());
    out.push_back(code.substr(begin, end - begin));
    at = code.find(word, end);
  }
  return out;
}

// The names of a file's one-line log helpers (`void menuLog(const std::string& line) {
// Qlog::log().info(...); }`), from its code as `codeOnly` leaves it.
std::set<std::string> logHelpers(const std::string& code) {
  static const std::regex kHelper(
      R"(^\s*(?:static\s+)?(?:inline\s+)?void\s+(\w+)\s*\([^()]*\)\s*(?:const\s*)?\{.*Qlog::log\(\))");
  std::set<std::string> names;
  std::smatch m;
  for (const std::string& line : linesHolding(code, "Qlog::log()"))
    if (std::regex_search(line, m, kHelper)) names.insert(m[1].str());
  return names;
}

// The names of the functions that give a logger (`Qlog::log()`, `AppActionsUI::log()`,
// `apsLog()`), from a file's code as `codeOnly` leaves it.
std::set<std::string> loggerAccessors(const std::string& code) {
  static const std::regex kAccessor(R"(\bLevelLogger\s*&\s*(?:\w+::)*(\w+)\s*\(\s*\))");
  std::set<std::string> names;
  for (const std::string& line : linesHolding(code, "LevelLogger"))
    for (auto it = std::sregex_iterator(line.begin(), line.end(), kAccessor);
         it != std::sregex_iterator(); ++it)
      names.insert((*it)[1].str());
  return names;
}

// Every log call of one source file's code (as `codeOnly` leaves it), with the log helpers
// that it defines or gets from a header it includes, and the logger accessors of the sources.
std::vector<LogCall> logCalls(const std::string& code, const std::set<std::string>& helpers,
                              const std::set<std::string>& accessors) {
  static const std::regex kLoggerVariable(
      R"(\b(?:auto|LevelLogger)\s*&\s*(\w+)\s*=\s*Qlog::log\(\))");
  // Each start of a call, with a word that its line must hold (std::regex is slow: a plain
  // search picks the few lines worth reading).
  struct Start {
    std::string word;
    const std::regex& re;
  };
  // Compiling a regular expression costs more than reading a file: each is made once.
  static std::map<std::string, std::regex> compiled;
  const auto once = [](const std::string& pattern) -> const std::regex& {
    auto it = compiled.find(pattern);
    if (it == compiled.end()) it = compiled.emplace(pattern, std::regex(pattern)).first;
    return it->second;
  };
  std::vector<Start> starts;
  // A logger's accessor, bare or qualified (`Qlog::log()`), then a level.
  for (const std::string& accessor : accessors)
    starts.push_back(
        {accessor + "()",
         once(R"((^|[^\w.>])(\w+::)*)" + accessor +
              R"(\s*\(\s*\)\s*\.\s*(trace|debug|info|warning|error|fatal|log)\s*\()")});
  std::smatch m;
  std::set<std::string> loggers;  // a name held in several functions counts once
  for (const std::string& line : linesHolding(code, "Qlog::log()"))
    if (std::regex_search(line, m, kLoggerVariable) && loggers.insert(m[1].str()).second)
      starts.push_back(
          {m[1].str(),
           once(R"(\b)" + m[1].str() + R"(\s*\.\s*(trace|debug|info|warning|error|fatal)\s*\()")});
  // A helper is called bare or through its namespace, never as another's member.
  for (const std::string& helper : helpers)
    starts.push_back({helper, once(R"((^|[^\w:.>])((?!std::)\w+::)?)" + helper + R"(\s*\()")});
  static const std::regex kDefinition(R"(\bvoid\s*$)");
  static const std::regex kStream(
      R"(\b(q(Debug|Info|Warning|Critical)\s*\(\s*\)|std::c(out|err)\b))");

  std::vector<LogCall> calls;
  std::vector<size_t> lineStarts = {0};
  for (size_t i = 0; i < code.size(); ++i)
    if (code[i] == '\n') lineStarts.push_back(i + 1);
  const auto lineOf = [&](size_t pos) {
    return static_cast<int>(std::upper_bound(lineStarts.begin(), lineStarts.end(), pos) -
                            lineStarts.begin());
  };
  // The lines that hold a start's word (a call starts on one line); each is then read with
  // the regular expressions, and a call found there taken whole by its brackets.
  std::set<size_t> candidates;
  const auto collect = [&](const std::string& word) {
    for (size_t at = code.find(word); at != std::string::npos; at = code.find(word, at + 1))
      candidates.insert(static_cast<size_t>(lineOf(at) - 1));
  };
  for (const Start& start : starts) collect(start.word);
  for (const char* word : {"qDebug", "qInfo", "qWarning", "qCritical", "std::cout", "std::cerr"})
    collect(word);
  for (const size_t l : candidates) {
    const size_t from = lineStarts[l];
    const size_t to = l + 1 < lineStarts.size() ? lineStarts[l + 1] : code.size();
    const std::string line = code.substr(from, to - from);
    for (const Start& start : starts) {
      if (line.find(start.word) == std::string::npos) continue;
      for (auto it = std::sregex_iterator(line.begin(), line.end(), start.re);
           it != std::sregex_iterator(); ++it) {
        const size_t at = from + static_cast<size_t>(it->position(0) + it->length(0)) - 1;
        // A helper's own definition is not a call.
        if (std::regex_search(line.substr(0, static_cast<size_t>(it->position(0)) + 1),
                              kDefinition))
          continue;
        calls.push_back({lineOf(at), code.substr(at, closingBracket(code, at) - at)});
      }
    }
    if (line.find("qDebug") == std::string::npos && line.find("qInfo") == std::string::npos &&
        line.find("qWarning") == std::string::npos && line.find("qCritical") == std::string::npos &&
        line.find("std::c") == std::string::npos)
      continue;
    for (auto it = std::sregex_iterator(line.begin(), line.end(), kStream);
         it != std::sregex_iterator(); ++it) {
      const size_t at = from + static_cast<size_t>(it->position(0));
      const size_t end = code.find(';', at);
      calls.push_back({lineOf(at), code.substr(at, end == std::string::npos ? end : end - at)});
    }
  }
  return calls;
}

// The call with every fingerprint wrapper's bracket (and `.fingerprint()` forms) taken out.
std::string withoutFingerprints(std::string call) {
  static const std::vector<std::regex> kWrapperCalls = [] {
    std::vector<std::regex> out;
    for (const char* wrapper : kFingerprintWrappers)
      out.emplace_back(std::string(R"(\b)") + wrapper + R"(\s*\()");
    return out;
  }();
  for (size_t w = 0; w < std::size(kFingerprintWrappers); ++w) {
    if (call.find(kFingerprintWrappers[w]) == std::string::npos) continue;
    const std::regex& re = kWrapperCalls[w];
    for (std::smatch m; std::regex_search(call, m, re);) {
      const size_t open = static_cast<size_t>(m.position(0) + m.length(0)) - 1;
      call.replace(static_cast<size_t>(m.position(0)),
                   closingBracket(call, open) - static_cast<size_t>(m.position(0)), "_");
    }
  }
  return call;
}

// What in one log call (as `codeOnly` leaves it) shows user content in the clear.
std::vector<std::string> clearUses(const std::string& call) {
  std::vector<std::string> found;
  if (call.find("clearForScreen") != std::string::npos) found.push_back("clearForScreen");
  // A qualified name (`MsgType::alias`) names a kind, not a value.
  static const std::regex kQualified(R"(::\s*\w+)");
  std::string rest = withoutFingerprints(call);
  if (rest.find("::") != std::string::npos) rest = std::regex_replace(rest, kQualified, "::_");
  for (const Pattern& p : userContentPatterns()) {
    if (std::none_of(p.words.begin(), p.words.end(),
                     [&](const char* w) { return rest.find(w) != std::string::npos; }))
      continue;
    for (auto it = std::sregex_iterator(rest.begin(), rest.end(), p.re);
         it != std::sregex_iterator(); ++it) {
      const std::string after = rest.substr(static_cast<size_t>(it->position(0) + it->length(0)));
      if (std::regex_search(after, kOnlyAsks)) continue;
      found.push_back(std::string(p.kind) + " (" + it->str(0) + ")");
      break;
    }
  }
  return found;
}

// Each finding of a file's code (as `codeOnly` leaves it) as "file:line: what".
std::vector<std::string> findings(const std::string& file, const std::string& code,
                                  const std::set<std::string>& helpers,
                                  const std::set<std::string>& accessors) {
  std::vector<std::string> out;
  for (const LogCall& call : logCalls(code, helpers, accessors))
    for (const std::string& use : clearUses(call.text))
      out.push_back(file + ":" + std::to_string(call.line) + ": " + use);
  return out;
}

// The same for a snippet that brings its own helpers.
std::vector<std::string> findings(const std::string& source) {
  const std::string code = codeOnly(source);
  std::set<std::string> accessors = loggerAccessors(code);
  accessors.insert("log");  // Qlog::log()
  return findings("snippet", code, logHelpers(code), accessors);
}

// The headers a file includes by quotes, as paths from the source root.
std::vector<std::string> quotedIncludes(const std::string& text) {
  static const std::regex kInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<std::string> out;
  std::istringstream lines(text);
  std::smatch m;
  for (std::string line; std::getline(lines, line);)
    if (line.find("#") != std::string::npos && std::regex_search(line, m, kInclude))
      out.push_back(m[1].str());
  return out;
}

// The source tree: the nearest folder above the test program that holds the sources, or the
// one its build tree's cache names.
fs::path sourceRoot() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  for (fs::path dir = self.parent_path(); !dir.empty() && dir != dir.root_path();
       dir = dir.parent_path()) {
    if (fs::exists(dir / "core/utilz/user_text.h")) return dir;
    std::ifstream cache(dir / "CMakeCache.txt");
    for (std::string line; std::getline(cache, line);)
      if (line.starts_with("CMAKE_HOME_DIRECTORY:INTERNAL="))
        return line.substr(std::string("CMAKE_HOME_DIRECTORY:INTERNAL=").size());
  }
  return {};
}

TEST(LogUserTextScanTest, FindsUserContentFormattedInTheClear) {
  struct Case {
    const char* source;
    size_t findings;
  };
  // clang-format off
  const Case cases[] = {
      // The leaks this check exists for, as they stood, and as mended.
      {R"~(void crpLog(const QString& line) { Qlog::log().info(line.toStdString()); }
          crpLog(QStringLiteral("[CRP] Restored column %1 → %2").arg(i).arg(crpLabel(*match).clearForScreenQ()));)~", 1},
      {R"~(void crpLog(const QString& line) { Qlog::log().info(line.toStdString()); }
          crpLog(QStringLiteral("[CRP] Restored column %1 → %2").arg(i).arg(crpLabel(*match).fingerprintQ()));)~", 0},
      {R"~(Qlog::log().info("[CS ] sending for channel: " +
                           channel->channelData->name + " dbid: " + std::to_string(dbid));)~", 1},
      {R"~(Qlog::log().info("[CS ] sending for channel: " +
                           UserText(channel->channelData->name) + " dbid: " + std::to_string(dbid));)~", 0},
      {R"~(auto& log = Qlog::log();
          log.trace("uuid=" + uuid + " newAlias=" + newAlias + " old=" + UserText(oldAlias));)~", 1},
      // A file's own log helper, and one that a header brings, called through its namespace.
      {R"~(void menuLog(const std::string& line) { Qlog::log().info(kMenuTag + line); }
          void f() { menuLog("Edit tags for channel: " + channel->name() + " (UI)"); })~", 1},
      {R"~(void log(const QString& line) { Qlog::log().info(line.toStdString()); }
          void g() { tpr::log(QStringLiteral("[TEST] ") + text(channel->name())); })~", 1},
      {R"~(void log(const QString& line) { Qlog::log().info(line.toStdString()); }
          void g() { std::log(channelName); })~", 0},
      {R"~(Qlog::log().warning("[THUMB-W] name=" + meta.originalName + " caption=" + caption);)~", 2},
      // Through a logger's accessor, a class's own or a file's.
      {R"~(log().info("[AAUI] getPrevMsgs() channel " + channel->name());)~", 1},
      {R"~(LevelLogger& apsLog() { return Qlog::log(); }
          void f() { apsLog().warning(item.fileName + " too big"); })~", 1},
      {R"~(qDebug() << "reaction" << msg.content() << msg.content().size();)~", 1},
      {R"~(std::cerr << "pasted: " << pastedPem << std::endl;)~", 1},
      // Its size, or whether it is there, shows nothing; nor does a kind's qualified name.
      {R"~(Qlog::log().warning("skipping contentLength=" + std::to_string(msg.content().size()));)~", 0},
      {R"~(Qlog::log().fatal("old: " + (oldAlias ? secretFingerprint(*oldAlias) : "null") +
                            std::string(msgTypeName(MsgType::alias)));)~", 0},
      // Words inside the log text or in a comment are not values.
      {R"~(Qlog::log().info("channel->name() alias tags"); // channel->name())~", 0},
      // A user text shown on screen is no log call.
      {R"~(title->setText(crpLabel(*channel).clearForScreenQ());)~", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(findings(c.source).size(), c.findings) << c.source;
}
// clang-format on

TEST(LogUserTextScanTest, NoLogCallOfTheSourcesShowsUserContentInTheClear) {
  const fs::path root = sourceRoot();
  ASSERT_TRUE(fs::exists(root / "core/utilz/user_text.h")) << "source tree not found: " << root;
  struct Source {
    std::string file, code;
    std::vector<std::string> includes;
  };
  std::vector<Source> sources;
  // Helpers by the file that defines them, without its extension (a header "x.h" declares
  // the helpers of "x.cpp").
  std::map<std::string, std::set<std::string>> helpersOf;
  std::set<std::string> accessors;
  for (const char* top : {"app", "core", "host"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string text{std::istreambuf_iterator<char>(in), {}};
      Source source{fs::relative(entry.path(), root).string(), codeOnly(text),
                    quotedIncludes(text)};
      const fs::path stem = fs::path(source.file).replace_extension();
      for (const std::string& helper : logHelpers(source.code))
        helpersOf[stem.string()].insert(helper);
      for (const std::string& accessor : loggerAccessors(source.code)) accessors.insert(accessor);
      sources.push_back(std::move(source));
    }
  }
  std::vector<std::string> all;
  size_t calls = 0;
  for (const Source& source : sources) {
    std::set<std::string> helpers = helpersOf[fs::path(source.file).replace_extension()];
    for (const std::string& header : source.includes) {
      const auto it = helpersOf.find(fs::path(header).replace_extension().string());
      if (it != helpersOf.end()) helpers.insert(it->second.begin(), it->second.end());
    }
    const std::vector<LogCall> found = logCalls(source.code, helpers, accessors);
    calls += found.size();
    for (const LogCall& call : found)
      for (const std::string& use : clearUses(call.text))
        all.push_back(source.file + ":" + std::to_string(call.line) + ": " + use);
  }
  const size_t files = sources.size();
  // The scan reads the tree it should, not an empty folder.
  EXPECT_GT(files, 300u);
  EXPECT_GT(calls, 900u);
  EXPECT_TRUE(accessors.count("log")) << "Qlog::log() itself";
  std::string report;
  for (const std::string& f : all) report += f + "\n";
  EXPECT_TRUE(all.empty()) << report;
}

}  // namespace
