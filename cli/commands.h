// The commands of the tarvex tool, their help texts and their options.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace tarvex_cli {

// A command's arguments after parsing: operands in order, options with a
// value (--index FILE or --index=FILE) and flags (--csv).
struct CommandLine {
  std::vector<std::string> operands;
  std::map<std::string, std::string> values;              // the last value of each option
  std::map<std::string, std::vector<std::string>> lists;  // every value, in order
  std::set<std::string> flags;
  bool help = false;

  std::string value(const std::string& option) const {
    auto it = values.find(option);
    return it == values.end() ? std::string() : it->second;
  }
  bool has(const std::string& flag) const { return flags.count(flag) != 0; }
  std::vector<std::string> all(const std::string& option) const {
    auto it = lists.find(option);
    return it == lists.end() ? std::vector<std::string>() : it->second;
  }
};

struct Command {
  const char* name;
  const char* summary;  // one line for the overview
  const char* help;     // the whole --help text; its first line is the usage
  std::vector<std::string> value_options;
  std::vector<std::string> required_options;
  std::vector<std::string> flags;
  size_t operand_count;
  int (*run)(const CommandLine& line);
  bool more_operands = false;  // operand_count is the least; more may follow
};

const std::vector<Command>& commands();
const Command* find_command(const std::string& name);

// Parses args (after the command name) against the command's options; an
// empty string when they fit, else what is wrong.
std::string parse_command_line(const Command& command, const std::vector<std::string>& args,
                               CommandLine* line);

int run_info(const CommandLine& line);
int run_dump(const CommandLine& line);
int run_count(const CommandLine& line);
int run_index(const CommandLine& line);
int run_schema(const CommandLine& line);
int run_export(const CommandLine& line);
int run_set(const CommandLine& line);
int run_delete(const CommandLine& line);
int run_undelete(const CommandLine& line);
int run_check(const CommandLine& line);
int run_reindex(const CommandLine& line);
int run_import(const CommandLine& line);
int run_pack(const CommandLine& line);
int run_recover(const CommandLine& line);

}  // namespace tarvex_cli
