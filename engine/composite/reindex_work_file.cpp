// The work file of a rebuild: a new file with a unique name of eight
// hexadecimal digits in the work directory, created private to the user
// (mode 0600, never through an existing name: the unique-work-file helper of
// the services), opened without sharing for sequential access, and removed
// when the rebuild ends.
//
// The work directory is the name at system variable 35, else what the
// temporary-directory service answers, else the current directory "./"; an
// empty name also means the current directory, never the root. A '/' is
// appended unless the name ends in one.
#include <cstring>

#include "composite/reindex_job.h"
#include "gate/engine_state.h"
#include "platform/services.h"

namespace tarvex {
namespace {

constexpr uint32_t kTempDirectorySize = 256;
constexpr uint32_t kWorkFileMode = TX_MODE_READ_WRITE | TX_MODE_DENY_ALL | TX_MODE_SEQUENTIAL;
constexpr char kCurrentDirectory[] = "./";
// Room kept after the directory for '/', eight digits and the NUL.
constexpr size_t kNameRoom = 10;

// Copies the work directory into `out` (kReindexNameArea bytes), ending in
// '/'. A name too long for the buffer is cut; the work-file helper then
// finds no end within the path limit and uses the current directory.
void work_directory(char* out) {
  const auto* configured = reinterpret_cast<const char*>(sysvar(TX_SYSVAR_WORK_DIRECTORY));
  char temporary[kTempDirectorySize] = {};
  const char* directory = configured;
  if (directory == nullptr) {
    if (os::temp_directory(temporary) == 0) {
      temporary[kTempDirectorySize - 1] = 0;
      directory = temporary;
    }
  }
  if (directory == nullptr || directory[0] == 0) directory = kCurrentDirectory;
  const size_t length = strnlen(directory, kReindexNameArea - kNameRoom);
  std::memcpy(out, directory, length);
  out[length] = 0;
  if (out[length - 1] != '/') {
    out[length] = '/';
    out[length + 1] = 0;
  }
}

}  // namespace

int32_t create_work_file(ReindexJob& job) {
  work_directory(job.work_name);
  if (int32_t status = os::create_unique_work_file(job.work_name)) return status;
  job.work_file_exists = true;
  return 0;
}

int32_t open_work_file(ReindexJob& job) {
  int32_t handle = 0;
  if (int32_t status = os::open_file(job.work_name, kWorkFileMode, &handle)) return status;
  job.work_handle = handle;
  record_reindex_work_file(handle, reinterpret_cast<const char*>(job.buffer));
  return 0;
}

int32_t remove_work_file(ReindexJob& job) {
  // The first failure wins. The file is deleted even when its close failed:
  // a name that stays behind would keep the user's keys on disk.
  int32_t first = 0;
  if (job.work_handle != 0) {
    first = os::close_file(job.work_handle);
    if (first == 0) {
      job.work_handle = 0;
      clear_reindex_work_file();
    }
  }
  if (job.work_file_exists) {
    const int32_t status = os::delete_file(job.work_name);
    if (status == 0) {
      job.work_file_exists = false;
    } else if (first == 0) {
      first = status;
    }
  }
  return first;
}

}  // namespace tarvex
