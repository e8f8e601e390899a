// The embedding guide (docs/embedding.md) as the tests read it: its example
// programs with the output each must print, and its reference tables.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tarvex::test {

struct GuideExample {
  std::string file;    // walkthrough.c
  std::string source;  // the C program
  std::string output;  // what it prints
};

// The guide's text, and the public header's.
std::string guide_text();
std::string header_text();

// Examples marked "<!-- example: NAME -->" before a C block, with the text
// block marked "<!-- output: NAME -->".
std::vector<GuideExample> guide_examples();

// C blocks marked "<!-- fragment: NAME -->": parts of a program, compiled
// on their own (output left empty). Every C block is an example or a fragment.
std::vector<GuideExample> guide_fragments();
size_t guide_c_block_count();

// The "#### " entry headings of a section, with the text under each.
std::vector<std::pair<std::string, std::string>> guide_entries(const std::string& section);

// (name, number) of the TX_SYSVAR_* and TX_VEC_* items of the header.
std::vector<std::pair<std::string, int>> header_items(const std::string& prefix);

// The text of the guide's "## title" section.
std::string guide_section(const std::string& title);

// Member (name, type) lists of every struct typedef in the header, and of
// every "### Name" table of the guide's pack reference. Types are written
// with single spaces and "*" joined to the type ("const char*").
using StructMembers = std::map<std::string, std::vector<std::pair<std::string, std::string>>>;
StructMembers header_structs();
StructMembers guide_structs();

// (name, number) of the function codes (*_XB) and statuses (TX_ codes from
// TX_OK, close bits left out), from the header and from the guide's tables.
std::vector<std::pair<std::string, int>> header_function_codes();
std::vector<std::pair<std::string, int>> header_statuses();
std::vector<std::pair<std::string, int>> guide_table(const std::string& section);

}  // namespace tarvex::test
