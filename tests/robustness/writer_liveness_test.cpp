// Telling a live writer from a dead one: the people table is given a "not
// closed cleanly" mark by hand, and its writer byte is held by a second
// process, by another handle of this process, or by nobody. Read-only and
// read-write handles open it, with the built-in lock routine and with a
// host's, and must come to the outcome the guide gives for alive, gone and
// cannot tell.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "robustness/people_table.h"
#include "support/engine_test.h"
#include "support/fault_vectors.h"

namespace tarvex::test {
namespace {

constexpr uint32_t kRows = 10;
constexpr uint32_t kCountOnDisk = 8;  // two whole rows past the header's count
constexpr size_t kOffCount = 4;
constexpr size_t kOffDataMark = 14;
constexpr size_t kOffIndexMark = 0x70;
constexpr uint8_t kPlain = 1;
constexpr uint8_t kPacking = 2;
constexpr off_t kWriterByte = 0xFFFFFFFF;
constexpr off_t kRepairByte = (off_t{1} << 32) + 256;

bool lock_byte(int fd, off_t byte) {
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = byte;
  range.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &range) == 0;
}

// Takes the writer byte of `file` through a new open file description.
int hold_writer_byte(const std::string& file) {
  const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 || !lock_byte(fd, kWriterByte)) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

enum class Writer { kNobody, kOtherProcess, kOtherHandle };
enum class LockRoutine { kBuiltIn, kHost, kHostFailing };

const char* describe(Writer writer) {
  switch (writer) {
    case Writer::kNobody:
      return "nobody";
    case Writer::kOtherProcess:
      return "another process";
    default:
      return "another handle";
  }
}

const char* describe(LockRoutine locks) {
  switch (locks) {
    case LockRoutine::kBuiltIn:
      return "built-in";
    case LockRoutine::kHost:
      return "host's";
    default:
      return "host's, failing";
  }
}

// The writer for the length of a case: a child process that holds the byte
// until it is told to end, or a second handle of this process.
class WriterHolder {
 public:
  WriterHolder(Writer writer, const std::string& file) {
    if (writer == Writer::kOtherHandle) {
      fd_ = hold_writer_byte(file);
      ready_ = fd_ >= 0;
    } else if (writer == Writer::kOtherProcess) {
      int to_child[2], to_parent[2];
      if (pipe(to_child) != 0 || pipe(to_parent) != 0) return;
      pid_ = fork();
      if (pid_ == 0) {
        close(to_child[1]);  // the parent's close is then the end of input
        char byte = hold_writer_byte(file) >= 0 ? 'h' : 'x';
        if (write(to_parent[1], &byte, 1) != 1) _exit(2);
        (void)!read(to_child[0], &byte, 1);  // until the parent ends the case
        _exit(0);
      }
      close(to_child[0]);
      close(to_parent[1]);
      release_ = to_child[1];
      char byte = 0;
      ready_ = read(to_parent[0], &byte, 1) == 1 && byte == 'h';
      close(to_parent[0]);
    } else {
      ready_ = true;
    }
  }
  ~WriterHolder() {
    if (fd_ >= 0) close(fd_);
    if (pid_ > 0) {
      close(release_);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  bool ready() const { return ready_; }

 private:
  int fd_ = -1;
  pid_t pid_ = 0;
  int release_ = -1;
  bool ready_ = false;
};

class WriterLivenessTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_EQ(0, init_engine(64));
    ASSERT_EQ(0, create_people(dir()));
    PeopleHandles files;
    ASSERT_EQ(0, open_people(dir(), &files));
    for (uint32_t n = 1; n <= kRows; ++n) ASSERT_EQ(0, insert_person(files, n));
    ASSERT_EQ(0, close_people(files));
  }
  void TearDown() override { (void)exit_engine(); }

  // The data file as a dead or live writer leaves it: the mark, and a record
  // count behind the whole rows that follow it.
  void mark_data(uint8_t mark) {
    std::string bytes = read_file_bytes(people_data(dir()));
    bytes[kOffCount] = char(kCountOnDisk);
    bytes[kOffDataMark] = char(mark);
    ASSERT_TRUE(write_file_bytes(people_data(dir()), bytes));
  }
  void mark_index() {
    std::string bytes = read_file_bytes(people_id_index(dir()));
    bytes[kOffIndexMark] = 1;
    ASSERT_TRUE(write_file_bytes(people_id_index(dir()), bytes));
  }
  uint8_t byte_on_disk(const std::string& file, size_t offset) {
    return uint8_t(read_file_bytes(file).at(offset));
  }

  int32_t open_data(uint32_t access, int32_t* handle) {
    const std::string name = people_data(dir());
    auto open = make_pack<OpenDataPack>(OPEN_DATA_XB);
    open.file_name = name.c_str();
    open.mode = access | TX_MODE_DENY_NONE;
    const int32_t status = call(open);
    *handle = status == 0 ? open.handle : 0;
    return status;
  }
  int32_t open_id_index(uint32_t access, int32_t data, int32_t* handle) {
    const std::string name = people_id_index(dir());
    auto open = make_pack<OpenIndexPack>(OPEN_INDEX_XB);
    open.name = name.c_str();
    open.mode = access | TX_MODE_DENY_NONE;
    open.data_handle = data;
    const int32_t status = call(open);
    *handle = open.handle;
    return status;
  }
  uint32_t record_count(int32_t data) {
    auto stat = make_pack<StatDataPack>(STAT_DATA_XB);
    stat.handle = data;
    EXPECT_EQ(0, call(stat));
    return stat.record_count;
  }
  int32_t close_handle(int32_t func, int32_t handle) {
    auto pack = make_pack<HandlePack>(func);
    pack.handle = handle;
    return call(pack);
  }
};

// A host's lock routine: every call passes to the built-in, or, failing,
// every call fails with ENOLCK (neither a grant nor a conflict).
struct HostLocks {
  explicit HostLocks(LockRoutine routine) {
    if (routine == LockRoutine::kBuiltIn) return;
    faults = std::make_unique<FaultVectors>();
    if (routine == LockRoutine::kHostFailing) faults->fail_at(Service::kLock, 1, ENOLCK, true);
  }
  std::unique_ptr<FaultVectors> faults;
};

TEST_F(WriterLivenessTest, ADataFileIsRepairedCountedOrRefusedAsItsWriterLivesOrNot) {
  struct Case {
    uint8_t mark;
    uint32_t access;
    Writer writer;
    LockRoutine locks;
    int32_t open_status;
    uint32_t count_seen;
    uint8_t mark_after_close;
  };
  constexpr uint32_t kRead = TX_MODE_READ;
  constexpr uint32_t kReadWrite = TX_MODE_READ_WRITE;
  const Case cases[] = {
      // Alive: opened as it is.
      {kPlain, kRead, Writer::kOtherProcess, LockRoutine::kBuiltIn, 0, kCountOnDisk, kPlain},
      {kPlain, kRead, Writer::kOtherHandle, LockRoutine::kBuiltIn, 0, kCountOnDisk, kPlain},
      {kPacking, kRead, Writer::kOtherProcess, LockRoutine::kBuiltIn, 0, kCountOnDisk, kPacking},
      {kPlain, kReadWrite, Writer::kOtherProcess, LockRoutine::kBuiltIn, 0, kCountOnDisk, kPlain},
      {kPlain, kReadWrite, Writer::kOtherHandle, LockRoutine::kBuiltIn, 0, kCountOnDisk, kPlain},
      {kPlain, kReadWrite, Writer::kOtherProcess, LockRoutine::kHost, 0, kCountOnDisk, kPlain},
      // Gone: a read-only handle counts for itself, or refuses a half-done
      // pack; a writable one repairs.
      {kPlain, kRead, Writer::kNobody, LockRoutine::kBuiltIn, 0, kRows, kPlain},
      {kPacking, kRead, Writer::kNobody, LockRoutine::kBuiltIn, TX_DATA_NOT_CLOSED_CLEANLY, 0,
       kPacking},
      {kPlain, kReadWrite, Writer::kNobody, LockRoutine::kBuiltIn, 0, kRows, 0},
      {kPlain, kReadWrite, Writer::kNobody, LockRoutine::kHost, 0, kRows, 0},
      // Cannot tell (a host's routine cannot lock through a read-only
      // handle, or fails): nothing is repaired.
      {kPlain, kRead, Writer::kOtherProcess, LockRoutine::kHost, 0, kRows, kPlain},
      {kPacking, kRead, Writer::kNobody, LockRoutine::kHost, TX_DATA_NOT_CLOSED_CLEANLY, 0,
       kPacking},
      {kPlain, kReadWrite, Writer::kNobody, LockRoutine::kHostFailing, TX_DATA_NOT_CLOSED_CLEANLY,
       0, kPlain},
  };
  const std::string clean = read_file_bytes(people_data(dir()));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("mark ") + std::to_string(c.mark) +
                 (c.access == kRead ? ", read-only" : ", read-write") + ", writer byte held by " +
                 describe(c.writer) + ", lock routine " + describe(c.locks));
    ASSERT_TRUE(write_file_bytes(people_data(dir()), clean));
    mark_data(c.mark);
    {
      WriterHolder writer(c.writer, people_data(dir()));
      ASSERT_TRUE(writer.ready());
      HostLocks locks(c.locks);
      int32_t data = 0;
      ASSERT_EQ(c.open_status, open_data(c.access, &data));
      if (data != 0) {
        EXPECT_EQ(c.count_seen, record_count(data));
        EXPECT_EQ(0, close_handle(CLOSE_DATA_XB, data));
      }
    }
    EXPECT_EQ(c.mark_after_close, byte_on_disk(people_data(dir()), kOffDataMark));
  }
}

TEST_F(WriterLivenessTest, AnIndexIsUsedWhileItsWriterLivesAndReportedOnceItMayNot) {
  struct Case {
    uint32_t access;
    Writer writer;
    LockRoutine locks;
    int32_t open_status;
  };
  const Case cases[] = {
      {TX_MODE_READ, Writer::kOtherProcess, LockRoutine::kBuiltIn, 0},
      {TX_MODE_READ, Writer::kOtherHandle, LockRoutine::kBuiltIn, 0},
      {TX_MODE_READ_WRITE, Writer::kOtherProcess, LockRoutine::kBuiltIn, 0},
      {TX_MODE_READ_WRITE, Writer::kOtherProcess, LockRoutine::kHost, 0},
      {TX_MODE_READ, Writer::kNobody, LockRoutine::kBuiltIn, TX_INDEX_NOT_CLOSED_CLEANLY},
      {TX_MODE_READ_WRITE, Writer::kNobody, LockRoutine::kBuiltIn, TX_INDEX_NOT_CLOSED_CLEANLY},
      // A host's routine cannot lock through a read-only handle: the index
      // may be unsound, and is not used.
      {TX_MODE_READ, Writer::kOtherProcess, LockRoutine::kHost, TX_INDEX_NOT_CLOSED_CLEANLY},
  };
  mark_index();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.access == TX_MODE_READ ? "read-only" : "read-write") +
                 ", writer byte held by " + describe(c.writer) + ", lock routine " +
                 describe(c.locks));
    WriterHolder writer(c.writer, people_id_index(dir()));
    ASSERT_TRUE(writer.ready());
    HostLocks locks(c.locks);
    int32_t data = 0;
    ASSERT_EQ(0, open_data(c.access, &data));
    int32_t index = 0;
    EXPECT_EQ(c.open_status, open_id_index(c.access, data, &index));
    uint8_t key[16] = {};
    auto first = make_pack<AccessPack>(FIRST_KEY_XB);
    first.handle = index;
    first.key_buffer = key;
    EXPECT_EQ(c.open_status, call(first)) << "a key operation";
    EXPECT_EQ(0, close_handle(CLOSE_INDEX_XB, index));
    EXPECT_EQ(0, close_handle(CLOSE_DATA_XB, data));
    EXPECT_EQ(1, byte_on_disk(people_id_index(dir()), kOffIndexMark)) << "the mark was touched";
  }
}

// A read-only handle opened while the writer lived re-reads the header when
// it locks; by then the writer has died in its pack.
TEST_F(WriterLivenessTest, AReadOnlyHandleRefusesAHalfDonePackAtItsLockOnceTheWriterDied) {
  mark_data(kPacking);
  int32_t data = 0;
  {
    WriterHolder writer(Writer::kOtherProcess, people_data(dir()));
    ASSERT_TRUE(writer.ready());
    ASSERT_EQ(0, open_data(TX_MODE_READ, &data));
  }
  auto lock = make_pack<LockPack>(LOCK_DATA_XB);
  lock.handle = data;
  lock.data_mode = TX_LOCK_PACK_SHARED;
  EXPECT_EQ(TX_DATA_NOT_CLOSED_CLEANLY, call(lock));
  EXPECT_EQ(0, close_handle(CLOSE_DATA_XB, data));
}

// Two lock holders may find a dead writer's mark at once: one repairs, and
// the other, finding the writer byte held (or the repair already taken),
// must wait and read the repaired header instead of the dead writer's count.
// A child plays the first repairer: it holds the repair byte (and the writer
// byte, as a repair does once under way), writes the repaired header a while
// later, and ends.
TEST_F(WriterLivenessTest, AHandleThatMeetsAnotherHandlesRepairWaitsForItsHeader) {
  struct Case {
    uint32_t access;
    bool writer_byte_taken;
  };
  const Case cases[] = {
      {TX_MODE_READ_WRITE, true}, {TX_MODE_READ, true}, {TX_MODE_READ_WRITE, false}};
  const std::string clean = read_file_bytes(people_data(dir()));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.access == TX_MODE_READ ? "read-only" : "read-write") +
                 (c.writer_byte_taken ? ", writer byte taken" : ", repair byte only"));
    ASSERT_TRUE(write_file_bytes(people_data(dir()), clean));
    mark_data(kPlain);
    int to_parent[2];
    ASSERT_EQ(0, pipe(to_parent));
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = open(people_data(dir()).c_str(), O_RDWR | O_CLOEXEC);
      const bool held = fd >= 0 && lock_byte(fd, kRepairByte) &&
                        (!c.writer_byte_taken || lock_byte(fd, kWriterByte));
      if (write(to_parent[1], held ? "h" : "x", 1) != 1 || !held) _exit(2);
      usleep(300000);  // the parent is waiting by now
      const uint8_t count[4] = {uint8_t(kRows), 0, 0, 0};
      const uint8_t clean_mark = 0;
      if (pwrite(fd, count, 4, kOffCount) != 4 || pwrite(fd, &clean_mark, 1, kOffDataMark) != 1) {
        _exit(3);
      }
      _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(1, read(to_parent[0], &byte, 1));
    ASSERT_EQ('h', byte);
    int32_t data = 0;
    EXPECT_EQ(0, open_data(c.access, &data));
    if (data != 0) {
      EXPECT_EQ(kRows, record_count(data));
      EXPECT_EQ(0, close_handle(CLOSE_DATA_XB, data));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(to_parent[0]);
    close(to_parent[1]);
  }
}

}  // namespace
}  // namespace tarvex::test
