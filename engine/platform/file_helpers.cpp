// Helpers built on the services: positioned transfers, file size, the unique
// work file and number to text. They call the services, so a replacement
// vector sees every call they make; only a positioned transfer for which both
// vectors are the built-ins goes to the built-in pread/pwrite form directly,
// and only a work file for which the create, open and delete vectors are the
// built-ins is made without a name.
#include <cstring>

#include "core/engine_state.h"
#include "platform/builtins.h"
#include "platform/services.h"

namespace tarvex::os {
namespace {

constexpr uint32_t kSeekStart = 0;
constexpr uint32_t kSeekCurrent = 1;
constexpr uint32_t kSeekEnd = 2;
constexpr int kWorkNameDigits = 8;

// True when the seek and the transfer of vector `transfer` are both the
// built-ins: one pread/pwrite then does the work of the two calls.
bool builtin_transfer(int transfer) {
  return vector_item(TX_VEC_SEEK) == 0 && vector_item(transfer) == 0;
}

// True when the descriptors the transfers meet are the built-in open's and
// are let go by the built-in close, which keep their mappings (if any).
bool builtin_descriptors() {
  return vector_item(TX_VEC_OPEN_FILE) == 0 && vector_item(TX_VEC_CLOSE_FILE) == 0;
}

}  // namespace

int32_t read_at(int32_t handle, uint32_t offset, void* buffer, uint32_t count, uint32_t* got) {
  uint32_t transferred = 0;
  if (builtin_transfer(TX_VEC_READ)) {
    transferred = count;
    const bool may_map = builtin_descriptors();
    if (int32_t status = builtin::read_at(handle, offset, &transferred, buffer, may_map)) {
      return status;
    }
  } else {
    int32_t status = seek(handle, kSeekStart, offset);
    if (status != 0) return status;
    status = read(handle, buffer, count, &transferred);
    if (status != 0) return status;
  }
  if (got != nullptr) {
    *got = transferred;
    return 0;
  }
  return transferred == count ? 0 : TX_SHORT_READ;
}

int32_t write_at(int32_t handle, uint32_t offset, const void* buffer, uint32_t count) {
  if (count != 0 && builtin_transfer(TX_VEC_WRITE)) {
    uint32_t transferred = count;
    const bool may_map = builtin_descriptors();
    bool counted = false;
    const int32_t status =
        builtin::write_at(handle, offset, &transferred, buffer, may_map, &counted);
    // A write the write-ahead layer did not count, failed ones too (they may
    // have changed bytes), is counted here, before the engine call returns.
    if (!counted) count_write(handle);
    if (status != 0) return status;
    return transferred == count ? 0 : TX_DISK_FULL;  // as write: a short write is 39
  }
  int32_t status = seek(handle, kSeekStart, offset);
  if (status != 0) return status;
  return write(handle, buffer, count);
}

int32_t truncate_at(int32_t handle, uint32_t offset) {
  int32_t status = seek(handle, kSeekStart, offset);
  if (status != 0) return status;
  return write(handle, nullptr, 0);
}

int32_t file_size(int32_t handle, uint32_t* size) {
  uint32_t here = 0;
  int32_t status = seek(handle, kSeekCurrent, 0, &here);
  if (status != 0) return status;
  uint32_t end = 0;
  status = seek(handle, kSeekEnd, 0, &end);
  if (status != 0) return status;
  status = seek(handle, kSeekStart, here);
  if (status != 0) return status;
  *size = end;
  return 0;
}

void number_to_text(int32_t value, int width, int radix, char* out) {
  if (width <= 0) {
    out[0] = '\0';
    return;
  }
  if (radix < 2 || radix > 36) radix = 10;
  static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // Decimal is signed; every other radix shows the 32 bits unsigned.
  bool negative = radix == 10 && value < 0;
  uint32_t magnitude = negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  char digits[34];
  int length = 0;
  do {
    digits[length++] = kDigits[magnitude % static_cast<uint32_t>(radix)];
    magnitude /= static_cast<uint32_t>(radix);
  } while (magnitude != 0);
  if (negative) digits[length++] = '-';
  // digits[] holds the text backwards; fill the field from its right end.
  int position = width - 1;
  for (int i = 0; i < length && position >= 0; ++i) out[position--] = digits[i];
  while (position >= 0) out[position--] = ' ';
  if (length > width) out[0] = '%';
  out[width] = '\0';
}

namespace {

// Where a work file's name goes in `directory`: after the directory name, or
// in its place (the current directory) when that name has no end within the
// path limit.
char* work_name_start(char* directory) {
  uint32_t max_path = platform_info().max_path;
  size_t limit = max_path > kWorkNameDigits ? max_path - kWorkNameDigits : 0;
  size_t length = strnlen(directory, limit);
  return length < limit ? directory + length : directory;
}

// Puts the eight hexadecimal digits of a work file's name, taken from the
// time, at the end of the directory name in `directory`; returns where they
// start.
char* stamp_work_name(char* directory) {
  uint32_t time = 0;
  uint32_t date = 0;
  uint32_t weekday = 0;
  (void)date_time(&time, &date, &weekday);  // its result is not looked at
  uint32_t hour = time & 0xFF;
  uint32_t minute = (time >> 8) & 0xFF;
  uint32_t second = (time >> 16) & 0xFF;
  uint32_t quarter_ms = (time >> 24) & 0xFF;
  uint32_t stamp = ((hour + 128) << 24) + (minute << 16) + (second << 8) + quarter_ms;
  char* name = work_name_start(directory);
  number_to_text(static_cast<int32_t>(stamp), kWorkNameDigits, 16, name);
  return name;
}

// Names the work file and has `make` create it; another file made in the
// same quarter millisecond: the next first digit is tried once.
template <typename Make>
int32_t make_unique_work_file(char* directory, Make make) {
  char* name = stamp_work_name(directory);
  int32_t status = make(directory);
  if (status == TX_FILE_EXISTS) {
    name[0] = static_cast<char>(name[0] + 1);
    status = make(directory);
  }
  return status;
}

}  // namespace

int32_t create_unique_work_file(char* directory) {
  return make_unique_work_file(directory, create_private_file);
}

bool builtin_work_files() {
  return vector_item(TX_VEC_CREATE_FILE) == 0 && vector_item(TX_VEC_OPEN_FILE) == 0 &&
         vector_item(TX_VEC_DELETE_FILE) == 0;
}

int32_t open_unnamed_work_file(char* directory, int32_t* handle, bool* named) {
  *named = false;
  const bool current = work_name_start(directory) == directory;
  const int32_t status = builtin::open_unnamed_file(current ? "." : directory, handle);
  if (!builtin::no_unnamed_files(status)) return status;
  return make_unique_work_file(directory, [handle, named](const char* name) {
    return builtin::open_and_unlink(name, handle, named);
  });
}

}  // namespace tarvex::os
