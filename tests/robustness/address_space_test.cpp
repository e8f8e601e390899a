// What of a table lies in the host's address space while it is open: with
// the default open mode nothing (a stray pointer of the host can never reach
// a file), and with TX_MODE_MAPPED_WRITES one window per file (the table,
// its memo file and both indexes), none of them inherited by a child.
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "robustness/people_table.h"
#include "support/engine_test.h"

namespace tarvex::test {
namespace {

// The lines of /proc/self/maps that name a file inside `dir`.
std::vector<std::string> mappings_inside(const std::string& dir) {
  std::vector<std::string> found;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(dir) != std::string::npos) found.push_back(line);
  }
  return found;
}

class AddressSpaceTest : public EngineTest {};

TEST_F(AddressSpaceTest, AnOpenTableIsMappedOnlyWhenTheHostAsks) {
  ASSERT_EQ(0, create_people(dir(), true));
  struct Case {
    uint32_t extra_mode;
    size_t windows;
  };
  for (const Case& c : {Case{0, 0}, Case{TX_MODE_MAPPED_WRITES, 4}}) {
    SCOPED_TRACE("extra mode " + std::to_string(c.extra_mode));
    PeopleHandles files;
    ASSERT_EQ(0, open_people(dir(), &files, nullptr, c.extra_mode));
    const uint32_t n = c.extra_mode == 0 ? 1 : 2;
    ASSERT_EQ(0, insert_person(files, n));
    ASSERT_EQ(0, set_person_note(files, n, "a note"));
    std::string note;
    ASSERT_TRUE(person_note(files, n, &note));
    EXPECT_EQ("a note", note);

    const std::vector<std::string> windows = mappings_inside(dir());
    EXPECT_EQ(c.windows, windows.size());
    for (const std::string& line : windows) {
      EXPECT_NE(std::string::npos, line.find(" rw-s ")) << line;
    }
    const std::string where = dir();
    const pid_t child = fork();
    if (child == 0) _exit(mappings_inside(where).empty() ? 0 : 1);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a child inherited a window";

    ASSERT_EQ(0, close_people(files));
    EXPECT_TRUE(mappings_inside(dir()).empty());
  }
}

}  // namespace
}  // namespace tarvex::test
