// A fault at any single service call of a rebuild: afterwards the index
// opens, the checker passes (an empty index is acceptable), no work file is
// left, and a rebuild without the fault gives the same file as one that never
// failed. A rebuild that succeeds in spite of the fault (a retried removal of
// the work file, the merge falling back to the linear scan) gives that file
// at once.
#include <cstdio>

#include "reindex_fixture.h"
#include "support/fault_vectors.h"

namespace tarvex::test {
namespace {

constexpr int32_t kFault = 5;  // EIO

const char* name_of(Service service) {
  switch (service) {
    case Service::kOpen:
      return "open";
    case Service::kCreate:
      return "create";
    case Service::kClose:
      return "close";
    case Service::kRead:
      return "read";
    case Service::kWrite:
      return "write";
    case Service::kSeek:
      return "seek";
    case Service::kCommit:
      return "commit";
    case Service::kDelete:
      return "delete";
    case Service::kAllocate:
      return "allocate";
    default:
      return "other";
  }
}

class FaultTest : public ReindexTest {
 protected:
  // Runs the rebuild with a fault at call n of `service`, for n = 1, 2, ...
  // until the rebuild no longer reaches call n. Returns how many rebuilds
  // succeeded although their fault fired.
  int run_fault_loop(Service service, const std::string& reference) {
    int survived = 0;
    FaultVectors faults;
    for (uint32_t n = 1;; ++n) {
      SCOPED_TRACE(std::string(name_of(service)) + " call " + std::to_string(n));
      faults.reset();
      faults.fail_at(service, n, kFault);
      std::vector<int32_t> statuses;
      const int32_t result = reindex({}, &statuses);
      const bool fired = faults.fired();
      faults.reset();
      if (result == 0) {
        EXPECT_EQ(reference, index_bytes());
        if (fired) ++survived;
      } else {
        EXPECT_EQ(1, result);
        // The allocation service reports any failure of a replacement as 8.
        EXPECT_EQ(service == Service::kAllocate ? TX_NO_MEMORY : kFault, statuses[0]);
      }
      EXPECT_TRUE(work_files().empty());
      close_index();
      reopen_index();
      EXPECT_EQ("", check());
      const std::vector<TreeEntry> entries = tree();
      if (result != 0) {
        EXPECT_TRUE(entries.empty() || entries == reference_tree_);
      }
      EXPECT_EQ(0, reindex());
      EXPECT_EQ(reference, index_bytes());
      if (!fired || HasFailure()) break;
    }
    return survived;
  }

  std::string rebuild_reference() {
    EXPECT_EQ(0, reindex());
    reference_tree_ = tree();
    return index_bytes();
  }

  std::vector<TreeEntry> reference_tree_;
};

// 3000 records, the smallest buffer: two runs read back in several loads,
// two batches of leaves, two upper levels.
TEST_F(FaultTest, AnySingleFaultLeavesASoundIndex) {
  create_data(8);
  for (uint32_t i = 0; i < 3000; ++i) add(key8((i * 7919) % 10007));
  create_index();
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_REINDEX_BUFFER, 1000));
  const std::string reference = rebuild_reference();
  ASSERT_EQ("", check());
  for (Service service :
       {Service::kRead, Service::kWrite, Service::kSeek, Service::kCreate, Service::kOpen,
        Service::kAllocate, Service::kCommit, Service::kClose, Service::kDelete}) {
    const int survived = run_fault_loop(service, reference);
    // Only a failed close or delete of the work file is retried; the rest
    // fail the rebuild.
    if (service == Service::kClose || service == Service::kDelete) {
      EXPECT_GE(survived, 1) << name_of(service);
    } else if (service != Service::kAllocate) {
      EXPECT_EQ(0, survived) << name_of(service);
    }
    if (HasFailure()) return;
  }
}

// Nine runs with many equal keys (duplicates flag): the merge uses the winner
// tree, and when its memory cannot be had, the linear scan. Both must number
// the equal keys alike, so the file is the same byte for byte.
TEST_F(FaultTest, MergeWithoutItsTreeGivesTheSameFile) {
  create_data(8);
  for (uint32_t i = 0; i < 20000; ++i) add(key8((i * 7919) % 50));
  create_index({"KEY", 1 | TX_KEY_DUPLICATES, 512});
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_REINDEX_BUFFER, 1000));
  const std::string reference = rebuild_reference();
  ASSERT_EQ("", check());
  EXPECT_EQ(1, run_fault_loop(Service::kAllocate, reference));
}

}  // namespace
}  // namespace tarvex::test
