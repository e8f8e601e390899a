// Two related tables for the list operations: employees (SSN, LNAME, FNAME,
// DEPT) with an index over SSN and a duplicates index over two SUBSTR parts,
// and departments (DEPTNO, DNAME) with a collation index over DEPTNO; and
// snapshots of everything a list operation may change, so that a test can
// say "exactly as before".
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/engine_test.h"
#include "tarvex/tarvex.h"

namespace tarvex::test {

constexpr uint32_t kEmpRecordLength = 1 + 9 + 16 + 16 + 3;
constexpr uint32_t kDeptRecordLength = 1 + 3 + 20;

std::string emp_record(const std::string& ssn, const std::string& lname, const std::string& fname,
                       const std::string& dept);
std::string dept_record(const std::string& deptno, const std::string& dname);

// What the files hold, read back through the engine.
struct Snapshot {
  std::vector<std::string> emp_records;
  std::vector<std::string> dept_records;
  // (key, record number) of each index, in key order.
  std::vector<std::vector<std::pair<std::string, int32_t>>> keys;
  bool operator==(const Snapshot&) const = default;
};

class CompositeTest : public EngineTest {
 protected:
  void SetUp() override;

  // Creates and opens the two tables and three indexes in directory `sub`
  // (made under the test's directory), fresh each time.
  void open_tables(const std::string& sub = "t");
  // Copies the five files made in directory `from` into a new directory
  // `sub` and opens the copies.
  void open_copy(const std::string& from, const std::string& sub);
  void close_tables();
  // Adds `rows` employees (SSN 1000000nn, LNAME "Lname<nn mod 7>") and
  // `rows` departments (D<nn>), keys included, then flushes every header.
  void load(int rows);
  void flush_all();
  // Rebuilds the three indexes with full nodes (REINDEX_XB), so that the next
  // key stored into any leaf splits it.
  void reindex_all();

  // One employee row keyed in both employee indexes and, optionally, a new
  // department keyed in its index: packs (ssn 0) (name 0x80000000) [(dept 0)].
  struct Row {
    AccessPack packs[3];
    std::string emp;
    std::string dept;
    uint8_t keys[3][64];
  };
  void make_insert_row(Row* row, const std::string& emp, const std::string& dept);

  Snapshot snapshot();
  // The checker's verdict over the three indexes: "" when sound.
  std::string check_indexes();
  uint32_t emp_file_size() const;

  int32_t emp_ = 0, dept_ = 0;          // data handles
  int32_t emp_ssn_ = 0, emp_name_ = 0;  // employee indexes
  int32_t dept_no_ = 0;                 // department index
  std::string dir_;
};

}  // namespace tarvex::test
