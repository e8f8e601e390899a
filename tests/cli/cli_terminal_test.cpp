// On a terminal, reindex, pack and import draw a progress bar on standard error and
// clear it when done; the program runs on a pseudo-terminal here, as under
// a user's shell.
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace tarvex::test {
namespace {

class CliTerminalTest : public CliTest {
 protected:
  // Runs the program on a new pseudo-terminal in the test's directory;
  // everything it wrote, and its exit code in *exit_code.
  std::string run_on_terminal(const std::vector<std::string>& args, int* exit_code) {
    std::vector<std::string> argv_strings = {TARVEX_CLI_PROGRAM};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argv_strings) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child == 0) {
      if (chdir(dir().c_str()) == 0) execv(argv[0], argv.data());
      _exit(127);
    }
    EXPECT_GT(child, 0);
    std::string screen;
    char buffer[4096];
    while (true) {
      const ssize_t got = read(terminal, buffer, sizeof buffer);
      if (got > 0) {
        screen.append(buffer, static_cast<size_t>(got));
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        break;  // EIO once the program has ended and closed its side
      }
    }
    close(terminal);
    int status = 0;
    waitpid(child, &status, 0);
    *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return screen;
  }
};

TEST_F(CliTerminalTest, ReindexPackAndImportDrawAProgressBar) {
  make_sample("emp", sample_rows());
  int exit_code = -1;
  std::string screen = run_on_terminal({"reindex", "emp_ssn.ix3", "--data", "emp.dbf"}, &exit_code);
  EXPECT_EQ(0, exit_code) << screen;
  EXPECT_HAS(screen, "\rreindex emp_ssn.ix3 [");
  EXPECT_HAS(screen, "########################################] 100%");
  EXPECT_HAS(screen, "\r\033[K");  // the bar's line is cleared before the summary
  EXPECT_HAS(screen, "emp_ssn.ix3: rebuilt from emp.dbf: 5 keys from 5 records");

  screen = run_on_terminal({"pack", "emp.dbf"}, &exit_code);
  EXPECT_EQ(0, exit_code) << screen;
  EXPECT_HAS(screen, "\rpack emp.dbf [");
  EXPECT_HAS(screen, "] 100%");
  EXPECT_HAS(screen, "4 of 5 records kept");

  std::string csv = "n\r\n";
  for (int n = 0; n < 1000; ++n) csv += std::to_string(n) + "\r\n";
  write_text("numbers.csv", csv);
  screen = run_on_terminal({"import", "numbers.csv", "--into", "numbers.dbf"}, &exit_code);
  EXPECT_EQ(0, exit_code) << screen;
  EXPECT_HAS(screen, "\rimport [#");
  EXPECT_HAS(screen, "########################################] 100%");
  EXPECT_HAS(screen, "\r\033[K");
  EXPECT_HAS(screen, "numbers.dbf: 1000 records in 1 character field");
}

}  // namespace
}  // namespace tarvex::test
