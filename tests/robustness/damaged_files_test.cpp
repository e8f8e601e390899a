// Damaged and foreign files received from elsewhere, one case each: the call
// that used to crash, hang, walk in circles or write over live data returns
// the status given here, and what it refuses leaves the files as they were.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "people_table.h"
#include "support/engine_test.h"

namespace tarvex::test {
namespace {

constexpr uint32_t kPeople = 60;  // id.ix3: a root over three leaves

// The cases below reach into the fixture from lambdas: everything public.
class DamagedFilesTest : public EngineTest {
 public:
  // Builds a table with a memo file, stores kPeople rows and three memos, and closes everything so
  // each case can patch the files on disk before reopening them.
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(0, create_people(dir(), true));
    ASSERT_EQ(0, open_people(dir(), &handles_));
    for (uint32_t n = 1; n <= kPeople; ++n) ASSERT_EQ(0, insert_person(handles_, n));
    // The 900-byte memo spans more than one block, so block memos_[0] + 1 lies inside it; the
    // free-chain case relies on this.
    ASSERT_EQ(0, add_memo(std::string(900, 'a'), &memos_[0]));
    ASSERT_EQ(0, add_memo(std::string(100, 'b'), &memos_[1]));
    ASSERT_EQ(0, add_memo(std::string(100, 'c'), &memos_[2]));
    ASSERT_EQ(0, close_people(handles_));
    // Zeroing handles_ keeps TearDown from closing handles that are already closed.
    handles_ = {};
  }
  void TearDown() override {
    // Only a case that stopped between its open and its close leaves handles_.data set.
    if (handles_.data != 0) (void)close_people(handles_);
    EngineTest::TearDown();
  }

  // The number is taken from the pack even when the call fails, so callers must check the status
  // before using it.
  int32_t add_memo(const std::string& text, uint32_t* number) {
    auto pack = make_pack<MemoPack>(ADD_MEMO_XB);
    pack.handle = handles_.data;
    pack.buffer = const_cast<char*>(text.data());
    pack.count = uint32_t(text.size());
    const int32_t status = call(pack);
    *number = pack.memo;
    return status;
  }
  // The 1000-byte buffer holds the largest memo stored here (900); on return count is the length
  // read. "unreadable" makes a failed read show up as a text mismatch.
  std::string memo(uint32_t number) {
    std::string text(1000, '\0');
    auto pack = make_pack<MemoPack>(GET_MEMO_XB);
    pack.handle = handles_.data;
    pack.memo = number;
    pack.buffer = text.data();
    pack.count = uint32_t(text.size());
    if (call(pack) != 0) return "unreadable";
    text.resize(pack.count);
    return text;
  }
  // Walks the id index from its last key backwards until a call fails. A repeated key returns -1
  // at once; the 10 * kPeople bound ends a walk that never repeats, and then the status is 0.
  int32_t key_walk_back(uint32_t* steps) {
    uint8_t key[64] = {};
    auto pack = make_pack<AccessPack>(LAST_KEY_XB);
    pack.handle = handles_.id;
    pack.key_buffer = key;
    std::set<std::string> seen;
    int32_t status = call(pack);
    for (*steps = 0; status == 0 && *steps < 10 * kPeople; ++*steps) {
      // Only the first 8 bytes of each key are compared.
      if (!seen.insert(std::string(reinterpret_cast<char*>(key), 8)).second) return -1;
      pack.func = PREV_KEY_XB;
      status = call(pack);
    }
    return status;
  }

  std::string folder() const { return dir(); }
  std::string data() const { return people_data(dir()); }
  std::string id() const { return people_id_index(dir()); }
  std::string memo_file() const { return dir() + "/people.dbt"; }

  PeopleHandles handles_;
  uint32_t memos_[3] = {};
};

// One damage case: damage patches the closed files, operation runs on the reopened table, status
// is what operation must return, and unchanged (may be null) names a file that must keep its
// bytes.
struct DamageCase {
  const char* what;
  std::function<void(DamagedFilesTest&)> damage;
  // The operation on the reopened files; its status is compared.
  std::function<int32_t(DamagedFilesTest&)> operation;
  int32_t status;
  std::function<std::string(const DamagedFilesTest&)> unchanged;  // file that must keep its bytes
};

// Each case starts from the bytes saved after SetUp, so one case's damage never carries into the
// next, and ends with the files closed and handles_ zeroed.
TEST_F(DamagedFilesTest, EachCaseGivesItsStatusAndKeepsTheData) {
  const std::vector<DamageCase> cases = {
      {"index: next node below the nodes in use",
       [](DamagedFilesTest& t) { patch_file_bytes(t.id(), 0x14, le32(2)); },
       [](DamagedFilesTest& t) { return insert_person(t.handles_, kPeople + 1); },
       TX_NOT_INDEX_FILE, [](const DamagedFilesTest& t) { return t.id(); }},
      {"index: free-list head at the root",
       [](DamagedFilesTest& t) {
         const std::string header = read_file_bytes(t.id()).substr(0, 32);
         // Sets the free-list head at header offset 0x10 to the root node number read from offset
         // 8, so the next node handed out would be the root.
         patch_file_bytes(t.id(), 0x10, le32(le32_at(header, 8)));
       },
       [](DamagedFilesTest& t) {
         // Stores go on until one needs a new node: that one is refused.
         int32_t status = 0;
         // Up to 199 more rows, stopping at the first refusal; a refused insert that changed the
         // id file returns -1, which fails the case.
         for (uint32_t n = kPeople + 1; status == 0 && n < kPeople + 200; ++n) {
           const std::string before = read_file_bytes(t.id());
           status = insert_person(t.handles_, n);
           if (status != 0 && before != read_file_bytes(t.id())) return -1;
         }
         return status;
       },
       TX_NOT_INDEX_FILE, nullptr},
      {"index: a child link that loops back to the root",
       [](DamagedFilesTest& t) {
         const std::string bytes = read_file_bytes(t.id());
         const uint32_t root = le32_at(bytes, 8);
         // Nodes are numbered from 1 and are 512 bytes each, after a 1024-byte header: root 4 sits
         // at 1024 + 3 * 512 = 2560.
         const size_t root_at = 1024 + (root - 1) * 512;
         // The byte at the node's start is its entry count; with 16-byte entries after it, the
         // link read here follows the last entry.
         const uint32_t leaf = le32_at(bytes, root_at + 1 + 16 * uint8_t(bytes[root_at]));
         // The link in slot 2 of that leaf is pointed back at the root.
         patch_file_bytes(t.id(), long(1024 + (leaf - 1) * 512 + 1 + 16 * 2), le32(root));
       },
       [](DamagedFilesTest& t) {
         uint32_t steps = 0;
         return t.key_walk_back(&steps);
       },
       TX_NOT_INDEX_FILE, nullptr},
      {"memo file: a free run whose length reaches over live memos",
       [](DamagedFilesTest& t) {
         // Memo 2 freed, then its run made to claim memo 3's block too.
         ASSERT_EQ(0, open_people(t.folder(), &t.handles_));
         // The table is opened only long enough to free memo 2 through the service, so the freed
         // run is one the engine wrote itself.
         auto pack = make_pack<MemoPack>(DELETE_MEMO_XB);
         pack.handle = t.handles_.data;
         pack.memo = t.memos_[1];
         ASSERT_EQ(0, call(pack));
         ASSERT_EQ(0, close_people(t.handles_));
         t.handles_ = {};
         // The freed run's length field, 4 bytes into its block, is patched to two blocks so it
         // also covers memo 3's block.
         patch_file_bytes(t.memo_file(), long(t.memos_[1]) * 512 + 4, le32(2 * 512));
       },
       [](DamagedFilesTest& t) {
         uint32_t number = 0;
         // 700 bytes need more than one 512-byte block, so the add has to take the damaged run.
         return t.add_memo(std::string(700, 'x'), &number);
       },
       TX_MEMO_CHAIN_IN_USE, [](const DamagedFilesTest& t) { return t.memo_file(); }},
      {"memo file: the free chain points into the middle of a memo",
       [](DamagedFilesTest& t) { patch_file_bytes(t.memo_file(), 0, le32(t.memos_[0] + 1)); },
       [](DamagedFilesTest& t) {
         uint32_t number = 0;
         // Even a short memo would be placed at the free-chain head, which now points inside memo
         // 1.
         return t.add_memo("note", &number);
       },
       TX_MEMO_CHAIN_IN_USE, [](const DamagedFilesTest& t) { return t.memo_file(); }},
      {"data file: a record count larger than the file",
       [](DamagedFilesTest& t) { patch_file_bytes(t.data(), 4, le32(100000)); },
       [](DamagedFilesTest& t) { return insert_person(t.handles_, kPeople + 1); },
       TX_RECORDS_PAST_END, [](const DamagedFilesTest& t) { return t.data(); }},
      {"data file: a record length larger than the file",
       [](DamagedFilesTest& t) { patch_file_bytes(t.data(), 10, std::string("\xF0\x7F", 2)); },
       [](DamagedFilesTest& t) { return insert_person(t.handles_, kPeople + 1); },
       TX_RECORDS_PAST_END, [](const DamagedFilesTest& t) { return t.data(); }},
  };
  // The name index is saved and restored with the others, so every case reopens a consistent set.
  const std::vector<std::string> files = {data(), id(), people_name_index(dir()), memo_file()};
  std::vector<std::string> pristine;
  for (const std::string& file : files) pristine.push_back(read_file_bytes(file));
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (size_t i = 0; i < files.size(); ++i) {
      ASSERT_TRUE(write_file_bytes(files[i], pristine[i]));
    }
    c.damage(*this);
    // Read after the damage and before the open, so neither the open nor the operation may rewrite
    // the damaged bytes.
    const std::string before = c.unchanged ? read_file_bytes(c.unchanged(*this)) : std::string();
    ASSERT_EQ(0, open_people(dir(), &handles_));
    EXPECT_EQ(c.status, c.operation(*this));
    if (c.unchanged) {
      EXPECT_TRUE(before == read_file_bytes(c.unchanged(*this)));
    }
    // Every live memo still reads back.
    EXPECT_EQ(std::string(900, 'a'), memo(memos_[0]));
    // memos_[1] is not checked: the memo-run case deletes it.
    EXPECT_EQ(std::string(100, 'c'), memo(memos_[2]));
    EXPECT_EQ(0, close_people(handles_));
    handles_ = {};
  }
}

// Anything but a regular file fails at once: a FIFO would have held the open
// for ever.
TEST_F(DamagedFilesTest, FifosFailTheOpenAtOnce) {
  for (const char* name : {"pipe.dbf", "pipe.ix3"})
    ASSERT_EQ(0, ::mkfifo(path(name).c_str(), 0600));
  ASSERT_EQ(0, std::remove(memo_file().c_str()));
  // Putting a FIFO in place of the memo file lets the table's own open reach it.
  ASSERT_EQ(0, ::mkfifo(memo_file().c_str(), 0600));
  const std::string table = data();
  // The opens run on another thread so that an open blocked on a FIFO cannot stall the test thread
  // itself.
  auto opened = std::async(std::launch::async, [&] {
    std::vector<int32_t> statuses;
    const std::string pipe_data = path("pipe.dbf"), pipe_index = path("pipe.ix3");
    auto data = make_pack<OpenDataPack>(OPEN_DATA_XB);
    data.file_name = pipe_data.c_str();
    data.mode = TX_MODE_READ_WRITE;
    statuses.push_back(call(data));
    auto index = make_pack<OpenIndexPack>(OPEN_INDEX_XB);
    index.name = pipe_index.c_str();
    index.mode = TX_MODE_READ_WRITE;
    index.data_handle = -1;
    statuses.push_back(call(index));
    // The table opens; its memo file (a FIFO) does not.
    data.file_name = table.c_str();
    statuses.push_back(call(data));
    // A nonzero handle means the data file stayed open although its memo file failed, so it is
    // closed here.
    if (data.handle != 0) {
      auto close = make_pack<HandlePack>(CLOSE_DATA_XB);
      close.handle = data.handle;
      (void)call(close);
    }
    return statuses;
  });
  if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "an open waited on a FIFO";
    // Give every waiting open a writer, so that the test can end.
    for (int round = 0; round < 5; ++round) {
      for (const std::string& fifo : {path("pipe.dbf"), path("pipe.ix3"), memo_file()}) {
        // Opening the write end releases a reader blocked in open; with O_NONBLOCK and no reader
        // the open fails, hence the check. Rounds repeat because the three opens can block one
        // after another.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
      }
      if (opened.wait_for(std::chrono::seconds(1)) == std::future_status::ready) break;
    }
  }
  // get() waits for the thread, which the writer opens above have released if it was blocked.
  EXPECT_EQ((std::vector<int32_t>{EINVAL, EINVAL, TX_MEMO_NOT_OPENED}), opened.get());
}

}  // namespace
}  // namespace tarvex::test
