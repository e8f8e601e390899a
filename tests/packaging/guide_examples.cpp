/*
 * Loads the embedding guide and the public header from the source tree and uses regular
 * expressions to pull out what the packaging tests compare: marked C blocks with their expected
 * output, sections, entries, enum numbers, struct members and table rows. Each public function
 * reads its file again, so calls share no state. Results keep document order, so header lists and
 * guide lists compare directly.
 */
#include "guide_examples.h"

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

namespace tarvex::test {
namespace {

std::string read_source_file(const std::string& relative) {
  // Binary mode keeps the bytes as they are on disk; a file that cannot be opened yields an empty
  // string.
  std::ifstream in(std::string(TARVEX_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// "const char *" and "const char*" alike.
std::string normalise_type(std::string type) {
  // Example: "const  char *" collapses to "const char *", then the star joins the type to give
  // "const char*".
  type = std::regex_replace(type, std::regex(R"(\s+)"), " ");
  type = std::regex_replace(type, std::regex(R"(\s*\*)"), "*");
  return std::regex_replace(type, std::regex(R"(^\s+|\s+$)"), "");
}

// The text of the "## title" section up to the next "## ".
std::string section(const std::string& text, const std::string& title) {
  // The leading newline means the heading must start a line and the title must fill it; a missing
  // section yields an empty string.
  const size_t begin = text.find("\n## " + title + "\n");
  if (begin == std::string::npos) return {};
  // Searching from begin + 1 skips this section's own heading; with no later "## " the section
  // runs to the end of the text.
  const size_t end = text.find("\n## ", begin + 1);
  return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

std::vector<std::pair<std::string, int>> enum_entries(const std::string& block,
                                                      const std::regex& entry) {
  std::vector<std::pair<std::string, int>> entries;
  for (auto it = std::sregex_iterator(block.begin(), block.end(), entry);
       it != std::sregex_iterator(); ++it) {
    // Matches keep their order, and duplicate names are not merged.
    entries.emplace_back((*it)[1], std::stoi((*it)[2]));
  }
  return entries;
}

}  // namespace

std::string guide_text() { return read_source_file("docs/embedding.md"); }
std::string header_text() { return read_source_file("engine/include/tarvex/tarvex.h"); }

std::vector<GuideExample> guide_examples() {
  const std::string text = guide_text();
  std::vector<GuideExample> examples;
  const std::regex example(R"(<!-- example: (\S+) -->\n```c\n([\s\S]*?)```)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), example);
       it != std::sregex_iterator(); ++it) {
    GuideExample found{(*it)[1], (*it)[2], {}};
    // Dots are escaped so "walkthrough.c" matches only itself. The first output block for that
    // name is used, and with none the output stays empty.
    const std::regex output(
        "<!-- output: " + std::regex_replace(found.file, std::regex(R"(\.)"), R"(\.)") +
        R"( -->\n```text\n([\s\S]*?)```)");
    std::smatch match;
    if (std::regex_search(text, match, output)) found.output = match[1];
    examples.push_back(found);
  }
  return examples;
}

std::vector<GuideExample> guide_fragments() {
  const std::string text = guide_text();
  std::vector<GuideExample> fragments;
  const std::regex fragment(R"(<!-- fragment: (\S+) -->\n```c\n([\s\S]*?)```)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), fragment);
       it != std::sregex_iterator(); ++it) {
    fragments.push_back({(*it)[1], (*it)[2], {}});
  }
  return fragments;
}

size_t guide_c_block_count() {
  const std::string text = guide_text();
  // Closing fences have no "c", and "```cpp" fails because a newline must follow the "c", so only
  // openings of C blocks are counted.
  const std::regex block(R"((^|\n)```c\n)");
  return static_cast<size_t>(
      std::distance(std::sregex_iterator(text.begin(), text.end(), block), std::sregex_iterator()));
}

std::string guide_section(const std::string& title) { return section(guide_text(), title); }

std::vector<std::pair<std::string, std::string>> guide_entries(const std::string& title) {
  const std::string text = section(guide_text(), title);
  std::vector<std::pair<std::string, std::string>> entries;
  // at is the newline before "#### ", so the heading text starts six characters on. The body ends
  // at the next line beginning with "#", whatever its level.
  size_t at = text.find("\n#### ");
  while (at != std::string::npos) {
    const size_t line_end = text.find('\n', at + 1);
    size_t next = text.find("\n#", line_end);
    entries.emplace_back(text.substr(at + 6, line_end - at - 6),
                         text.substr(line_end, next == std::string::npos ? next : next - line_end));
    at = text.find("\n#### ", line_end);
  }
  return entries;
}

std::vector<std::pair<std::string, int>> header_items(const std::string& prefix) {
  // Only decimal values written directly after " = " are taken, so an item whose value is an
  // expression is not listed.
  auto entries = enum_entries(header_text(), std::regex("(" + prefix + R"(\w+) = (\d+))"));
  std::erase_if(entries, [&](const auto& entry) { return entry.first == prefix + "COUNT"; });
  return entries;
}

StructMembers header_structs() {
  const std::string text = header_text();
  StructMembers structs;
  // The backreference requires the typedef name to equal the struct tag.
  const std::regex definition(R"(typedef struct (\w+) \{([\s\S]*?)\} \1;)");
  // Example: "  const struct Foo *next;" gives the type "const struct Foo *" and the name "next";
  // a bound such as "[8]" stays with the name.
  const std::regex member(R"(^\s*((?:const )?(?:struct )?\w+(?: ?\*)?) ?(\w+(?:\[\d+\])?);)",
                          std::regex::multiline);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), definition);
       it != std::sregex_iterator(); ++it) {
    // operator[] creates the entry even when no member line matches.
    auto& members = structs[(*it)[1]];
    const std::string body = (*it)[2];
    for (auto m = std::sregex_iterator(body.begin(), body.end(), member);
         m != std::sregex_iterator(); ++m) {
      members.emplace_back((*m)[2], normalise_type((*m)[1]));
    }
  }
  return structs;
}

StructMembers guide_structs() {
  const std::string text = section(guide_text(), "Pack reference");
  StructMembers structs;
  const std::regex line(R"((?:^### (\w+)$)|(?:^\| `([^`]+)` \| `([^`]+)` \|))",
                        std::regex::multiline);
  std::string current;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator();
       ++it) {
    if ((*it)[1].matched) {
      current = (*it)[1];
      // Creates the struct even when its table has no rows, so it still equals an empty struct
      // from the header.
      structs[current];
    } else if (!current.empty()) {
      structs[current].emplace_back((*it)[2], normalise_type((*it)[3]));
    }
  }
  return structs;
}

std::vector<std::pair<std::string, int>> header_function_codes() {
  return enum_entries(header_text(), std::regex(R"(\n  (\w+_XB) = (\d+))"));
}

std::vector<std::pair<std::string, int>> header_statuses() {
  const std::string text = header_text();
  // If "TX_OK = 0" is absent, substr throws std::out_of_range.
  const size_t begin = text.find("TX_OK = 0");
  const std::string block = text.substr(begin, text.find("};", begin) - begin);
  auto entries = enum_entries(block, std::regex(R"((TX_\w+) = (\d+))"));
  std::erase_if(entries, [](const auto& entry) { return entry.first.ends_with("_BIT"); });
  return entries;
}

std::vector<std::pair<std::string, int>> guide_table(const std::string& title) {
  const std::string text = section(guide_text(), title);
  std::vector<std::pair<std::string, int>> entries;
  // Each row gives the number first; pairs are stored as (name, number), like the header lists.
  const std::regex row(R"(^\| (\d+) \| `(\w+)` \|)", std::regex::multiline);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), row); it != std::sregex_iterator();
       ++it) {
    entries.emplace_back((*it)[2], std::stoi((*it)[1]));
  }
  return entries;
}

}  // namespace tarvex::test
