// tarvex: look into, check and repair the files of the Tarvex engine.
#include <tarvex/tarvex.h>

#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "report.h"
#include "standard_streams.h"

namespace {

void print_overview(FILE* out) {
  std::fprintf(out,
               "usage: tarvex COMMAND [ARGUMENTS]\n"
               "       tarvex COMMAND --help\n"
               "       tarvex --version\n\n"
               "Commands:\n");
  for (const tarvex_cli::Command& command : tarvex_cli::commands()) {
    std::fprintf(out, "  %-8s %s\n", command.name, command.summary);
  }
  std::fprintf(out,
               "\nEvery failure is reported on standard error with the engine's status\n"
               "code and its name, and ends with a non-zero exit status.\n");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarvex_cli;
  // args holds only what follows the program name, so args[0] is either a command name or a
  // top-level flag.
  keep_standard_descriptors_open();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    // With no arguments the overview goes to standard error with exit status 2, whereas an
    // explicit help request prints it on standard output with status 0.
    print_overview(stderr);
    return kExitUsage;
  }
  if (args[0] == "--version" || args[0] == "-V") {
    // The engine's own version: 2110 reads 2.110.
    std::printf("tarvex %u.%03u\n", TX_ENGINE_VERSION / 1000, TX_ENGINE_VERSION % 1000);
    return kExitOk;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    // Both "tarvex help reindex" and "tarvex --help reindex" show that command's own help. A
    // missing or unknown name falls back to the overview and still exits 0.
    const Command* command = args.size() > 1 ? find_command(args[1]) : nullptr;
    if (command != nullptr) {
      std::fputs(command->help, stdout);
    } else {
      print_overview(stdout);
    }
    return kExitOk;
  }
  const Command* command = find_command(args[0]);
  if (command == nullptr) {
    std::fprintf(stderr, "tarvex: unknown command '%s'\n\n", args[0].c_str());
    print_overview(stderr);
    return kExitUsage;
  }
  CommandLine line;
  const std::string error =
      parse_command_line(*command, std::vector<std::string>(args.begin() + 1, args.end()), &line);
  // A help request is honoured before any parse error is looked at, so "--help" wins even when the
  // other arguments are wrong.
  if (line.help) {
    std::fputs(command->help, stdout);
    return kExitOk;
  }
  if (!error.empty()) {
    std::fprintf(stderr, "tarvex %s: %s\n", command->name, error.c_str());
    // The usage line is the first line of the help text.
    const std::string help = command->help;
    // When the help text has no newline, find returns npos and substr keeps the whole text.
    std::fprintf(stderr, "%s\nTry 'tarvex %s --help'.\n", help.substr(0, help.find('\n')).c_str(),
                 command->name);
    return kExitUsage;
  }
  // Whatever the command's run returns becomes the process exit status.
  return command->run(line);
}
