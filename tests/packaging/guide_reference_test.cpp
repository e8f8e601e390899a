// The guide's reference cannot drift from the public header: every pack and
// struct with its members and types in order, every function code and
// every status, both ways; an entry for every function code; every system
// variable and vector by its header name and number.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "guide_examples.h"

namespace tarvex::test {
namespace {

TEST(GuideReference, PacksMatchThePublicHeader) {
  const StructMembers header = header_structs();
  ASSERT_GT(header.size(), 20u);
  ASSERT_TRUE(header.count("AccessPack"));
  EXPECT_EQ((std::pair<std::string, std::string>("name", "const char*")), header.at("FilePack")[2]);
  EXPECT_EQ(header, guide_structs());
}

TEST(GuideReference, FunctionCodesAndStatusesMatchThePublicHeader) {
  const auto codes = header_function_codes();
  ASSERT_EQ(81u, codes.size());
  EXPECT_EQ(codes, guide_table("Function codes"));
  const auto statuses = header_statuses();
  ASSERT_GT(statuses.size(), 80u);
  EXPECT_EQ(statuses, guide_table("Status codes"));
}

// Each code has its own entry, found by name and number, and the entry says
// what the code can answer.
TEST(GuideReference, EveryFunctionCodeHasAnEntryWithItsStatuses) {
  std::map<std::string, int> described;
  for (const auto& [heading, body] : guide_entries("Function reference")) {
    const std::regex code(R"(`(\w+_XB)` \((\d+)\))");
    for (auto it = std::sregex_iterator(heading.begin(), heading.end(), code);
         it != std::sregex_iterator(); ++it) {
      described[(*it)[1]] = std::stoi((*it)[2]);
      EXPECT_TRUE(body.find("Statuses") != std::string::npos ||
                  body.find("Always 0") != std::string::npos)
          << heading;
    }
  }
  for (const auto& [name, number] : header_function_codes()) {
    ASSERT_TRUE(described.count(name)) << name;
    EXPECT_EQ(number, described.at(name)) << name;
  }
  EXPECT_EQ(header_function_codes().size(), described.size());
}

// Rows "| `TX_SYSVAR_X` | 37 |" (or "| ... | 1-19 |" for a range of items).
void expect_items_in_table(const std::string& prefix, const std::string& title) {
  const std::string text = guide_section(title);
  const std::regex row("^\\| ([^|]*" + prefix + R"([^|]*) \| (\d+)(?:-(\d+))? \|)",
                       std::regex::multiline);
  std::map<std::string, std::pair<int, int>> rows;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), row); it != std::sregex_iterator();
       ++it) {
    const std::string names = (*it)[1];
    const int first = std::stoi((*it)[2]);
    const int last = (*it)[3].matched ? std::stoi((*it)[3]) : first;
    const std::regex name("`(" + prefix + R"(\w+)`)");
    for (auto n = std::sregex_iterator(names.begin(), names.end(), name);
         n != std::sregex_iterator(); ++n) {
      rows[(*n)[1]] = {first, last};
    }
  }
  const auto items = header_items(prefix);
  ASSERT_GT(items.size(), 20u) << prefix;
  for (const auto& [name, number] : items) {
    ASSERT_TRUE(rows.count(name)) << name << " has no row in " << title;
    EXPECT_LE(rows.at(name).first, number) << name;
    EXPECT_GE(rows.at(name).second, number) << name;
  }
  EXPECT_EQ(items.size(), rows.size()) << title << ": rows for names the header does not have";
}

TEST(GuideReference, SystemVariablesAndVectorsMatchThePublicHeader) {
  expect_items_in_table("TX_SYSVAR_", "System variables");
  expect_items_in_table("TX_VEC_", "Vectors");
}

// Settings are cited by the header's names, so a reader can find them.
TEST(GuideReference, CitesSystemVariablesAndVectorsByName) {
  const std::string text = guide_text();
  const std::regex bare(R"((system variable|vectors?|item) \d+)", std::regex::icase);
  std::smatch match;
  EXPECT_FALSE(std::regex_search(text, match, bare)) << match.str(0);
}

// The compile tests find C blocks by their markers; none may go unmarked.
TEST(GuideExamples, EveryCBlockIsAnExampleOrAFragment) {
  EXPECT_EQ(guide_c_block_count(), guide_examples().size() + guide_fragments().size());
  std::set<std::string> names;
  for (const auto& block : guide_examples()) EXPECT_TRUE(names.insert(block.file).second);
  for (const auto& block : guide_fragments()) EXPECT_TRUE(names.insert(block.file).second);
}

}  // namespace
}  // namespace tarvex::test
