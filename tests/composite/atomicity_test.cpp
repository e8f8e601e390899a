// All or nothing under faults: INSERT_XB and UPDATE_XB over two data files and
// three indexes (one with duplicates, one over two SUBSTR parts), with the
// n-th call of a file service failing, for every n the successful call
// reaches.
#include <string>

#include "composite/composite_fixture.h"
#include "support/fault_vectors.h"

namespace tarvex::test {
namespace {

constexpr int32_t kInjected = 5;  // EIO

struct ServiceCase {
  const char* name;
  Service service;
  bool header_each_pack;  // system variable 37: headers written (and committed) per pack
};

const ServiceCase kServices[] = {{"write", Service::kWrite, false},
                                 {"read", Service::kRead, false},
                                 {"seek", Service::kSeek, false},
                                 {"commit", Service::kCommit, true},
                                 {"write37", Service::kWrite, true}};

// Enough rows for two-level trees, so that searches read nodes; the trees are
// rebuilt with full nodes and the new keys sort first, so every store splits.
constexpr int kRows = 40;

class AtomicityTest : public CompositeTest {
 protected:
  // Runs `operation` against fresh tables for n = 1, 2, ... with the n-th call
  // of `service` failing (once, or from then on when `persistent`), and hands
  // each outcome to `check`. `prepare` runs before the faults are armed.
  // Returns how many faults fired.
  template <typename Prepare, typename Operation, typename Check>
  int for_each_fault(const std::string& tag, const ServiceCase& service, bool persistent,
                     Prepare prepare, Operation operation, Check check) {
    int fired = 0;
    const std::string base = tag + service.name + (persistent ? "p" : "t");
    open_tables(base);
    load(kRows);
    reindex_all();
    close_tables();
    for (uint32_t n = 1;; ++n) {
      open_copy(base, base + std::to_string(n));
      EXPECT_EQ(0, set_sysvar(TX_SYSVAR_HEADER_EACH_PACK, service.header_each_pack ? 1 : 0));
      prepare();
      Snapshot before = snapshot();
      uint32_t size_before = emp_file_size();
      forget_cached_nodes();
      FaultVectors faults;
      faults.fail_at(service.service, n, kInjected, persistent);
      int32_t result = operation();
      bool hit = faults.fired();
      faults.disarm_all();
      if (!hit) {
        EXPECT_EQ(0, result) << service.name << " n=" << n;
        close_tables();
        return fired;
      }
      ++fired;
      SCOPED_TRACE(std::string(service.name) + (persistent ? " from call " : " at call ") +
                   std::to_string(n));
      if (result == 0 && service.header_each_pack && service.service == Service::kWrite) {
        // The fault hit the write that clears an index's "not closed
        // cleanly" mark after the call had completed: the call stands, and
        // the mark goes with the next header flush.
        EXPECT_EQ("", check_indexes());
        close_tables();
        continue;
      }
      check(result, before, size_before);
      close_tables();
      if (::testing::Test::HasFailure()) return fired;
    }
  }

  // The snapshot walked every index; re-reading the headers makes the
  // operation read its nodes from the files again, where the faults are.
  void forget_cached_nodes() {
    for (int32_t h : {emp_ssn_, emp_name_, dept_no_}) {
      auto pack = make_pack<HandlePack>(READ_INDEX_HEADER_XB);
      pack.handle = h;
      ASSERT_EQ(0, CallGate(&pack));
    }
  }

  Row row_;
  AccessPack update_[3];
  uint8_t update_keys_[3][64] = {};
  std::string emp_image_, dept_image_;

  void prepare_insert() {
    make_insert_row(&row_, emp_record("000000004", "Aardvark", "Person", "D01"),
                    dept_record("A88", "New department"));
  }
  int32_t insert_row() { return CallGate(&row_.packs[0]); }

  // Employee 2 gets a new SSN and LNAME (both its keys move), department 3 a
  // new DEPTNO.
  void prepare_update() {
    Snapshot now = snapshot();
    emp_image_ = now.emp_records.at(1);
    emp_image_.replace(1, 9, "000000111");
    emp_image_.replace(10, 6, "Abacus");
    dept_image_ = now.dept_records.at(2);
    dept_image_.replace(1, 3, "A42");
    const int32_t handles[3] = {emp_ssn_, emp_name_, dept_no_};
    for (int i = 0; i < 3; ++i) {
      update_[i] = make_pack<AccessPack>(UPDATE_XB);
      update_[i].handle = handles[i];
      update_[i].record = i < 2 ? 2 : 3;
      update_[i].record_buffer = i < 2 ? emp_image_.data() : dept_image_.data();
      update_[i].key_buffer = update_keys_[i];
      update_[i].next = i < 2 ? &update_[i + 1] : nullptr;
    }
  }
  int32_t update_rows() { return CallGate(&update_[0]); }

  AccessPack* failing_pack(AccessPack* packs, int32_t result) {
    return &packs[(result < 0 ? -result : result) - 1];
  }
};

TEST_F(AtomicityTest, InsertLeavesTheFilesAsTheyWereAfterAnySingleFault) {
  for (const ServiceCase& service : kServices) {
    int fired = for_each_fault(
        "i", service, false, [&] { prepare_insert(); }, [&] { return insert_row(); },
        [&](int32_t result, const Snapshot& before, uint32_t size) {
          ASSERT_NE(0, result);
          EXPECT_EQ(kInjected, failing_pack(row_.packs, result)->status);
          EXPECT_EQ(before, snapshot());
          EXPECT_EQ(size, emp_file_size());
          EXPECT_EQ("", check_indexes());
        });
    EXPECT_GT(fired, 0) << service.name;
  }
}

TEST_F(AtomicityTest, UpdateLeavesTheFilesAsTheyWereAfterAnySingleFault) {
  for (const ServiceCase& service : kServices) {
    int fired = for_each_fault(
        "u", service, false, [&] { prepare_update(); }, [&] { return update_rows(); },
        [&](int32_t result, const Snapshot& before, uint32_t) {
          ASSERT_NE(0, result);
          EXPECT_EQ(kInjected, failing_pack(update_, result)->status);
          EXPECT_EQ(before, snapshot());
          EXPECT_EQ("", check_indexes());
        });
    EXPECT_GT(fired, 0) << service.name;
  }
}

// With the service failing from the n-th call on, the roll-back may fail too:
// then pack 1 holds the roll-back status and the result is +1 or -1. No
// record that existed before the call is lost, and the checker can still
// walk every index and say what is left.
TEST_F(AtomicityTest, FailedRollBackNeverLosesARecord) {
  for (const ServiceCase& service : kServices) {
    for_each_fault(
        "i", service, true, [&] { prepare_insert(); }, [&] { return insert_row(); },
        [&](int32_t result, const Snapshot& before, uint32_t) {
          ASSERT_NE(0, result);
          int32_t first = row_.packs[0].status;
          if (first == TX_INSERT_UNDO_KEY || first == TX_INSERT_UNDO_COUNT) {
            EXPECT_EQ(first == TX_INSERT_UNDO_KEY ? 1 : -1, result);
          }
          Snapshot after = snapshot();
          ASSERT_GE(after.emp_records.size(), before.emp_records.size());
          for (size_t i = 0; i < before.emp_records.size(); ++i) {
            EXPECT_EQ(before.emp_records[i], after.emp_records[i]);
          }
          (void)check_indexes();  // must not crash, whatever it finds
        });
    for_each_fault(
        "u", service, true, [&] { prepare_update(); }, [&] { return update_rows(); },
        [&](int32_t result, const Snapshot& before, uint32_t) {
          ASSERT_NE(0, result);
          int32_t first = update_[0].status;
          if (first == TX_UPDATE_UNDO_RECORD) {
            EXPECT_EQ(-1, result);
          } else if (first == TX_UPDATE_UNDO_NEW_KEY || first == TX_UPDATE_UNDO_OLD_KEY) {
            EXPECT_EQ(1, result);
          }
          EXPECT_EQ(before.emp_records.size(), snapshot().emp_records.size());
          (void)check_indexes();
        });
  }
}

}  // namespace
}  // namespace tarvex::test
