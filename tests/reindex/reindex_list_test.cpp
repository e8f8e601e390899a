// Lists of packs, the statuses of a rebuild that cannot run, what it leaves
// when it fails before touching the tree, and the work file.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "platform/builtins.h"
#include "reindex_fixture.h"

namespace tarvex::test {
namespace {

class ListTest : public ReindexTest {
 protected:
  void make(uint32_t records = 40) {
    create_data(8);
    for (uint32_t i = 0; i < records; ++i) add(key8((i * 37) % 1009));
    create_index();
  }
  // The file as a later close leaves it: the header image is flushed first.
  std::string flushed_bytes() {
    EXPECT_EQ(0, handle_call(FLUSH_INDEX_HEADER_XB, index_handle_));
    return index_bytes();
  }
  static int32_t handle_call(int32_t func, int32_t handle) {
    auto pack = make_pack<HandlePack>(func);
    pack.handle = handle;
    return call(pack);
  }
};

TEST_F(ListTest, SecondPackWithBadHandle) {
  make();
  std::vector<int32_t> statuses;
  EXPECT_EQ(2, reindex({index_handle_, 12345}, &statuses));
  EXPECT_EQ((std::vector<int32_t>{0, TX_BAD_HANDLE}), statuses);
  EXPECT_EQ(40u, header(ix3::kOffKeyCount));
  expect_same_keys(tree(), built_keys(), false);
}

TEST_F(ListTest, PackAfterTwoHundredFiftySixFails) {
  make(3);
  std::vector<int32_t> handles(257, index_handle_);
  std::vector<int32_t> statuses;
  EXPECT_EQ(257, reindex(handles, &statuses));
  EXPECT_EQ(TX_TOO_MANY_PACKS, statuses[256]);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(0, statuses[i]);
  EXPECT_TRUE(work_files().empty());
}

TEST_F(ListTest, AllOnesAddressEndsTheList) {
  make();
  auto pack = make_pack<AccessPack>(REINDEX_XB);
  pack.handle = index_handle_;
  pack.next = static_cast<AccessPack*>(TX_LIST_END_ROLLBACK);
  EXPECT_EQ(0, CallGate(&pack));
  EXPECT_EQ(0, pack.status);
}

// Settings and routines that make the rebuild impossible: it fails before
// anything is read, and the index, header image included, is as it was.
TEST_F(ListTest, RefusalsLeaveTheIndexAsItWas) {
  make();
  ASSERT_EQ(0, reindex());
  const std::string before = index_bytes();
  TxKeyCompileFn failing = [](void*, void*, uint32_t*) -> int32_t { return TX_UNKNOWN_NAME; };
  TxKeyCompileFn too_long = [](void*, void*, uint32_t* length) -> int32_t {
    *length = 65;
    return 0;
  };
  const struct {
    int item;
    intptr_t value;
    int32_t status;
  } cases[] = {
      {TX_SYSVAR_KEY_COMPILE, 0, TX_NO_KEY_COMPILER},
      {TX_SYSVAR_KEY_COMPILE, reinterpret_cast<intptr_t>(failing), TX_UNKNOWN_NAME},
      {TX_SYSVAR_KEY_COMPILE, reinterpret_cast<intptr_t>(too_long), TX_BAD_KEY_LENGTH},
      {TX_SYSVAR_KEY_BUILD, 0, TX_NO_KEY_BUILDER},
      {1, 0, TX_BAD_SORT_FUNCTION},                    // no compare routine for sort id 1
      {TX_SYSVAR_REINDEX_FILL, 5, TX_REINDEX_LAYOUT},  // 31 * 5 div 100: one key per leaf
      {TX_SYSVAR_REINDEX_FILL, -1, TX_REINDEX_LAYOUT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("system variable " + std::to_string(c.item));
    intptr_t old = 0;
    ASSERT_EQ(0, set_sysvar(c.item, c.value, &old));
    std::vector<int32_t> statuses;
    EXPECT_EQ(1, reindex({}, &statuses));
    EXPECT_EQ(c.status, statuses[0]);
    ASSERT_EQ(0, set_sysvar(c.item, old));
    const auto* image = reinterpret_cast<const char*>(icb()->header);
    EXPECT_EQ(before.substr(0, ix3::kFlushSize), std::string(image, ix3::kFlushSize));
    EXPECT_EQ(before, flushed_bytes());
    EXPECT_TRUE(work_files().empty());
  }
}

TEST_F(ListTest, IndexWithoutDataFileOrWithTheWrongHandle) {
  make();
  const std::string keyonly = path("k.ix3");
  auto create = make_pack<CreateIndexPack>(CREATE_INDEX_XB);
  create.name = keyonly.c_str();
  create.expression = "";
  create.data_handle = -1;
  create.key_flags = 1 | 8 << TX_KEY_LENGTH_SHIFT;
  create.node_size = 512;
  ASSERT_EQ(0, call(create));
  auto open = make_pack<OpenIndexPack>(OPEN_INDEX_XB);
  open.name = keyonly.c_str();
  open.mode = TX_MODE_READ_WRITE;
  open.data_handle = -1;
  ASSERT_EQ(0, call(open));
  std::vector<int32_t> statuses;
  EXPECT_EQ(1, reindex({open.handle}, &statuses));
  EXPECT_EQ(TX_NO_DATA_FILE, statuses[0]);
  EXPECT_EQ(1, reindex({data_handle_}, &statuses));
  EXPECT_EQ(TX_WRONG_KIND, statuses[0]);
}

TEST_F(ListTest, RecordLongerThanHalfTheSortArea) {
  // 32000 bytes of sort area at the smallest buffer: a 16001-byte record is
  // longer than half of it.
  create_data(8, 15992);
  add("LONG");
  create_index();
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_REINDEX_BUFFER, 1000));
  std::vector<int32_t> statuses;
  EXPECT_EQ(1, reindex({}, &statuses));
  EXPECT_EQ(TX_REINDEX_BUFFER_SMALL, statuses[0]);
  // Twice the buffer holds it.
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_REINDEX_BUFFER, 98304));
  EXPECT_EQ(0, reindex());
  EXPECT_EQ(1u, header(ix3::kOffKeyCount));
}

TEST_F(ListTest, SortIdZeroRefusedOnlyWithRecords) {
  create_data(8);
  create_index({"KEY", 0, 512});
  EXPECT_EQ(0, reindex());  // an empty data file: the sort id is not looked at
  add("A");
  const std::string before = index_bytes();
  std::vector<int32_t> statuses;
  EXPECT_EQ(1, reindex({}, &statuses));
  EXPECT_EQ(TX_BAD_SORT_FUNCTION, statuses[0]);
  EXPECT_EQ(before, flushed_bytes());
}

// The lock manager's flags survive the rebuild: a shared lock stays shared
// (clearing the mode bit would let the unlock take it for an exclusive lock
// and write the header).
TEST_F(ListTest, LockFlagsAreKept) {
  make();
  for (uint32_t mode : {0u, TX_LOCK_PACK_SHARED}) {
    auto lock = make_pack<LockPack>(LOCK_INDEX_XB);
    lock.handle = index_handle_;
    lock.index_mode = mode;
    ASSERT_EQ(0, call(lock));
    ASSERT_EQ(0, reindex());
    auto stat = make_pack<StatIndexPack>(STAT_INDEX_XB);
    stat.handle = index_handle_;
    ASSERT_EQ(0, call(stat));
    const uint32_t lock_bits = kStateLocked | (mode != 0 ? kStateLockShared : 0);
    EXPECT_EQ(lock_bits, stat.state_flags) << mode;
    auto unlock = make_pack<LockPack>(UNLOCK_INDEX_XB);
    unlock.handle = index_handle_;
    EXPECT_EQ(0, call(unlock));
  }
  EXPECT_EQ("", check());
}

// A rebuild over a tree grown key by key: compact, the free list dropped,
// the file cut after the new root.
TEST_F(ListTest, RebuildOverAGrownTreeDropsTheFreeList) {
  make(0);
  for (uint32_t i = 0; i < 300; ++i) add(key8(i));
  for (uint32_t i = 0; i < 300; ++i) {
    std::string key = key8(i);
    auto store = make_pack<AccessPack>(STORE_KEY_XB);
    store.handle = index_handle_;
    store.record = int32_t(i + 1);
    store.key_buffer = key.data();
    ASSERT_EQ(0, call(store));
  }
  for (uint32_t i = 0; i < 300; i += 3) {
    std::string key = key8(i);
    auto remove = make_pack<AccessPack>(DELETE_KEY_XB);
    remove.handle = index_handle_;
    remove.key_buffer = key.data();
    ASSERT_EQ(0, call(remove)) << i << " check: " << check();
  }
  ASSERT_EQ(0, reindex());
  EXPECT_EQ(0u, header(ix3::kOffFreeHead));
  EXPECT_EQ(300u, header(ix3::kOffKeyCount));
  const uint32_t root = header(ix3::kOffRoot);
  EXPECT_EQ(root + 1, header(ix3::kOffNextNode));
  EXPECT_EQ(1024u + root * 512u, index_bytes().size());
  EXPECT_EQ("", check());
  expect_same_keys(tree(), built_keys(), false);
}

// The work file while the rebuild runs: in the work directory (here named
// without a trailing '/'), private to the user; where it gets a name at all
// (a file system without unnamed files), eight hexadecimal digits.
std::string watched_dir;
std::vector<std::string> names_seen;
std::vector<unsigned> modes_seen;
// The rebuild's work file has no name while it is open, so it is found
// through this process's descriptors: a link into the watched directory,
// with the name it had, if any, and its mode.
void look_at_work_dir(ProgressRecord*) {
  const std::string directory = std::filesystem::weakly_canonical(watched_dir).string() + "/";
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (error || target.compare(0, directory.size(), directory) != 0) continue;
    const std::string deleted = " (deleted)";
    if (target.size() > deleted.size() &&
        target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0) {
      target.resize(target.size() - deleted.size());
    }
    names_seen.push_back(target.substr(directory.size()));
    struct stat info {};
    ::fstat(std::stoi(entry.path().filename().string()), &info);
    modes_seen.push_back(info.st_mode & 0777);
  }
}

TEST_F(ListTest, WorkFileInTheWorkDirectoryWhileItRuns) {
  make(400);
  watched_dir = path("elsewhere");
  std::filesystem::create_directory(watched_dir);
  ASSERT_EQ(0,
            set_sysvar(TX_SYSVAR_WORK_DIRECTORY, reinterpret_cast<intptr_t>(watched_dir.c_str())));
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_PROGRESS, reinterpret_cast<intptr_t>(&look_at_work_dir)));
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named, then unlinked" : "never named");
    builtin::refuse_unnamed_files(named);
    names_seen.clear();
    modes_seen.clear();
    EXPECT_EQ(0, reindex());
    builtin::refuse_unnamed_files(false);
    ASSERT_FALSE(names_seen.empty());
    for (size_t i = 0; i < names_seen.size(); ++i) {
      if (named) {
        EXPECT_EQ(8u, names_seen[i].size());
        EXPECT_EQ(std::string::npos, names_seen[i].find_first_not_of("0123456789ABCDEF"));
      }
      EXPECT_EQ(0600u, modes_seen[i]);
    }
    EXPECT_TRUE(std::filesystem::is_empty(watched_dir));
  }
}

TEST_F(ListTest, WorkDirectoryFromTmpWhenNoneIsSet) {
  make(400);
  const std::string tmp = path("tmp") + "/";
  std::filesystem::create_directory(tmp);
  ScopedEnv tmp_env("TMP", tmp.c_str());
  watched_dir = tmp;
  names_seen.clear();
  modes_seen.clear();
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_WORK_DIRECTORY, 0));
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_PROGRESS, reinterpret_cast<intptr_t>(&look_at_work_dir)));
  EXPECT_EQ(0, reindex());
  EXPECT_EQ(1u, std::set<std::string>(names_seen.begin(), names_seen.end()).size());
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

}  // namespace
}  // namespace tarvex::test
