// The console with the plain renderer: prints reach the output as stored,
// lines come from the input one at a time, and the program ends in an
// orderly way at the end of input or on a quit request, never inside an
// engine call.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/console.h"
#include "console/engine_call.h"
#include "console/plain_renderer.h"
#include "console/quit.h"
#include "support/engine_test.h"

namespace tq9wdemo {
namespace {

// A plain console reading the given input and writing into memory.
class PlainConsole {
 public:
  explicit PlainConsole(const std::string& input, bool echo = true) {
    int fds[2];
    EXPECT_EQ(0, pipe(fds));
    EXPECT_EQ(static_cast<ssize_t>(input.size()), write(fds[1], input.data(), input.size()));
    close(fds[1]);
    input_ = fds[0];
    output_ = open_memstream(&buffer_, &size_);
    renderer_ = std::make_unique<PlainRenderer>(input_, output_, echo);
    console_ = std::make_unique<Console>(*renderer_);
  }
  ~PlainConsole() {
    console_.reset();
    std::fclose(output_);
    std::free(buffer_);
    close(input_);
  }
  Console& console() { return *console_; }
  std::string output() {
    std::fflush(output_);
    return std::string(buffer_, size_);
  }

 private:
  int input_ = -1;
  std::FILE* output_ = nullptr;
  char* buffer_ = nullptr;
  size_t size_ = 0;
  std::unique_ptr<PlainRenderer> renderer_;
  std::unique_ptr<Console> console_;
};

TEST(PlainConsoleTest, PrintsAsStoredAndEchoesEachLineAfterItsPrompt) {
  PlainConsole plain("12\r\n\nabc\n");
  Console& console = plain.console();
  console.Print("Selection: ");
  EXPECT_EQ("12", console.ReadLine());  // CR LF ends a line like LF
  console.Printf("Created: %d\r", 5);
  console.Print("\f");
  console.Print("Press ENTER...");
  EXPECT_EQ("", console.ReadLine());
  console.Print(std::string(90, 'w').c_str());
  EXPECT_EQ("abc", console.ReadLine());
  EXPECT_EQ("Selection: 12\nCreated: 5\r\fPress ENTER...\n" + std::string(81, 'w') + "abc\n",
            plain.output());
}

TEST(PlainConsoleTest, WithoutEchoOnlyTheLineEndIsPrinted) {
  PlainConsole plain("yes\n", /*echo=*/false);
  plain.console().Print("? ");
  EXPECT_EQ("yes", plain.console().ReadLine());
  EXPECT_EQ("? \n", plain.output());
}

TEST(PlainConsoleTest, ALongInputLineGivesItsFirst81CharactersAndNoMore) {
  const std::string typed(81, 'a');
  PlainConsole plain(typed + "bbbbbbbbbbbbbbbb\nnext\n");
  EXPECT_EQ(typed, plain.console().ReadLine());
  EXPECT_EQ("next", plain.console().ReadLine());
}

TEST(PlainConsoleTest, BackspaceInTheInputEditsTheLine) {
  PlainConsole plain("\x7fxy\x7fz\n");
  plain.console().Print("> ");
  EXPECT_EQ("xz", plain.console().ReadLine());
  EXPECT_EQ("> xz\n", plain.output());
}

TEST(PlainConsoleDeathTest, EndOfInputEndsTheProgramNormally) {
  EXPECT_EXIT(
      {
        PlainConsole plain("");
        plain.console().Print("Selection: ");
        plain.console().ReadLine();
        std::fprintf(stderr, "line read after the end of input\n");
        std::_Exit(3);
      },
      testing::ExitedWithCode(0), "");
}

TEST(PlainConsoleDeathTest, QuitRequestedOutsideAnEngineCallEndsAtTheNextPrint) {
  EXPECT_EXIT(
      {
        PlainConsole plain("");
        RequestQuit(130);
        RequestQuit(0);  // the first request wins
        plain.console().Print("x");
        std::_Exit(3);
      },
      testing::ExitedWithCode(130), "");
}

// A delete-file service that asks for the end and prints while the engine
// call that reached it is still running.
int32_t QuitWhileDeleting(const char*) {
  RequestQuit(130);
  Console::Active()->Print("printed inside the engine call\n");
  std::fprintf(stderr, "[inside survived]");
  return 0;
}

TEST(PlainConsoleDeathTest, QuitRequestedInsideAnEngineCallWaitsUntilTheCallHasFinished) {
  tarvex::test::TempDir dir;
  const std::string name = dir.file("gone.dbf");
  EXPECT_EXIT(
      {
        PlainConsole plain("");
        if (tarvex::test::init_engine() != 0) std::_Exit(4);
        if (tarvex::test::set_vector(TX_VEC_DELETE_FILE,
                                     reinterpret_cast<intptr_t>(&QuitWhileDeleting)) != 0) {
          std::_Exit(5);
        }
        FilePack pack = {};
        pack.func = DELETE_FILE_XB;
        pack.name = name.c_str();
        const int32_t status = EngineCall(&pack);
        std::fprintf(stderr, "[call returned %d]", status);
        plain.console().Print("after the call\n");
        std::fprintf(stderr, "[not ended]");
        std::_Exit(3);
      },
      testing::ExitedWithCode(130), "\\[inside survived\\]\\[call returned 0\\]");
}

}  // namespace
}  // namespace tq9wdemo
