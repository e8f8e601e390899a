// The handle registry (internal entries) and STAT_HANDLE_XB.
#include "core/registry.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/engine_test.h"

namespace tarvex::test {
namespace {

// Registers control blocks that belong to no file; they are taken out again
// before the engine stops, so that shutdown does not try to close them.
class RegistryTest : public EngineTest {
 protected:
  void TearDown() override {
    for (int slot = 0; slot < kRegistrySlots; ++slot) {
      registry_clear_handle(slot);
      registry_clear_block(slot);
    }
    EngineTest::TearDown();
  }

  int register_block(int32_t handle, ControlBlockHead* block) {
    int slot = -1;
    EXPECT_EQ(0, registry_reserve(&slot));
    registry_register(slot, handle, block);
    return slot;
  }

  int32_t stat_handle(int32_t handle) {
    auto pack = make_pack<StatHandlePack>(STAT_HANDLE_XB);
    pack.handle = handle;
    pack.kind = 99;
    EXPECT_EQ(0, call(pack));
    EXPECT_EQ(0, pack.status);
    return pack.kind;
  }

  ControlBlockHead data_{kKindData, 0, 0, 0, 0, 3, 0, "a.dbf"};
  ControlBlockHead index_{0, 0, 0, 0, 0, -1, 0, "a.ix3"};
};

TEST_F(RegistryTest, LowestFreeSlotIsReservedAndTheLastOneFails) {
  std::vector<ControlBlockHead> blocks(kRegistrySlots, data_);
  for (int i = 0; i < kRegistrySlots; ++i) EXPECT_EQ(i, register_block(1000 + i, &blocks[i]));
  int slot = -1;
  EXPECT_EQ(TX_NO_FREE_SLOT, registry_reserve(&slot));
  registry_clear_handle(700);
  registry_clear_handle(300);
  EXPECT_EQ(0, registry_reserve(&slot));
  EXPECT_EQ(300, slot);
}

TEST_F(RegistryTest, FindTurnsHandlesIntoControlBlocks) {
  int data_slot = register_block(40, &data_);
  int index_slot = register_block(41, &index_);
  int slot = -1;
  EXPECT_EQ(&index_, registry_find(41, &slot));
  EXPECT_EQ(index_slot, slot);
  EXPECT_EQ(nullptr, registry_find(0));
  EXPECT_EQ(nullptr, registry_find(42));

  ControlBlockHead* block = nullptr;
  EXPECT_EQ(0, find_control_block(40, true, &block));
  EXPECT_EQ(&data_, block);
  EXPECT_EQ(TX_WRONG_KIND, find_control_block(41, true, &block));
  EXPECT_EQ(TX_WRONG_KIND, find_control_block(40, false, &block));
  EXPECT_EQ(TX_BAD_HANDLE, find_control_block(0, true, &block));
  EXPECT_EQ(TX_BAD_HANDLE, find_control_block(99, false, &block));

  // Once its handle is cleared the slot is free, whatever its block entry holds.
  registry_clear_handle(data_slot);
  EXPECT_EQ(nullptr, registry_find(40));
  EXPECT_EQ(&data_, registry_block_at(data_slot));
  EXPECT_EQ(0, registry_reserve(&slot));
  EXPECT_EQ(data_slot, slot);
}

// The lookup remembers where each handle was last found, by the handle's low
// bits: handles that share them, and a handle that moved to another slot,
// are still found where they are.
TEST_F(RegistryTest, HandlesThatShareALookupHintAreEachFound) {
  ControlBlockHead first = data_, second = data_, other = index_;
  const int first_slot = register_block(40, &first);
  register_block(104, &second);  // 104 and 40 share their low six bits
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(&first, registry_find(40));
    EXPECT_EQ(&second, registry_find(104));
  }
  registry_clear_handle(first_slot);
  EXPECT_EQ(nullptr, registry_find(40));
  EXPECT_EQ(first_slot, register_block(500, &other));
  const int moved_slot = register_block(40, &first);
  int slot = -1;
  EXPECT_EQ(&first, registry_find(40, &slot));
  EXPECT_EQ(moved_slot, slot);
  EXPECT_EQ(&other, registry_find(500));
}

TEST_F(RegistryTest, StatHandleReportsTheKind) {
  register_block(40, &data_);
  register_block(41, &index_);
  EXPECT_EQ(1, stat_handle(40));
  EXPECT_EQ(0, stat_handle(41));
  EXPECT_EQ(-1, stat_handle(0));
  EXPECT_EQ(-1, stat_handle(42));

  // A handle from OPEN_FILE_XB is a plain platform handle: not registered.
  auto create = make_pack<FilePack>(CREATE_FILE_XB);
  std::string name = path("plain");
  create.name = name.c_str();
  ASSERT_EQ(0, call(create));
  auto open = make_pack<FilePack>(OPEN_FILE_XB);
  open.name = name.c_str();
  ASSERT_EQ(0, call(open));
  EXPECT_EQ(-1, stat_handle(open.handle));
  auto close = make_pack<FilePack>(CLOSE_FILE_XB);
  close.handle = open.handle;
  EXPECT_EQ(0, call(close));
}

TEST_F(RegistryTest, ARestartStartsFromAnEmptyRegistry) {
  int slot = register_block(40, &data_);
  registry_clear_handle(slot);  // shutdown must not try to close a file that is not there
  EXPECT_EQ(&data_, registry_block_at(slot));
  ASSERT_EQ(0, exit_engine());
  EXPECT_FALSE(registry_exists());
  EXPECT_EQ(TX_NOT_STARTED, registry_reserve(&slot));
  ASSERT_EQ(0, init_engine());
  EXPECT_EQ(nullptr, registry_block_at(slot));
  EXPECT_EQ(0, registry_reserve(&slot));
  EXPECT_EQ(0, slot);
}

}  // namespace
}  // namespace tarvex::test
