// The work file of a rebuild: private to the user (mode 0600), opened
// without sharing for sequential access, gone when the rebuild ends.
//
// With the built-in create, open and delete routines the file never has a
// name (O_TMPFILE), so a rebuild killed at any moment leaves nothing in the
// work directory; where the file system cannot make such a file, it gets a
// unique name of eight hexadecimal digits that is unlinked as soon as it is
// open. A host's create, open or delete routine must see each call: the file
// is then created under the unique name (the unique-work-file helper of the
// services), opened, and deleted straight after the open.
//
// The work directory is the name at system variable 35, else what the
// temporary-directory service answers, else the current directory "./"; an
// empty name also means the current directory, never the root. A '/' is
// appended unless the name ends in one.
#include <cstring>

#include "ops/reindex_job.h"
#include "core/engine_state.h"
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
  if (!os::builtin_work_files()) {
    if (int32_t status = os::create_unique_work_file(job.work_name)) return status;
    job.work_file_exists = true;
    return 0;
  }
  int32_t handle = 0;
  bool named = false;
  if (int32_t status = os::open_unnamed_work_file(job.work_name, &handle, &named)) return status;
  job.work_handle = handle;
  job.work_file_exists = named;
  record_reindex_work_file(handle, nullptr);  // EXIT_XB closes it
  return 0;
}

int32_t open_work_file(ReindexJob& job) {
  if (job.work_handle == 0) {
    int32_t handle = 0;
    if (int32_t status = os::open_file(job.work_name, kWorkFileMode, &handle)) return status;
    job.work_handle = handle;
  }
  // EXIT_XB deletes the name too while there is one; it lives in the work
  // buffer.
  const char* name = job.work_file_exists ? reinterpret_cast<const char*>(job.buffer) : nullptr;
  record_reindex_work_file(job.work_handle, name);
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
