// Builds the emoji picker's catalog from Unicode's emoji-test.txt:
//   emoji_catalog_gen <emoji-test.txt> <emoji_catalog.json>
// One category per "# group:" in file order, except "Component"; its emojis are the
// fully-qualified lines in file order, without skin-tone modifier sequences.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The lead byte tells the length and each following byte carries six bits. U+1F600 takes the last
// branch and becomes F0 9F 98 80.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string trim(const std::string& s) {
  // The carriage return is in the set so that a file with CRLF line ends gives the same names and
  // fields.
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

struct Category {
  std::string name;
  std::vector<std::string> emojis;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: emoji_catalog_gen <emoji-test.txt> <out.json>\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "emoji_catalog_gen: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::vector<Category> categories;
  // Nothing is collected before the first group line, which also means that categories.back()
  // below has an entry to return.
  bool skipping = true;
  std::string line;
  while (std::getline(in, line)) {
    const std::string groupTag = "# group:";
    // Has to come before the check for '#', which would drop group lines as comments.
    if (line.rfind(groupTag, 0) == 0) {
      const std::string name = trim(line.substr(groupTag.size()));
      skipping = name == "Component";
      if (!skipping) categories.push_back({name, {}});
      continue;
    }
    if (skipping || line.empty() || line[0] == '#') continue;
    const auto semi = line.find(';');
    const auto hash = line.find('#');
    // A semicolon found only after the '#' belongs to the comment and does not separate fields.
    if (semi == std::string::npos || hash == std::string::npos || hash < semi) continue;
    if (trim(line.substr(semi + 1, hash - semi - 1)) != "fully-qualified") continue;
    std::istringstream points(line.substr(0, semi));
    std::string hex;
    std::string emoji;
    bool skinTone = false;
    // A sequence of several code points is joined into one string. "1F44B" is kept, while "1F44B
    // 1F3FB" is left out because of its second code point.
    while (points >> hex) {
      const auto cp = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
      if (cp >= 0x1F3FB && cp <= 0x1F3FF) skinTone = true;
      appendUtf8(emoji, cp);
    }
    if (!skinTone && !emoji.empty()) categories.back().emojis.push_back(emoji);
  }
  // Binary mode keeps the line ends as "\n" on every platform.
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << "{\"categories\":[";
  for (size_t i = 0; i < categories.size(); ++i) {
    // The separator goes before each entry but the first, since JSON allows no trailing comma.
    out << (i ? ",\n" : "\n") << "{\"name\":" << jsonString(categories[i].name) << ",\"emojis\":[";
    for (size_t j = 0; j < categories[i].emojis.size(); ++j) {
      out << (j ? "," : "") << jsonString(categories[i].emojis[j]);
    }
    out << "]}";
  }
  out << "\n]}\n";
  // A stream that failed to open ignores the writes and stays failed, so this check covers the
  // opening as well.
  if (!out) {
    std::cerr << "emoji_catalog_gen: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
