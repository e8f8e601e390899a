// Test support: a temporary directory per test, an engine fixture, pack
// helpers. Fault-injecting vectors are in fault_vectors.h, file bytes in
// file_bytes.h.
//
// Usage:
//   #include "support/engine_test.h"
//
//   class DataTest : public tarvex::test::EngineTest {};   // INIT_XB / EXIT_XB
//   TEST_F(DataTest, Opens) {
//     auto pack = tarvex::test::make_pack<FilePack>(CREATE_FILE_XB);
//     std::string name = path("a.dbf");                    // in this test's directory
//     pack.name = name.c_str();
//     EXPECT_EQ(0, tarvex::test::call(pack));
//     EXPECT_EQ(0, query_sysvar(TX_SYSVAR_MEMORY_COUNTERS) >> 16 ...);
//   }
//
// A test that must control INIT_XB itself derives from TempDirTest (the
// directory only) and calls init_engine() / exit_engine() as it needs.
// Every temporary directory lives under $TMPDIR (else /tmp) and is removed,
// with everything in it, when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "support/file_bytes.h"
#include "tarvex/tarvex.h"

namespace tarvex::test {

// A fresh directory, removed recursively by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path()/name
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

// A pack of type P, zero-filled, with its function code set.
template <typename P>
P make_pack(int32_t func) {
  P pack{};
  pack.func = func;
  return pack;
}

// Calls the CallGate with any pack.
template <typename P>
int32_t call(P& pack) {
  return CallGate(&pack);
}

// INIT_XB asking for `handles` file handles; returns the gate's result.
int32_t init_engine(uint32_t handles = 1030, InitPack* out = nullptr);
int32_t exit_engine();

// System variables and vectors through the gate. The set helpers return the
// gate's result and put the previous value in *old when given.
intptr_t query_sysvar(uint32_t item);
int32_t set_sysvar(uint32_t item, intptr_t value, intptr_t* old = nullptr);
intptr_t query_vector(uint32_t item);
int32_t set_vector(uint32_t item, intptr_t value, intptr_t* old = nullptr);

// Whether anything exists at the path.
bool file_exists(const std::string& path);
// Number of file descriptors this process has open (from /proc/self/fd).
size_t count_open_descriptors();

// Sets (or, with nullptr, removes) an environment variable for its
// lifetime, then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A temporary directory for each test, without starting the engine. TMP
// names it while the test runs, so whatever the engine, the tool or a peer
// process puts in the temporary directory (a rebuild's work file when no
// work directory is set, which would otherwise land in the current
// directory) stays in the test's own folder and goes with it.
class TempDirTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.file(name); }
  const std::string& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv tmp_{"TMP", dir_.path().c_str()};
};

// A temporary directory and a running engine: INIT_XB in SetUp (asserted to
// succeed), EXIT_XB in TearDown.
class EngineTest : public TempDirTest {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace tarvex::test
