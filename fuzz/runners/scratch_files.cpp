/*
 * Shared helpers for the fuzz runners: they write an input to disk, build and fill the fixed test
 * table, open and close data and index files through CallGate, and abort when a runner's own check
 * fails. ensure_fixed_table has to run before open_data on the same path. fixed_record gives
 * images of exactly kFixedRecordLength bytes, which ADD_RECORD_XB and INSERT_XB read. Each wrapper
 * returns the engine status unchanged, and the open wrappers copy the pack's handle out whatever
 * that status is.
 */
#include "runners/scratch_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tarvex::fuzz {

bool write_file(const std::string& path, const uint8_t* data, size_t size) {
  // A new file rather than the old one cut to nothing: file systems that
  // flush a file rewritten after truncation would make every input wait.
  (void)std::remove(path.c_str());
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  // With a size of zero, fwrite is skipped, so an empty input never hands data to fwrite, and an
  // empty file is still created.
  const bool written = size == 0 || std::fwrite(data, 1, size, out) == size;
  // fclose runs even after a short write, so the FILE is always closed, and a failure at close
  // also gives false.
  return std::fclose(out) == 0 && written;
}

void remove_file(const std::string& path) { (void)std::remove(path.c_str()); }

namespace {

// The descriptor starts zeroed, and strncpy copies at most sizeof name - 1 bytes, so the last byte
// stays zero and a long name is cut short but still terminated.
FieldDescriptor field(const char* name, char type, uint8_t width, uint8_t decimals = 0) {
  FieldDescriptor f{};
  std::strncpy(f.name, name, sizeof f.name - 1);
  f.type = type;
  f.length = width;
  f.decimals = decimals;
  return f;
}

}  // namespace

int32_t ensure_fixed_table(const std::string& path, bool with_memo) {
  // Any file that can be opened for reading is kept as it is, whatever its layout, and 0 is
  // returned; only a missing file is created.
  if (FILE* existing = std::fopen(path.c_str(), "rb")) {
    std::fclose(existing);
    return 0;
  }
  FieldDescriptor fields[] = {field("NAME", 'C', 12),     field("CITY", 'C', 10),
                              field("AMOUNT", 'N', 8, 2), field("WHEN", 'D', 8),
                              field("CODE", 'C', 4),      field("NOTE", 'M', 10)};
  CreateDataPack pack{};
  pack.func = CREATE_DATA_XB;
  pack.file_name = path.c_str();
  // This count has to match the six descriptors in fields.
  pack.field_count = 6;
  pack.fields = fields;
  pack.version = with_memo ? 0x8B : 0x03;
  return CallGate(&pack);
}

std::string fixed_record(uint32_t n) {
  static const char* const kNames[] = {"smith", "Jones", "ADAMS", "o'neil", "Zeta", "brown"};
  char text[kFixedRecordLength + 1];
  // For n = 7 the fields are: a space as the deletion flag, "Jones", "Berlin", "    8.75",
  // "20240108", then 'H', 'a', '7', ' ', and 7 right-aligned in ten columns, for 53 bytes in all.
  // The buffer has one byte more than the record so that snprintf's terminator fits.
  std::snprintf(text, sizeof text, " %-12.12s%-10.10s%8.2f%08u%c%c%c%c%10u", kNames[n % 6],
                n % 2 ? "Berlin" : "Oslo", (n % 10000) * 1.25, 20240101 + n % 28, 'A' + n % 26,
                'a' + n / 26 % 26, '0' + n % 10, n % 3 ? ' ' : '#', n);
  // The string takes exactly the record bytes and leaves the terminator behind.
  return std::string(text, kFixedRecordLength);
}

int32_t open_data(const std::string& path, int32_t* handle) {
  OpenDataPack pack{};
  pack.func = OPEN_DATA_XB;
  pack.file_name = path.c_str();
  pack.mode = TX_MODE_READ_WRITE | TX_MODE_DENY_NONE;
  // The handle is copied out even when the status is nonzero, so callers check the status before
  // they use it.
  const int32_t status = CallGate(&pack);
  *handle = pack.handle;
  return status;
}

int32_t open_index(const std::string& path, int32_t data_handle, int32_t* handle) {
  OpenIndexPack pack{};
  pack.func = OPEN_INDEX_XB;
  pack.name = path.c_str();
  pack.mode = TX_MODE_READ_WRITE | TX_MODE_DENY_NONE;
  pack.data_handle = data_handle;
  const int32_t status = CallGate(&pack);
  *handle = pack.handle;
  return status;
}

int32_t close_data(int32_t handle) {
  HandlePack pack{};
  pack.func = CLOSE_DATA_XB;
  pack.handle = handle;
  return CallGate(&pack);
}

int32_t close_index(int32_t handle) {
  HandlePack pack{};
  pack.func = CLOSE_INDEX_XB;
  pack.handle = handle;
  return CallGate(&pack);
}

void finding(const char* what, int32_t status, const char* detail) {
  std::fprintf(stderr, "fuzz finding: %s (status %d) %s\n", what, status, detail);
  // Aborting makes the fuzzer record the input as a crash.
  std::abort();
}

}  // namespace tarvex::fuzz
