// The fault-injecting vectors themselves: counting, transient and persistent
// faults, the byte budget of the write, and removal.
#include "support/fault_vectors.h"

#include <gtest/gtest.h>

#include "support/engine_test.h"

namespace tarvex::test {
namespace {

// The helpers each fill one FilePack for a single service code and return the status that call
// gives, so each test reads as a sequence of engine calls.
class FaultVectorsTest : public EngineTest {
 protected:
  int32_t create(const std::string& name) {
    auto pack = make_pack<FilePack>(CREATE_FILE_XB);
    pack.name = name.c_str();
    return call(pack);
  }
  int32_t open(const std::string& name, int32_t* handle) {
    auto pack = make_pack<FilePack>(OPEN_FILE_XB);
    pack.name = name.c_str();
    pack.mode = TX_MODE_READ_WRITE;
    int32_t result = call(pack);
    *handle = pack.handle;
    return result;
  }
  // On return, written receives pack.count as the call left it, so a caller can see how many bytes
  // a short write managed.
  int32_t write(int32_t handle, const char* bytes, uint32_t count, uint32_t* written = nullptr) {
    auto pack = make_pack<FilePack>(WRITE_FILE_XB);
    pack.handle = handle;
    pack.count = count;
    pack.buffer = const_cast<char*>(bytes);
    int32_t result = call(pack);
    if (written != nullptr) *written = pack.count;
    return result;
  }
  int32_t close(int32_t handle) {
    auto pack = make_pack<FilePack>(CLOSE_FILE_XB);
    pack.handle = handle;
    return call(pack);
  }
};

TEST_F(FaultVectorsTest, TransientFaultFailsOnlyTheChosenCall) {
  FaultVectors faults;
  // Only the second create fails, with status 5, and it leaves no file behind; the first and third
  // succeed. The count of three shows that the failed call is counted too.
  faults.fail_at(Service::kCreate, 2, 5);
  EXPECT_EQ(0, create(path("a")));
  EXPECT_FALSE(faults.fired());
  EXPECT_EQ(5, create(path("b")));
  EXPECT_TRUE(faults.fired());
  EXPECT_FALSE(file_exists(path("b")));
  EXPECT_EQ(0, create(path("c")));
  EXPECT_EQ(3u, faults.calls(Service::kCreate));
}

TEST_F(FaultVectorsTest, PersistentFaultFailsFromThenOn) {
  FaultVectors faults;
  // The fourth argument makes the fault persistent, so every create from the first one on fails
  // with 13 until disarm clears it.
  faults.fail_at(Service::kCreate, 1, 13, true);
  EXPECT_EQ(13, create(path("a")));
  EXPECT_EQ(13, create(path("b")));
  faults.disarm(Service::kCreate);
  EXPECT_EQ(0, create(path("c")));
}

TEST_F(FaultVectorsTest, ByteBudgetEndsInDiskFull) {
  FaultVectors faults;
  ASSERT_EQ(0, create(path("f")));
  int32_t handle = 0;
  ASSERT_EQ(0, open(path("f"), &handle));
  // With 10 bytes allowed, the first write of 8 leaves 2. The 6-byte write then stores "ab" and
  // returns 39, and later writes return 28 and add nothing, so the file ends with exactly those 10
  // bytes.
  faults.fail_write_after_bytes(10);
  EXPECT_EQ(0, write(handle, "12345678", 8));
  EXPECT_EQ(39, write(handle, "abcdef", 6));  // 2 fit: a short write
  EXPECT_EQ(28, write(handle, "xyz", 3));     // the disk stays full
  EXPECT_EQ(0, close(handle));
  EXPECT_EQ("12345678ab", read_file_bytes(path("f")));
}

TEST_F(FaultVectorsTest, DestructorPutsThePreviousVectorsBack) {
  // While the instance lives, the engine reports a different write vector and active() points at
  // it; leaving the scope restores the old vector and a null active().
  intptr_t before = query_vector(TX_VEC_WRITE);
  {
    FaultVectors faults;
    EXPECT_NE(before, query_vector(TX_VEC_WRITE));
    EXPECT_EQ(&faults, FaultVectors::active());
  }
  EXPECT_EQ(before, query_vector(TX_VEC_WRITE));
  EXPECT_EQ(nullptr, FaultVectors::active());
}

TEST_F(FaultVectorsTest, HookRunsInsideTheEngine) {
  FaultVectors faults;
  int seen = 0;
  // The hook runs once for each create that passes through the engine, so one create makes seen 1.
  faults.on_call(Service::kCreate, [&] { ++seen; });
  EXPECT_EQ(0, create(path("a")));
  EXPECT_EQ(1, seen);
}

}  // namespace
}  // namespace tarvex::test
