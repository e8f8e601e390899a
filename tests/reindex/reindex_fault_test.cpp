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
      // A rebuild that failed while it overwrote the tree leaves the index
      // reported, never used; one that failed before leaves it as it was.
      const int32_t opened = reopen_index_status();
      if (opened == TX_INDEX_NOT_CLOSED_CLEANLY) {
        EXPECT_NE(0, result);
      } else {
        EXPECT_EQ(0, opened);
        EXPECT_EQ("", check());
        if (result != 0) {
          EXPECT_EQ(reference_tree_, tree());
        }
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

// The smallest buffer: runs read back in several loads, batches of leaves,
// and upper levels. At fill 100, 3000 records make two runs and two levels
// above the leaves; at fill 7 (two entries a node), 1000 records make nine
// levels, the lower ones with more parents than wait together for one write.
struct FillCase {
  const char* name;
  intptr_t fill;
  uint32_t records;
};

const FillCase kFillCases[] = {{"fill 100", 100, 3000}, {"fill 7", 7, 1000}};

void PrintTo(const FillCase& c, std::ostream* out) { *out << c.name; }

class AnyFaultTest : public FaultTest, public ::testing::WithParamInterface<FillCase> {};

TEST_P(AnyFaultTest, AnySingleFaultLeavesASoundIndex) {
  create_data(8);
  for (uint32_t i = 0; i < GetParam().records; ++i) add(key8((i * 7919) % 10007));
  create_index();
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_REINDEX_BUFFER, 1000));
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_REINDEX_FILL, GetParam().fill));
  const std::string reference = rebuild_reference();
  ASSERT_EQ("", check());
  expect_same_keys(reference_tree_, built_keys(), false);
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

INSTANTIATE_TEST_SUITE_P(Fills, AnyFaultTest, ::testing::ValuesIn(kFillCases),
                         [](const auto& info) { return std::to_string(info.index); });

// The merge's own block (the winner tree and the read-ahead area) changes
// how fast the leaves come, never what they hold: with its allocation
// refused the merge chooses by the scan and reads every load itself, and
// the file is the same byte for byte. A fault at any read of the work file,
// through the read-ahead area or not, leaves a sound index.
struct MergeCase {
  const char* name;
  uint32_t records;
  uint32_t (*key)(uint32_t i);
  uint32_t flags;
  bool read_faults;  // also a fault at every read, one rebuild each
};

const MergeCase kMergeCases[] = {
    // Nine runs, many equal keys: the tree must number them as the scan.
    {"equal keys, nine runs", 20000, [](uint32_t i) { return (i * 7919) % 50; },
     1 | TX_KEY_DUPLICATES, false},
    // Keys in order: the runs are drained one after another, each through
    // the read-ahead area after its second load.
    {"keys in order, nine runs", 20000, [](uint32_t i) { return i; }, 1, true},
    // Two runs: the read-ahead area without the tree.
    {"keys in order, two runs", 4000, [](uint32_t i) { return i; }, 1, true},
};

void PrintTo(const MergeCase& c, std::ostream* out) { *out << c.name; }

class MergeBlockTest : public FaultTest, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(MergeBlockTest, WithoutItTheFileIsTheSameAndReadFaultsLeaveASoundIndex) {
  const MergeCase& c = GetParam();
  create_data(8);
  for (uint32_t i = 0; i < c.records; ++i) add(key8(c.key(i)));
  create_index({"KEY", c.flags, 512});
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_REINDEX_BUFFER, 1000));
  const std::string reference = rebuild_reference();
  ASSERT_EQ("", check());
  expect_same_keys(reference_tree_, built_keys(), (c.flags & TX_KEY_DUPLICATES) != 0);
  EXPECT_EQ(1, run_fault_loop(Service::kAllocate, reference));
  if (c.read_faults) {
    EXPECT_EQ(0, run_fault_loop(Service::kRead, reference));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MergeBlockTest, ::testing::ValuesIn(kMergeCases),
                         [](const auto& info) { return std::to_string(info.index); });

}  // namespace
}  // namespace tarvex::test
