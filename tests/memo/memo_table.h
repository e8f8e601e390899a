// A running engine and data tables with memos, reached through the CallGate
// only: CREATE/OPEN/CLOSE_DATA_XB and the memo codes with their packs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/engine_test.h"
#include "tarvex/tarvex.h"

namespace tarvex::test {

// Each helper builds a pack with make_pack, fills the fields it needs and sends it through call;
// it returns either the call's result or a value read back from the pack after the call.
class MemoTableTest : public EngineTest {
 protected:
  // SSN C(9), NOTES M(10): record length 20.
  int32_t create(const std::string& file, uint32_t version = 0x8B) {
    // Zero-initialized, so each name is NUL-padded past what strcpy writes and every descriptor
    // field not set here is 0.
    FieldDescriptor fields[2] = {};
    std::strcpy(fields[0].name, "SSN");
    fields[0].type = 'C';
    fields[0].length = 9;
    std::strcpy(fields[1].name, "NOTES");
    fields[1].type = 'M';
    fields[1].length = 10;
    auto pack = make_pack<CreateDataPack>(CREATE_DATA_XB);
    // The pack holds only a pointer into the caller's string, so it stays valid just for the
    // duration of call.
    pack.file_name = file.c_str();
    pack.field_count = 2;
    pack.fields = fields;
    pack.version = version;
    return call(pack);
  }
  int32_t open(const std::string& file, int32_t* handle) {
    auto pack = make_pack<OpenDataPack>(OPEN_DATA_XB);
    pack.file_name = file.c_str();
    pack.mode = TX_MODE_READ_WRITE | TX_MODE_DENY_NONE;
    const int32_t result = call(pack);
    *handle = pack.handle;
    return result;
  }
  int32_t handle_call(int32_t func, int32_t handle) {
    auto pack = make_pack<HandlePack>(func);
    pack.handle = handle;
    return call(pack);
  }
  int32_t memo_file(int32_t handle, uint32_t subfunction) {
    auto pack = make_pack<MemoFilePack>(MEMO_FILE_XB);
    pack.handle = handle;
    pack.subfunction = subfunction;
    return call(pack);
  }
  MemoPack memo_pack(int32_t func, int32_t handle, uint32_t memo = 0) {
    auto pack = make_pack<MemoPack>(func);
    pack.handle = handle;
    pack.memo = memo;
    return pack;
  }

  // ADD_MEMO_XB; the new memo number, or 0 after a failure.
  uint32_t add_memo(int32_t handle, const std::string& data) {
    auto pack = memo_pack(ADD_MEMO_XB, handle);
    pack.buffer = const_cast<char*>(data.data());
    pack.count = static_cast<uint32_t>(data.size());
    EXPECT_EQ(0, call(pack));
    // The call's result and the pack's status are separate values; a nonzero status yields 0, and
    // write_table would then store 0 as the memo number.
    return pack.status == 0 ? pack.memo : 0;
  }
  // GET_MEMO_SIZE_XB then GET_MEMO_XB of the whole memo.
  std::string get_memo(int32_t handle, uint32_t memo) {
    auto size = memo_pack(GET_MEMO_SIZE_XB, handle, memo);
    EXPECT_EQ(0, call(size));
    // The buffer is sized from GET_MEMO_SIZE_XB; after the read it is cut to the count the pack
    // holds, so fewer bytes returned leave no trailing NULs.
    std::string out(size.count, '\0');
    auto get = memo_pack(GET_MEMO_XB, handle, memo);
    get.buffer = out.data();
    get.count = size.count;
    EXPECT_EQ(0, call(get));
    out.resize(get.count);
    return out;
  }
  // UPDATE_MEMO_XB; the memo number after the update.
  uint32_t update_memo(int32_t handle, uint32_t memo, uint32_t offset, const std::string& data) {
    auto pack = memo_pack(UPDATE_MEMO_XB, handle, memo);
    // Empty data sends a null buffer, the same form that truncate_memo and memo_update use for
    // cutting a memo to `count` bytes.
    pack.buffer = data.empty() ? nullptr : const_cast<char*>(data.data());
    pack.offset = offset;
    pack.count = static_cast<uint32_t>(data.size());
    EXPECT_EQ(0, call(pack));
    // A growing update may move the memo, so callers must replace their stored number with this
    // one.
    return pack.memo;
  }
  uint32_t truncate_memo(int32_t handle, uint32_t memo, uint32_t length) {
    // Only `count` is set: no buffer and no offset, so UPDATE_MEMO_XB keeps the first `length`
    // bytes.
    auto pack = memo_pack(UPDATE_MEMO_XB, handle, memo);
    pack.count = length;
    EXPECT_EQ(0, call(pack));
    return pack.memo;
  }
  int32_t delete_memo(int32_t handle, uint32_t memo) {
    auto pack = memo_pack(DELETE_MEMO_XB, handle, memo);
    return call(pack);
  }
  // ADD_RECORD_XB of a record: space, the SSN, the memo number in ten digits.
  void add_row(int32_t handle, const std::string& ssn, uint32_t memo) {
    char notes[11];
    // "%10.10u" zero-pads to exactly ten digits, for example 7 becomes 0000000007; the eleventh
    // byte holds the NUL that snprintf writes.
    std::snprintf(notes, sizeof notes, "%10.10u", memo);
    // One space (the DBF not-deleted mark), nine SSN bytes and ten digits make up the 20-byte
    // record.
    std::string record = " " + ssn.substr(0, 9) + std::string(notes, 10);
    auto pack = make_pack<AccessPack>(ADD_RECORD_XB);
    pack.handle = handle;
    pack.record_buffer = record.data();
    EXPECT_EQ(0, call(pack));
  }
};

}  // namespace tarvex::test
