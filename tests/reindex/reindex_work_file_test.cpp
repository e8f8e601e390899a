// The rebuild's work file never has a name a killed process could leave
// behind: the work directory is watched with inotify for every entry made in
// it, and looked at during each allocation and each progress report of the
// rebuild. Where the file system cannot make a file without a name (forced
// here), the name goes as soon as the file is open.
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/builtins.h"
#include "reindex_fixture.h"

namespace tarvex::test {
namespace {

// What the rebuild's observers found in the work directory.
std::string g_watched;
std::vector<std::string> g_seen;  // "<moment>: <name>" for each entry found

void look(const char* moment) {
  for (const auto& entry : std::filesystem::directory_iterator(g_watched)) {
    g_seen.push_back(std::string(moment) + ": " + entry.path().filename().string());
  }
}

int32_t allocate_and_look(uint32_t size, void** address) {
  look("allocation");
  return builtin::allocate(size, address);
}

void progress_and_look(ProgressRecord*) { look("progress report"); }

// Entries made in and removed from a directory, in order, from inotify.
class DirectoryEvents {
 public:
  explicit DirectoryEvents(const std::string& directory) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) inotify_add_watch(fd_, directory.c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE);
  }
  ~DirectoryEvents() {
    if (fd_ >= 0) close(fd_);
  }
  bool watching() const { return fd_ >= 0; }
  // "+name" for an entry made, "-name" for one removed.
  std::vector<std::string> read_all() {
    std::vector<std::string> events;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        events.push_back((event->mask & IN_DELETE ? "-" : "+") + std::string(event->name));
        at += sizeof(inotify_event) + event->len;
      }
    }
    return events;
  }

 private:
  int fd_ = -1;
};

class WorkFileTest : public ReindexTest {
 protected:
  void SetUp() override {
    ReindexTest::SetUp();
    create_data(8);
    for (uint32_t i = 0; i < 400; ++i) add(key8((i * 37) % 1009));
    create_index();
    g_watched = work_dir_;
    g_seen.clear();
  }
  void TearDown() override {
    builtin::refuse_unnamed_files(false);
    ReindexTest::TearDown();
  }

  // REINDEX_XB with the work directory looked at from the allocation vector
  // and the progress callback (the create, open and delete vectors stay the
  // built-ins); the inotify events of the work directory during it.
  std::vector<std::string> rebuild_watched() {
    DirectoryEvents events(work_dir_);
    EXPECT_TRUE(events.watching());
    intptr_t previous = 0;
    EXPECT_EQ(
        0, set_vector(TX_VEC_ALLOCATE, reinterpret_cast<intptr_t>(&allocate_and_look), &previous));
    EXPECT_EQ(0, set_sysvar(TX_SYSVAR_PROGRESS, reinterpret_cast<intptr_t>(&progress_and_look)));
    EXPECT_EQ(0, reindex());
    EXPECT_EQ(0, set_sysvar(TX_SYSVAR_PROGRESS, 0));
    EXPECT_EQ(0, set_vector(TX_VEC_ALLOCATE, previous));
    EXPECT_EQ("", check());
    expect_same_keys(tree(), built_keys(), false);
    EXPECT_TRUE(work_files().empty());
    return events.read_all();
  }
};

bool has_unnamed_files(const std::string& directory) {
  const int fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

TEST_F(WorkFileTest, TheWorkFileHasNoNameAtAnyMoment) {
  if (!has_unnamed_files(work_dir_)) GTEST_SKIP() << "no O_TMPFILE on this file system";
  EXPECT_EQ(std::vector<std::string>{}, rebuild_watched());
  EXPECT_EQ(std::vector<std::string>{}, g_seen);
}

TEST_F(WorkFileTest, WithoutUnnamedFilesTheNameGoesAsSoonAsTheFileIsOpen) {
  builtin::refuse_unnamed_files(true);
  const std::vector<std::string> events = rebuild_watched();
  // The fallback made one named file, removed again before anything else of
  // the rebuild could happen.
  ASSERT_EQ(2u, events.size());
  EXPECT_EQ('+', events[0][0]);
  EXPECT_EQ("-" + events[0].substr(1), events[1]);
  EXPECT_EQ(9u, events[0].size());
  EXPECT_EQ(std::string::npos, events[0].find_first_not_of("0123456789ABCDEF", 1));
  EXPECT_EQ(std::vector<std::string>{}, g_seen);
}

// With no work directory set, the work file goes to the temporary directory,
// which the test fixture makes the test's own folder: a rebuild killed there
// leaves its file nowhere else (never in the folder the tests run in).
TEST_F(WorkFileTest, WithoutAWorkDirectoryTheFileStaysInTheTestsFolder) {
  builtin::refuse_unnamed_files(true);  // a name the events can show
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_WORK_DIRECTORY, 0));
  DirectoryEvents events(dir());
  ASSERT_TRUE(events.watching());
  EXPECT_EQ(0, reindex());
  const std::vector<std::string> made = events.read_all();
  ASSERT_EQ(2u, made.size());
  EXPECT_EQ('+', made[0][0]);
  EXPECT_EQ("-" + made[0].substr(1), made[1]);
  EXPECT_EQ(std::string::npos, made[0].find_first_not_of("0123456789ABCDEF", 1));
}

}  // namespace
}  // namespace tarvex::test
