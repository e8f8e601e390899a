// Data-file tests: a running engine with a fixed date (so header bytes can be
// compared literally), field lists, and the record and lifecycle codes
// through the CallGate.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/engine_test.h"
#include "tarvex/tarvex.h"

namespace tarvex::test {

// The date every header write stores in these tests: 15 March 2026.
constexpr uint32_t kTestYear = 2026;
constexpr uint32_t kTestMonth = 3;
constexpr uint32_t kTestDay = 15;

struct FieldSpec {
  std::string name;
  char type;
  uint32_t width;  // above 255: length byte 0 and the long length
  uint8_t decimals = 0;
};

FieldDescriptor make_field(const FieldSpec& spec);
std::vector<FieldDescriptor> make_fields(const std::vector<FieldSpec>& specs);

// Hex text of bytes ("03 00 1A"), for readable failures and literals.
std::string hex(const std::string& bytes);
// Bytes from hex text; spaces and line breaks are ignored.
std::string unhex(const std::string& text);

// Cuts a file to `size` bytes.
void cut_file(const std::string& path, uint32_t size);
// Number of open file descriptors of this process.
int open_descriptor_count();

class DataTest : public EngineTest {
 protected:
  void SetUp() override;

  int32_t create(const std::string& file, std::vector<FieldDescriptor>& fields,
                 uint32_t version = 3);
  int32_t open(const std::string& file, int32_t* handle, uint32_t mode = 0x42);
  int32_t close(int32_t handle) { return handle_call(CLOSE_DATA_XB, handle); }
  int32_t handle_call(int32_t func, int32_t handle);
  int32_t add(int32_t handle, const std::string& record, int32_t* number = nullptr);
  int32_t get(int32_t handle, int32_t number, std::string* record);
  int32_t update(int32_t handle, int32_t number, const std::string& record);
  int32_t record_call(int32_t func, int32_t handle, int32_t number);
  StatDataPack stat(int32_t handle);

  // Every record of an open file, deleted ones included, through GET_RECORD_XB.
  std::vector<std::string> records(int32_t handle);
  // The active records only (first byte not '*').
  std::vector<std::string> active_records(int32_t handle);

  // Creates and opens `file` with fields NAME C(10) and AMOUNT N(8,2) (record
  // length 19) holding `count` active records made by record_text(i).
  int32_t make_table(const std::string& file, uint32_t count, int32_t* handle);
  static std::string record_text(uint32_t i);
};

}  // namespace tarvex::test
