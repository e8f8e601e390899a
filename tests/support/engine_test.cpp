/*
 * Gives the fixtures their per-test directory, scoped environment changes and gate helpers.
 * TempDir makes a unique directory under $TMPDIR or /tmp. On destruction it first has the
 * write-ahead layer forget every regular file in the tree, then removes the tree. The sysvar and
 * vector helpers share one exchange routine that sends a value in and reads the pack's value back
 * out.
 */
#include "support/engine_test.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "platform/write_ahead.h"

namespace tarvex::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, so the pattern falls back to /tmp and does not become a
  // directory at the filesystem root.
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tarvex-test-XXXXXX";
  // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated buffer
  // rather than the string's own storage.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    ADD_FAILURE() << "cannot create a temporary directory from " << pattern;
    // path_ stays empty, which the destructor takes to mean there is nothing to clean up.
    return;
  }
  path_ = buffer.data();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  // A writer killed by a test may have left a write-ahead area for a file
  // that goes now; it would stay in /dev/shm, as after any deletion outside
  // the engine.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
    struct stat info {};
    // lstat does not follow symbolic links, so only real regular files are forgotten, each by its
    // own device and inode.
    if (::lstat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      builtin::write_ahead::forget_file(uint64_t(info.st_dev), uint64_t(info.st_ino));
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  // The old value is copied before setenv, because the pointer getenv returned may not stay valid
  // once the variable changes.
  if (const char* old = std::getenv(name)) old_ = old;
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    setenv(name_, old_->c_str(), 1);
  } else {
    unsetenv(name_);
  }
}

int32_t init_engine(uint32_t handles, InitPack* out) {
  auto pack = make_pack<InitPack>(INIT_XB);
  pack.handles_wanted = handles;
  int32_t result = call(pack);
  if (out != nullptr) *out = pack;
  return result;
}

int32_t exit_engine() {
  auto pack = make_pack<PackHead>(EXIT_XB);
  return call(pack);
}

namespace {

int32_t exchange(int32_t func, uint32_t item, intptr_t* value) {
  auto pack = make_pack<SysvarPack>(func);
  pack.item = item;
  // The pack's single value field carries the new value in and the previous value out.
  pack.value = *value;
  int32_t result = call(pack);
  *value = pack.value;
  return result;
}

}  // namespace

intptr_t query_sysvar(uint32_t item) {
  intptr_t value = 0;
  EXPECT_EQ(0, exchange(QUERY_SYSVARS_XB, item, &value)) << "system variable " << item;
  return value;
}

int32_t set_sysvar(uint32_t item, intptr_t value, intptr_t* old) {
  int32_t result = exchange(SET_SYSVARS_XB, item, &value);
  if (old != nullptr) *old = value;
  return result;
}

intptr_t query_vector(uint32_t item) {
  intptr_t value = 0;
  EXPECT_EQ(0, exchange(QUERY_VECTORS_XB, item, &value)) << "vector " << item;
  return value;
}

int32_t set_vector(uint32_t item, intptr_t value, intptr_t* old) {
  int32_t result = exchange(SET_VECTORS_XB, item, &value);
  if (old != nullptr) *old = value;
  return result;
}

bool file_exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

size_t count_open_descriptors() {
  size_t count = 0;
  std::error_code ignored;
  // An error on opening or stepping ends the count early without reporting a failure.
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ignored);
       it != std::filesystem::directory_iterator(); it.increment(ignored)) {
    ++count;
  }
  return count;
}

void EngineTest::SetUp() { ASSERT_EQ(0, init_engine()); }

void EngineTest::TearDown() { EXPECT_EQ(0, exit_engine()); }

}  // namespace tarvex::test
