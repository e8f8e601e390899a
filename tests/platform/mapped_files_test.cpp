// The built-in transfers through shared file mappings: what other
// descriptors and processes see, the space reserved ahead of appends and
// when it is cut, and a file cut short under the mapping.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/builtins.h"
#include "platform/services.h"
#include "support/engine_test.h"

namespace tarvex::test {
namespace {

class MappedFilesTest : public EngineTest {
 protected:
  int32_t open_new(const std::string& content, uint32_t mode = TX_MODE_READ_WRITE) {
    name_ = path("mapped");
    std::ofstream(name_, std::ios::binary) << content;
    int32_t handle = 0;
    EXPECT_EQ(0, os::open_file(name_.c_str(), mode, &handle));
    return handle;
  }
  // The length on disk, as any other process sees it.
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
  uint32_t engine_size(int32_t handle) const {
    uint32_t size = 0;
    EXPECT_EQ(0, os::file_size(handle, &size));
    return size;
  }

  std::string name_;
};

TEST_F(MappedFilesTest, WritesAreSeenAtOnceByOtherDescriptorsAndProcesses) {
  int32_t handle = open_new(std::string(100, '.'));
  ASSERT_EQ(0, os::write_at(handle, 10, "abc", 3));
  EXPECT_EQ("abc", read_elsewhere(10, 3));

  // A child that writes and is killed the moment the call returns: the bytes
  // are the kernel's already.
  const pid_t child = fork();
  if (child == 0) {
    const int32_t status = os::write_at(handle, 200, "after the end", 13);
    if (status == 0) ::kill(::getpid(), SIGKILL);
    _exit(1);
  }
  int wait_status = 0;
  ASSERT_EQ(child, waitpid(child, &wait_status, 0));
  ASSERT_TRUE(WIFSIGNALED(wait_status));
  EXPECT_EQ("after the end", read_elsewhere(200, 13));

  // And what another descriptor writes, the view reads, past its old end too.
  const int other = ::open(name_.c_str(), O_WRONLY);
  ASSERT_EQ(4, ::pwrite(other, "more", 4, 300));
  ::close(other);
  char got[4] = {};
  ASSERT_EQ(0, os::read_at(handle, 300, got, 4));
  EXPECT_EQ("more", std::string(got, 4));
  EXPECT_EQ(0, os::close_file(handle));
}

TEST_F(MappedFilesTest, SpaceReservedAheadNeverShowsAndIsCutWhenTheFileIsFinished) {
  struct Finish {
    const char* what;
    int32_t (*finish)(int32_t handle);
  };
  const Finish finishes[] = {
      {"close", [](int32_t handle) { return os::close_file(handle); }},
      {"commit", [](int32_t handle) { return os::commit(handle); }},
      {"lock", [](int32_t handle) { return os::lock(handle, 0, 0, 1); }},
      {"header write", [](int32_t handle) { return os::write_at(handle, 0, "H", 1); }},
  };
  for (const Finish& finish : finishes) {
    SCOPED_TRACE(finish.what);
    int32_t handle = open_new("header");
    const std::string record(50, 'r');
    for (uint32_t n = 0; n < 20; ++n) {
      ASSERT_EQ(0, os::write_at(handle, 6 + n * 50, record.data(), 50));
    }
    const uint64_t content = 6 + 20 * 50;
    EXPECT_GT(disk_length(), content);  // reserved ahead, zeros
    EXPECT_EQ(content, engine_size(handle));
    std::string tail(10, 'x');
    uint32_t got = 0;
    ASSERT_EQ(0, os::read_at(handle, uint32_t(content) - 5, tail.data(), 10, &got));
    EXPECT_EQ(5u, got);  // the read stops at the content's end

    ASSERT_EQ(0, finish.finish(handle));
    EXPECT_EQ(content, disk_length());
    if (std::string(finish.what) != "close") EXPECT_EQ(0, os::close_file(handle));
    EXPECT_EQ(content, disk_length());
  }
}

TEST_F(MappedFilesTest, AFileCutShortUnderTheMappingGivesStatusesNotAFault) {
  int32_t handle = open_new(std::string(3 * 4096, 'a'));
  char byte = 0;
  ASSERT_EQ(0, os::read_at(handle, 2 * 4096, &byte, 1));
  // Another process cuts the file; this one still thinks it long.
  ASSERT_EQ(0, ::truncate(name_.c_str(), 100));
  std::string page(4096, '\0');
  EXPECT_EQ(TX_SHORT_READ, os::read_at(handle, 2 * 4096, page.data(), 4096));
  uint32_t got = 0;
  ASSERT_EQ(0, os::read_at(handle, 50, page.data(), 4096, &got));
  EXPECT_EQ(50u, got);
  // A write where the file was makes it long again, as pwrite would.
  ASSERT_EQ(0, os::write_at(handle, 2 * 4096, "b", 1));
  EXPECT_EQ(2u * 4096 + 1, disk_length());
  EXPECT_EQ("b", read_elsewhere(2 * 4096, 1));
  EXPECT_EQ(0, os::close_file(handle));
}

TEST_F(MappedFilesTest, ReadOnlyDescriptorsReadAndRefuseWrites) {
  int32_t handle = open_new("0123456789", 0u);
  char got[4] = {};
  ASSERT_EQ(0, os::read_at(handle, 3, got, 4));
  EXPECT_EQ("3456", std::string(got, 4));
  EXPECT_EQ(EBADF, os::write_at(handle, 0, "x", 1));
  EXPECT_EQ("0123456789", read_elsewhere(0, 20));
  EXPECT_EQ(0, os::close_file(handle));
}

}  // namespace
}  // namespace tarvex::test
