// Exhausted resources: descriptors at the process limit, a full disk, and
// allocation failures. Each operation must fail with its status, leave the
// files sound (they open, the checker passes, the indexes hold exactly the
// keys of the records), leave no descriptor or handle behind, and, in the
// sanitizer build, leak nothing once EXIT_XB has run (LeakSanitizer is asked
// after every test).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/builtins.h"
#include "robustness/people_table.h"
#include "runners/fuzz_inputs.h"
#include "support/engine_test.h"
#include "support/fault_vectors.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace tarvex::test {
namespace {

constexpr uint32_t kRows = 120;  // enough for two levels in both indexes

// Lowers the soft descriptor limit so that exactly `free` more descriptors
// can be opened; the limit is restored by the destructor.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(int free) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    int unused = 0;
    rlim_t limit = 0;
    for (int fd = 0;; ++fd) {
      if (fcntl(fd, F_GETFD) != -1) continue;
      if (unused++ == free) {
        limit = rlim_t(fd);
        break;
      }
    }
    rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    EXPECT_EQ(0, setrlimit(RLIMIT_NOFILE, &lowered));
  }
  ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

// A disk with `bytes` bytes left: writes inside a file's present size go
// through (they take no new space), a write that grows a file past what is
// left writes what fits and reports the short count (the service then
// answers 39), and with nothing left it fails with ENOSPC (28). Installed as
// the write vector while the object lives; a vector carries no state, so the
// bytes left are kept in one static (one FullDisk at a time).
class FullDisk {
 public:
  explicit FullDisk(uint64_t bytes) {
    left_ = bytes;
    filled_ = false;
    EXPECT_EQ(0, set_vector(TX_VEC_WRITE, reinterpret_cast<intptr_t>(&write), &previous_));
  }
  ~FullDisk() { (void)set_vector(TX_VEC_WRITE, previous_); }
  // True once a write found the disk full.
  bool filled() const { return filled_; }

 private:
  static int32_t write(int32_t handle, uint32_t* count, const void* buffer) {
    struct stat st {};
    const off_t at = lseek(handle, 0, SEEK_CUR);
    if (*count == 0 || at < 0 || fstat(handle, &st) != 0) {
      return builtin::write(handle, count, buffer);
    }
    const uint64_t end = uint64_t(at) + *count;
    const uint64_t growth = end > uint64_t(st.st_size) ? end - uint64_t(st.st_size) : 0;
    if (growth <= left_) {
      left_ -= growth;
      return builtin::write(handle, count, buffer);
    }
    filled_ = true;
    uint32_t fits = uint32_t(*count - (growth - left_));
    left_ = 0;
    if (fits == 0 || builtin::write(handle, &fits, buffer) != 0) return 28;
    *count = fits;
    return 0;
  }

  static inline uint64_t left_ = 0;
  static inline bool filled_ = false;
  intptr_t previous_ = 0;
};

class ExhaustionTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(0, fuzz::install_no_op_commit());
    work_dir_ = path("work");
    ASSERT_EQ(0, mkdir(work_dir_.c_str(), 0777));
    ASSERT_EQ(0,
              set_sysvar(TX_SYSVAR_WORK_DIRECTORY, reinterpret_cast<intptr_t>(work_dir_.c_str())));
    ASSERT_EQ(0, create_people(dir(), with_memo_));
    ASSERT_EQ(0, open_people(dir(), &files_));
    for (uint32_t n = 1; n <= kRows; ++n) ASSERT_EQ(0, insert_person(files_, n));
    descriptors_ = count_open_descriptors();
  }
  void TearDown() override {
    EXPECT_EQ(0, close_people(files_));
    EngineTest::TearDown();
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(0, __lsan_do_recoverable_leak_check()) << "memory leaked (report above)";
#endif
  }

  // The files as they must be after any failure: sound, consistent, no
  // descriptor more than before, no work file left.
  void expect_sound(const std::string& after) {
    SCOPED_TRACE(after);
    EXPECT_EQ("", people_consistency(files_));
    EXPECT_EQ(descriptors_, count_open_descriptors());
    EXPECT_TRUE(std::filesystem::is_empty(work_dir_)) << "a work file was left";
    // Written out and opened afresh, they are sound too.
    EXPECT_EQ(0, close_people(files_));
    ASSERT_EQ(0, open_people(dir(), &files_));
    EXPECT_EQ("", people_consistency(files_));
  }

  uint32_t record_count() {
    auto stat = make_pack<StatDataPack>(STAT_DATA_XB);
    stat.handle = files_.data;
    EXPECT_EQ(0, call(stat));
    return stat.record_count;
  }

  bool with_memo_ = false;
  PeopleHandles files_;
  std::string work_dir_;
  size_t descriptors_ = 0;
};

// ---- descriptors at the process limit ----------------------------------

// Files in the engine's handle registry (descriptors 3 to 255).
int registered_files() {
  int files = 0;
  for (int32_t handle = 3; handle < 256; ++handle) {
    auto stat = make_pack<StatHandlePack>(STAT_HANDLE_XB);
    stat.handle = handle;
    if (call(stat) == 0 && stat.kind != -1) ++files;
  }
  return files;
}

TEST_F(ExhaustionTest, OpensAtTheDescriptorLimitFailWith24AndLeaveNothing) {
  ASSERT_EQ(0, close_people(files_));
  files_ = PeopleHandles{};
  descriptors_ = count_open_descriptors();
  {
    DescriptorLimit limit(0);
    PeopleHandles refused;
    EXPECT_EQ(24, open_people(dir(), &refused));
  }
  ASSERT_EQ(0, open_people(dir(), &files_));
  {
    DescriptorLimit limit(0);
    auto open = make_pack<OpenIndexPack>(OPEN_INDEX_XB);
    const std::string name = people_id_index(dir());
    open.name = name.c_str();
    open.mode = TX_MODE_READ_WRITE;
    open.data_handle = files_.data;
    EXPECT_EQ(24, call(open));
  }
  EXPECT_EQ(3, registered_files()) << "a refused open registered a file";
  descriptors_ += 3;
  expect_sound("after the refused opens");
}

TEST_F(ExhaustionTest, MemoFileAtTheDescriptorLimitLeavesTheDataFileOpenWith8701) {
  EXPECT_EQ(0, close_people(files_));
  files_ = PeopleHandles{};
  const std::string memo_dir = path("memo");
  ASSERT_EQ(0, mkdir(memo_dir.c_str(), 0777));
  ASSERT_EQ(0, create_people(memo_dir, true));
  const std::string data = people_data(memo_dir);
  auto open = make_pack<OpenDataPack>(OPEN_DATA_XB);
  open.file_name = data.c_str();
  open.mode = TX_MODE_READ_WRITE;
  {
    DescriptorLimit limit(1);
    EXPECT_EQ(TX_MEMO_NOT_OPENED, call(open));
  }
  auto stat = make_pack<StatDataPack>(STAT_DATA_XB);
  stat.handle = open.handle;
  EXPECT_EQ(0, call(stat));
  EXPECT_EQ(0, stat.memo_handle);
  auto close = make_pack<HandlePack>(CLOSE_DATA_XB);
  close.handle = open.handle;
  EXPECT_EQ(0, call(close));
  ASSERT_EQ(0, open_people(dir(), &files_));
}

TEST_F(ExhaustionTest, ReindexWithoutADescriptorForItsWorkFileFailsAndKeepsTheIndex) {
  {
    DescriptorLimit limit(0);
    AccessPack pack = make_pack<AccessPack>(REINDEX_XB);
    pack.handle = files_.name;
    EXPECT_EQ(1, CallGate(&pack));
    EXPECT_EQ(24, pack.status);
  }
  expect_sound("after the refused rebuild");
  EXPECT_EQ(0, reindex_people(files_));
  expect_sound("after the rebuild");
}

// ---- a full disk --------------------------------------------------------

// Runs `operation` with 0, step, 2 * step ... bytes left on the disk until it
// completes; every failure must be 28 or 39 and leave the files sound.
void until_it_fits(ExhaustionTest* test, uint64_t step, const std::function<int32_t()>& operation,
                   const std::function<void(uint64_t)>& after_failure) {
  for (uint64_t left = 0;; left += step) {
    int32_t status = 0;
    bool filled = false;
    {
      FullDisk disk(left);
      status = operation();
      filled = disk.filled();
    }
    if (!filled) {
      EXPECT_EQ(0, status) << left << " bytes left";
      return;
    }
    EXPECT_TRUE(status == 28 || status == 39) << status << " with " << left << " bytes left";
    after_failure(left);
    if (test->HasFailure() || left > 100000) return;
  }
}

TEST_F(ExhaustionTest, AddRecordOnAFullDiskKeepsTheCount) {
  std::string record = people_record(kRows + 1, 0);
  until_it_fits(
      this, 7,
      [&] {
        auto add = make_pack<AccessPack>(ADD_RECORD_XB);
        add.handle = files_.data;
        add.record_buffer = record.data();
        return call(add);
      },
      [&](uint64_t) { EXPECT_EQ(kRows, record_count()); });
  // The record added last has no keys: take it out again through the header.
  auto remove = make_pack<AccessPack>(REMOVE_LAST_RECORD_XB);
  remove.handle = files_.data;
  remove.record = int32_t(kRows + 1);
  EXPECT_EQ(0, call(remove));
  expect_sound("after the adds");
}

TEST_F(ExhaustionTest, InsertOnAFullDiskRollsBack) {
  // Twenty rows, each on a disk that fills at 0, 32, 64 ... bytes: the ID
  // index's last leaf splits among them, so some inserts need new nodes.
  int failures = 0;
  for (uint32_t n = kRows + 1; n <= kRows + 20 && !HasFailure(); ++n) {
    until_it_fits(
        this, 32, [&] { return insert_person(files_, n); },
        [&](uint64_t left) {
          ++failures;
          EXPECT_EQ(n - 1, record_count()) << left;
          expect_sound("insert " + std::to_string(n) + " with " + std::to_string(left) +
                       " bytes left");
        });
    EXPECT_EQ(n, record_count());
  }
  EXPECT_GT(failures, 2 * 20 + 8) << "the inserts grew the files less than expected";
  expect_sound("after the inserts");
}

TEST_F(ExhaustionTest, ReindexOnAFullDiskKeepsTheIndex) {
  until_it_fits(
      this, 512, [&] { return reindex_people(files_); },
      [&](uint64_t left) { expect_sound("rebuild with " + std::to_string(left) + " bytes left"); });
  expect_sound("after the rebuild");
}

TEST_F(ExhaustionTest, HeaderWritesOnAFullDiskAreReportedAndRetried) {
  ASSERT_EQ(0, insert_person(files_, kRows + 1));  // both headers changed
  {
    FaultVectors faults;
    faults.fail_write_after_bytes(0);
    auto data = make_pack<HandlePack>(FLUSH_DATA_HEADER_XB);
    data.handle = files_.data;
    EXPECT_EQ(28, call(data));
    auto index = make_pack<HandlePack>(FLUSH_INDEX_HEADER_XB);
    index.handle = files_.id;
    EXPECT_EQ(28, call(index));
    auto close = make_pack<HandlePack>(CLOSE_INDEX_XB);
    close.handle = files_.name;
    EXPECT_EQ(TX_CLOSE_PARTIAL + TX_CLOSE_HEADER_FAILED_BIT, call(close));
    files_.name = 0;
  }
  // The data and id headers were kept changed and are written now; the name
  // index lost its header write, so it keeps its "not closed cleanly" mark:
  // the next open reports it (never uses it) and it is rebuilt.
  EXPECT_EQ(0, close_people(files_));
  uint32_t unclean = 0;
  ASSERT_EQ(0, open_people(dir(), &files_, &unclean));
  EXPECT_EQ(2u, unclean);
  EXPECT_EQ(kRows + 1, record_count());
  EXPECT_EQ(0, reindex_people(files_));
  expect_sound("after the header writes");
}

class MemoExhaustionTest : public ExhaustionTest {
 protected:
  void SetUp() override {
    with_memo_ = true;
    ExhaustionTest::SetUp();
  }
};

TEST_F(MemoExhaustionTest, AddMemoOnAFullDiskKeepsEveryMemo) {
  std::vector<std::string> texts = {std::string(100, 'a'), std::string(900, 'b')};
  std::vector<uint32_t> numbers;
  auto add = [&](const std::string& text, uint32_t* number) {
    auto pack = make_pack<MemoPack>(ADD_MEMO_XB);
    pack.handle = files_.data;
    pack.buffer = const_cast<char*>(text.data());
    pack.count = uint32_t(text.size());
    const int32_t status = call(pack);
    *number = pack.memo;
    return status;
  };
  auto expect_memos = [&] {
    for (size_t i = 0; i < numbers.size(); ++i) {
      std::string back(texts[i].size(), '\0');
      auto get = make_pack<MemoPack>(GET_MEMO_XB);
      get.handle = files_.data;
      get.memo = numbers[i];
      get.buffer = back.data();
      get.count = uint32_t(back.size());
      EXPECT_EQ(0, call(get));
      EXPECT_TRUE(texts[i] == back) << "memo " << numbers[i] << " does not read back";
    }
  };
  for (const std::string& text : texts) {
    uint32_t number = 0;
    ASSERT_EQ(0, add(text, &number));
    numbers.push_back(number);
  }
  const std::string big(1500, 'c');
  uint32_t added = 0;
  until_it_fits(
      this, 100, [&] { return add(big, &added); }, [&](uint64_t) { expect_memos(); });
  texts.push_back(big);
  numbers.push_back(added);
  expect_memos();
  expect_sound("after the memo adds");
  expect_memos();
}

// ---- allocation failures ------------------------------------------------

// Fails the n-th allocation of `operation` for n = 1, 2, ... until it runs
// without reaching one; each failure must be 8 and leave the files sound.
// Returns the number of allocations that failed.
int each_allocation_fails(const std::function<int32_t()>& operation,
                          const std::function<void()>& after) {
  for (uint32_t n = 1;; ++n) {
    int32_t status = 0;
    bool fired = false;
    {
      FaultVectors faults;
      faults.fail_at(Service::kAllocate, n, TX_NO_MEMORY);
      status = operation();
      fired = faults.fired();
    }
    if (!fired) {
      EXPECT_EQ(0, status) << "allocation " << n;
      return int(n - 1);
    }
    EXPECT_EQ(TX_NO_MEMORY, status) << "allocation " << n;
    after();
    if (::testing::Test::HasFailure()) return int(n);
  }
}

TEST_F(ExhaustionTest, EveryOperationThatAllocatesFailsWith8AndLeavesTheFilesSound) {
  const std::string copy = path("copy.dbf");
  const std::string new_data = path("new.dbf"), new_index = path("new.ix3");
  struct Case {
    const char* what;
    std::function<int32_t()> operation;
    std::function<void()> undo;  // after a success, or before the next try
  };
  const std::vector<Case> cases = {
      {"OPEN_DATA_XB and OPEN_INDEX_XB",
       [&] {
         PeopleHandles more;
         const int32_t status = open_people(dir(), &more);
         if (status == 0) (void)close_people(more);
         return status;
       },
       [] {}},
      {"CREATE_DATA_XB",
       [&] {
         FieldDescriptor field{};
         std::strcpy(field.name, "A");
         field.type = 'C';
         field.length = 4;
         auto pack = make_pack<CreateDataPack>(CREATE_DATA_XB);
         pack.file_name = new_data.c_str();
         pack.field_count = 1;
         pack.fields = &field;
         pack.version = 3;
         return call(pack);
       },
       [&] { std::filesystem::remove(new_data); }},
      {"CREATE_INDEX_XB",
       [&] {
         auto pack = make_pack<CreateIndexPack>(CREATE_INDEX_XB);
         pack.name = new_index.c_str();
         pack.expression = "CITY+NAME";
         pack.data_handle = files_.data;
         pack.key_flags = 2;
         pack.node_size = 1024;
         return call(pack);
       },
       [&] { std::filesystem::remove(new_index); }},
      {"BACKUP_FILE_XB",
       [&] {
         auto pack = make_pack<CopyPack>(BACKUP_FILE_XB);
         pack.handle = files_.data;
         pack.file_name = copy.c_str();
         return call(pack);
       },
       [&] { std::filesystem::remove(copy); }},
      {"COPY_DATA_HEADER_XB",
       [&] {
         auto pack = make_pack<CopyPack>(COPY_DATA_HEADER_XB);
         pack.handle = files_.data;
         pack.file_name = new_data.c_str();
         return call(pack);
       },
       [&] { std::filesystem::remove(new_data); }},
      {"COPY_INDEX_HEADER_XB",
       [&] {
         auto pack = make_pack<CopyPack>(COPY_INDEX_HEADER_XB);
         pack.handle = files_.name;
         pack.file_name = new_index.c_str();
         return call(pack);
       },
       [&] { std::filesystem::remove(new_index); }},
      {"UPDATE_XB", [&] { return update_person(files_, 7, 99); }, [] {}},
      {"REINDEX_XB", [&] { return reindex_people(files_); }, [] {}},
      {"TarvexCheckIndex", [&] { return TarvexCheckIndex(files_.name, nullptr, 0); }, [] {}},
      {"PACK_RECORDS_XB",
       [&] {
         auto pack = make_pack<HandlePack>(PACK_RECORDS_XB);
         pack.handle = files_.data;
         const int32_t status = call(pack);
         return status;
       },
       [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int failures = each_allocation_fails(c.operation, [&] {
      c.undo();
      expect_sound(std::string("after a failed ") + c.what);
    });
    EXPECT_GT(failures, 0) << "no allocation to fail";
    c.undo();
    if (HasFailure()) return;
  }
  expect_sound("after every operation");
}

TEST(ExhaustionStartTest, InitWithoutMemoryFailsWith8AndStartsLater) {
  for (uint32_t n = 1;; ++n) {
    bool fired = false;
    int32_t status = 0;
    {
      FaultVectors faults;
      faults.fail_at(Service::kAllocate, n, TX_NO_MEMORY);
      status = init_engine(64);
      fired = faults.fired();
      if (status == 0) {
        EXPECT_EQ(0, exit_engine());
      }
    }
    if (!fired) {
      EXPECT_EQ(0, status);
      break;
    }
    EXPECT_EQ(TX_NO_MEMORY, status) << "allocation " << n;
  }
  ASSERT_EQ(0, init_engine(64));
  EXPECT_EQ(0, exit_engine());
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(0, __lsan_do_recoverable_leak_check());
#endif
}

}  // namespace
}  // namespace tarvex::test
