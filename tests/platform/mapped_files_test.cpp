// Mappings behind the built-in file routines: none by default, and for a
// descriptor opened with TX_MODE_MAPPED_WRITES a bounded, guarded window
// whose transfers keep every promise of pread and pwrite, whatever another
// process or the host's signal handling does meanwhile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/services.h"
#include "support/engine_test.h"

namespace tarvex::test {
namespace {

constexpr uint32_t kMapped = TX_MODE_READ_WRITE | TX_MODE_MAPPED_WRITES;
constexpr uint32_t kPage = 4096;

struct Mapping {
  uint64_t start = 0;
  uint64_t end = 0;
  std::string permissions;
  std::string name;
};

std::vector<Mapping> process_mappings() {
  std::vector<Mapping> mappings;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    Mapping m;
    char permissions[8] = {};
    int name_at = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx %7s %*s %*s %*s %n", &m.start, &m.end, permissions,
                    &name_at) < 3) {
      continue;
    }
    m.permissions = permissions;
    if (name_at > 0) m.name = line.substr(size_t(name_at));
    mappings.push_back(m);
  }
  return mappings;
}

// Runs `body` in a child process; true when it exited with 0.
bool in_child(const std::function<bool()>& body) {
  const pid_t child = fork();
  if (child == 0) _exit(body() ? 0 : 1);
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class MappedFilesTest : public EngineTest {
 protected:
  int32_t open_new(const std::string& content, uint32_t mode = kMapped) {
    name_ = path("mapped");
    EXPECT_TRUE(write_file_bytes(name_, content));
    int32_t handle = 0;
    EXPECT_EQ(0, os::open_file(name_.c_str(), mode, &handle));
    return handle;
  }
  uint64_t disk_length() const {
    struct stat info {};
    return ::stat(name_.c_str(), &info) == 0 ? uint64_t(info.st_size) : 0;
  }
  // The bytes another descriptor reads at `offset`.
  std::string read_elsewhere(uint64_t offset, size_t count) const {
    std::string bytes(count, '\0');
    const int fd = ::open(name_.c_str(), O_RDONLY);
    const ssize_t got = ::pread(fd, bytes.data(), count, off_t(offset));
    ::close(fd);
    bytes.resize(got < 0 ? 0 : size_t(got));
    return bytes;
  }
  std::vector<Mapping> mappings_of_file() const {
    std::vector<Mapping> found;
    for (const Mapping& m : process_mappings()) {
      if (m.name.find(name_) != std::string::npos) found.push_back(m);
    }
    return found;
  }

  std::string name_;
};

TEST_F(MappedFilesTest, TheDefaultMapsNothing) {
  for (uint32_t mode : {uint32_t(TX_MODE_READ_WRITE), uint32_t(TX_MODE_READ)}) {
    int32_t handle = open_new(std::string(3 * kPage, '.'), mode);
    char got[4] = {};
    ASSERT_EQ(0, os::read_at(handle, 10, got, 4));
    if (mode == TX_MODE_READ_WRITE) {
      ASSERT_EQ(0, os::write_at(handle, 10, "abc", 3));
    }
    EXPECT_TRUE(mappings_of_file().empty()) << "mode " << mode;
    EXPECT_EQ(0, os::close_file(handle));
  }
}

TEST_F(MappedFilesTest, WritesAreSeenAtOnceByOtherDescriptorsAndOutliveTheProcess) {
  int32_t handle = open_new(std::string(300, '.'));
  ASSERT_EQ(0, os::write_at(handle, 10, "abc", 3));
  EXPECT_EQ("abc", read_elsewhere(10, 3));

  const pid_t child = fork();
  if (child == 0) {
    if (os::write_at(handle, 200, "in place", 8) == 0) ::kill(::getpid(), SIGKILL);
    _exit(1);
  }
  int wait_status = 0;
  ASSERT_EQ(child, waitpid(child, &wait_status, 0));
  ASSERT_TRUE(WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGKILL);
  EXPECT_EQ("in place", read_elsewhere(200, 8));

  // What another descriptor appends, this one reads; its own appends reach
  // the file exactly, with nothing reserved past them.
  const int other = ::open(name_.c_str(), O_WRONLY);
  ASSERT_EQ(4, ::pwrite(other, "more", 4, 300));
  ::close(other);
  char got[4] = {};
  ASSERT_EQ(0, os::read_at(handle, 300, got, 4));
  EXPECT_EQ("more", std::string(got, 4));
  ASSERT_EQ(0, os::write_at(handle, 304, "tail", 4));
  EXPECT_EQ(308u, disk_length());
  EXPECT_EQ(0, os::close_file(handle));
}

TEST_F(MappedFilesTest, TheWindowIsBoundedGuardedAndNotInherited) {
  int32_t handle = open_new(std::string(8 * kPage, 'a'));
  char byte = 0;
  ASSERT_EQ(0, os::read_at(handle, 5 * kPage, &byte, 1));
  const std::vector<Mapping> windows = mappings_of_file();
  ASSERT_EQ(1u, windows.size());
  const Mapping window = windows[0];
  EXPECT_EQ("rw-s", window.permissions);
  EXPECT_LE(window.end - window.start, 8 * kPage + (1u << 20)) << "more than the bounded margin";
  bool guard_below = false, guard_above = false;
  for (const Mapping& m : process_mappings()) {
    if (m.end == window.start && m.permissions == "---p") guard_below = true;
    if (m.start == window.end && m.permissions == "---p") guard_above = true;
  }
  EXPECT_TRUE(guard_below);
  EXPECT_TRUE(guard_above);
  const std::string file = name_;
  EXPECT_TRUE(in_child([&file] {
    for (const Mapping& m : process_mappings()) {
      if (m.name.find(file) != std::string::npos) return false;
    }
    return true;
  })) << "a forked child inherited the window";

  // Growing far past the window makes a new one, and close lets it go.
  const std::string big(12000, 'g');
  for (uint32_t at = 8 * kPage; at < 8 * kPage + (2u << 20); at += uint32_t(big.size())) {
    ASSERT_EQ(0, os::write_at(handle, at, big.data(), uint32_t(big.size())));
  }
  ASSERT_EQ(0, os::write_at(handle, 8 * kPage + (2u << 20) - 8, "inplace!", 8));
  EXPECT_EQ("inplace!", read_elsewhere(8 * kPage + (2u << 20) - 8, 8));
  EXPECT_EQ(1u, mappings_of_file().size());
  EXPECT_EQ(0, os::close_file(handle));
  EXPECT_TRUE(mappings_of_file().empty());
}

// Another process cuts the file while this one holds its window over the
// old length: reads past the real end are short, writes past it extend the
// file, as pread and pwrite do, also within the page that holds the new end.
TEST_F(MappedFilesTest, AFileCutShortUnderTheWindowGivesWhatPreadAndPwriteGive) {
  int32_t handle = open_new(std::string(3 * kPage, 'a'));
  char byte = 0;
  ASSERT_EQ(0, os::read_at(handle, 2 * kPage, &byte, 1));
  ASSERT_EQ(0, ::truncate(name_.c_str(), 100));
  std::string bytes(kPage, '\0');
  EXPECT_EQ(TX_SHORT_READ, os::read_at(handle, 2 * kPage, bytes.data(), kPage));
  EXPECT_EQ(TX_SHORT_READ, os::read_at(handle, 60, bytes.data(), 100));
  uint32_t got = 0;
  ASSERT_EQ(0, os::read_at(handle, 50, bytes.data(), kPage, &got));
  EXPECT_EQ(50u, got);
  ASSERT_EQ(0, os::write_at(handle, 200, "near", 4));
  EXPECT_EQ(204u, disk_length());
  EXPECT_EQ("near", read_elsewhere(200, 4));
  ASSERT_EQ(0, os::write_at(handle, 2 * kPage, "far", 3));
  EXPECT_EQ(2u * kPage + 3, disk_length());
  EXPECT_EQ("far", read_elsewhere(2 * kPage, 3));
  EXPECT_EQ(0, os::close_file(handle));
}

// A descriptor number the engine's window belonged to, closed and opened
// again by someone else, never reaches the old file through the window.
TEST_F(MappedFilesTest, ADescriptorNumberReusedBehindTheEngineNeverMeetsTheOldWindow) {
  int32_t handle = open_new(std::string(2 * kPage, 'o'));
  char byte = 0;
  ASSERT_EQ(0, os::read_at(handle, 10, &byte, 1));
  const std::string old_file = name_;
  const std::string new_file = path("other");
  ASSERT_TRUE(write_file_bytes(new_file, std::string(2 * kPage, 'n')));
  const int fresh = ::open(new_file.c_str(), O_RDWR);
  ASSERT_EQ(handle, ::dup2(fresh, handle));  // the old file's descriptor is closed
  ::close(fresh);
  ASSERT_EQ(0, os::read_at(handle, 10, &byte, 1));
  EXPECT_EQ('n', byte);
  ASSERT_EQ(0, os::write_at(handle, 20, "X", 1));
  EXPECT_EQ(std::string(2 * kPage, 'o'), read_file_bytes(old_file));
  EXPECT_EQ('X', read_file_bytes(new_file)[20]);
  EXPECT_EQ(0, os::close_file(handle));
}

TEST_F(MappedFilesTest, HeaderWritesAndCommitsMoveTheModificationTime) {
  int32_t handle = open_new(std::string(2 * kPage, '.'));
  const struct timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
  const auto modified = [this] {
    struct stat info {};
    ::stat(name_.c_str(), &info);
    return info.st_mtim.tv_sec;
  };
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, name_.c_str(), long_ago, 0));
  ASSERT_EQ(0, os::write_at(handle, 100, "row", 3));
  ASSERT_EQ(0, os::write_at(handle, 0, "H", 1));
  EXPECT_GT(modified(), 1000000000);
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, name_.c_str(), long_ago, 0));
  ASSERT_EQ(0, os::write_at(handle, 200, "row", 3));
  ASSERT_EQ(0, os::commit(handle));
  EXPECT_GT(modified(), 1000000000);
  EXPECT_EQ(0, os::close_file(handle));
}

TEST_F(MappedFilesTest, ReadOnlyDescriptorsReadAndRefuseWrites) {
  int32_t handle = open_new("0123456789", TX_MODE_READ | TX_MODE_MAPPED_WRITES);
  char got[4] = {};
  ASSERT_EQ(0, os::read_at(handle, 3, got, 4));
  EXPECT_EQ("3456", std::string(got, 4));
  EXPECT_EQ(EBADF, os::write_at(handle, 5, "x", 1));
  EXPECT_EQ("0123456789", read_elsewhere(0, 20));
  EXPECT_EQ(0, os::close_file(handle));
}

// The guard gives way whenever it could not catch a fault: the host has put
// its own SIGBUS handler in place, ignores the signal, or the thread blocks
// it. Transfers then go to pread/pwrite and a file cut underneath still
// gives statuses, never a signal. Each case runs in a child of its own.
int g_host_handler_calls = 0;
void host_handler(int) { ++g_host_handler_calls; }

TEST_F(MappedFilesTest, TheGuardGivesWayWhereItCannotCatchAFault) {
  struct Takeover {
    const char* what;
    void (*apply)();
  };
  const Takeover takeovers[] = {
      {"host handler", [] { ::signal(SIGBUS, host_handler); }},
      {"ignored", [] { ::signal(SIGBUS, SIG_IGN); }},
      {"blocked",
       [] {
         sigset_t set;
         sigemptyset(&set);
         sigaddset(&set, SIGBUS);
         pthread_sigmask(SIG_BLOCK, &set, nullptr);
       }},
  };
  for (const Takeover& takeover : takeovers) {
    SCOPED_TRACE(takeover.what);
    int32_t handle = open_new(std::string(3 * kPage, 'a'));
    char byte = 0;
    ASSERT_EQ(0, os::read_at(handle, 2 * kPage, &byte, 1));
    const std::string file = name_;
    EXPECT_TRUE(in_child([&] {
      takeover.apply();
      if (::truncate(file.c_str(), 100) != 0) return false;
      char page[kPage];
      const bool read_short = os::read_at(handle, 2 * kPage, page, kPage) == TX_SHORT_READ;
      const bool wrote = os::write_at(handle, 2 * kPage, "w", 1) == 0;
      struct stat info {};
      ::stat(file.c_str(), &info);
      return read_short && wrote && info.st_size == 2 * kPage + 1 && g_host_handler_calls == 0;
    }));
    EXPECT_EQ(0, os::close_file(handle));
  }
}

// A SIGBUS sent by kill is not a fault of a copy: it reaches the action that
// was there before the guard (the default, or a sanitizer's report), which
// ends the process instead of letting it go on.
TEST_F(MappedFilesTest, ASentSigbusIsNotSwallowed) {
  int32_t handle = open_new(std::string(kPage, 'a'));
  char byte = 0;
  ASSERT_EQ(0, os::read_at(handle, 10, &byte, 1));
  const pid_t child = fork();
  if (child == 0) {
    ::kill(::getpid(), SIGBUS);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the signal was swallowed";
  EXPECT_EQ(0, os::close_file(handle));
}

}  // namespace
}  // namespace tarvex::test
