// EXIT_XB closes every registered file with the close operation of its kind,
// writing changed headers, and lets go of a file whose close failed.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "platform/builtins.h"
#include "support/engine_test.h"

namespace tarvex::test {
namespace {

class ShutdownFilesTest : public EngineTest {
 protected:
  // A data file with one record added (its header changed only in memory)
  // and an index over it, both left open.
  void open_files(uint8_t version = 3) {
    data_name_ = path("emp.dbf");
    FieldDescriptor field{};
    std::strcpy(field.name, "NAME");
    field.type = 'C';
    field.length = 10;
    auto create = make_pack<CreateDataPack>(CREATE_DATA_XB);
    create.file_name = data_name_.c_str();
    create.field_count = 1;
    create.fields = &field;
    create.version = version;
    ASSERT_EQ(0, call(create));
    auto open = make_pack<OpenDataPack>(OPEN_DATA_XB);
    open.file_name = data_name_.c_str();
    open.mode = TX_MODE_READ_WRITE | TX_MODE_DENY_NONE;
    ASSERT_EQ(0, call(open));
    data_handle_ = open.handle;

    index_name_ = path("emp.ix3");
    auto create_index = make_pack<CreateIndexPack>(CREATE_INDEX_XB);
    create_index.name = index_name_.c_str();
    create_index.expression = "NAME";
    create_index.data_handle = data_handle_;
    create_index.key_flags = 1;
    create_index.node_size = 512;
    ASSERT_EQ(0, call(create_index));
    auto open_index = make_pack<OpenIndexPack>(OPEN_INDEX_XB);
    open_index.name = index_name_.c_str();
    open_index.mode = TX_MODE_READ_WRITE | TX_MODE_DENY_NONE;
    open_index.data_handle = data_handle_;
    ASSERT_EQ(0, call(open_index));
    index_handle_ = open_index.handle;

    char record[] = " Alice     ";
    auto add = make_pack<AccessPack>(ADD_RECORD_XB);
    add.handle = data_handle_;
    add.record_buffer = record;
    ASSERT_EQ(0, call(add));
    ASSERT_EQ(0u, le32_at(read_file_bytes(data_name_), 4));  // not written yet
  }

  void expect_closed_and_written(size_t descriptors) {
    EXPECT_EQ(descriptors, count_open_descriptors());
    EXPECT_EQ(1u, le32_at(read_file_bytes(data_name_), 4));  // record count
    ASSERT_EQ(0, init_engine());
    for (int32_t handle : {data_handle_, index_handle_}) {
      auto stat = make_pack<StatHandlePack>(STAT_HANDLE_XB);
      stat.handle = handle;
      EXPECT_EQ(0, call(stat));
      EXPECT_EQ(-1, stat.kind);
    }
  }

  std::string data_name_;
  std::string index_name_;
  int32_t data_handle_ = 0;
  int32_t index_handle_ = 0;
};

TEST_F(ShutdownFilesTest, ExitClosesEveryFileAndWritesChangedHeaders) {
  size_t descriptors = count_open_descriptors();
  open_files();
  ASSERT_EQ(descriptors + 2, count_open_descriptors());
  ASSERT_EQ(0, exit_engine());
  expect_closed_and_written(descriptors);
}

// A close routine that fails as Linux's close can: the descriptor is
// released all the same.
std::map<int32_t, int> g_closes;
int32_t close_then_fail(int32_t handle) {
  ++g_closes[handle];
  (void)builtin::close_file(handle);
  return EIO;
}

TEST_F(ShutdownFilesTest, AFailedCloseIsNotRepeatedAndTheFileIsLetGo) {
  size_t descriptors = count_open_descriptors();
  open_files(0x8B);  // with a memo file
  auto stat = make_pack<StatDataPack>(STAT_DATA_XB);
  stat.handle = data_handle_;
  ASSERT_EQ(0, call(stat));
  ASSERT_EQ(descriptors + 3, count_open_descriptors());
  g_closes.clear();
  ASSERT_EQ(0, set_vector(TX_VEC_CLOSE_FILE, reinterpret_cast<intptr_t>(&close_then_fail)));
  ASSERT_EQ(0, exit_engine());  // shutdown never fails
  ASSERT_EQ(0, set_vector(TX_VEC_CLOSE_FILE, 0));
  const std::map<int32_t, int> once = {
      {data_handle_, 1}, {stat.memo_handle, 1}, {index_handle_, 1}};
  EXPECT_EQ(once, g_closes);
  expect_closed_and_written(descriptors);
}

}  // namespace
}  // namespace tarvex::test
