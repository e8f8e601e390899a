// Built-in routines for everything but files and the mutex: remote tests,
// memory, environment, system information, handle count, date and time, last
// error and the start-up / shutdown notifications.
#include <errno.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/builtins.h"

namespace tarvex::builtin {
namespace {

// Placed in bits 16-31 of the version that system_info reports.
constexpr uint32_t kPlatformKindPosix = 3;
// Reported as max_path as it stands; the file system is not asked.
constexpr uint32_t kMaxPath = 260;
// A value and its terminator must fit in this many bytes, so temp_directory accepts at most 255
// characters.
constexpr uint32_t kTempBufferSize = 256;

// Network file systems count as remote: their magic numbers from statfs.
constexpr uint64_t kRemoteMagics[] = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x564C,      // NCP (NetWare)
    0x73757245,  // Coda
    0x5346414F,  // AFS
    0x6B414653,  // kAFS
    0x00C36400,  // Ceph
    0x01021997,  // 9P
    0x01161970,  // GFS2
    0x7461636F,  // OCFS2
    0x47504653,  // GPFS
    0x0BD00BD0,  // Lustre
};

// f_type passes through unsigned long and remote_file_system then keeps only the low 32 bits, so a
// sign-extended 0xFFFFFFFFFF534D42 still matches 0xFF534D42.
uint32_t remote_flag(const struct statfs& info) {
  return remote_file_system(static_cast<uint64_t>(static_cast<unsigned long>(info.f_type))) ? 1 : 0;
}

}  // namespace

bool remote_file_system(uint64_t magic) {
  magic &= 0xFFFFFFFFu;  // magics are 32-bit; some ABIs sign-extend them
  for (uint64_t known : kRemoteMagics) {
    if (magic == known) return true;
  }
  return false;
}

int32_t drive_remote(uint32_t drive, uint32_t* result, uint32_t* extra) {
  if (drive != 0) return TX_INVALID_DRIVE;  // no drive letters on Linux
  struct statfs info {};
  // Drive 0 is answered by statfs of ".", the current directory; on failure statfs's errno is
  // returned and *result is left untouched.
  if (::statfs(".", &info) != 0) return errno;
  *result = remote_flag(info);
  if (extra != nullptr) *extra = 0;
  return 0;
}

int32_t handle_remote(int32_t handle, uint32_t* result, uint32_t* extra) {
  struct statfs info {};
  if (::fstatfs(handle, &info) != 0) return errno;
  *result = remote_flag(info);
  if (extra != nullptr) *extra = 0;
  return 0;
}

int32_t startup_notify(TxExitRoutine) { return 0; }
int32_t shutdown_notify(TxExitRoutine) { return 0; }

int32_t allocate(uint32_t size, void** address) {
  // calloc zeroes the block; a size of 0 is asked as 1 byte so that success yields a non-null
  // block the caller can free.
  void* block = std::calloc(1, size == 0 ? 1 : size);
  if (block == nullptr) return TX_NO_MEMORY;
  *address = block;
  return 0;
}

int32_t free_memory(void* address) {
  std::free(address);
  return 0;
}

uint32_t available_memory() {
  // The kernel's estimate of memory available for new work (MemAvailable);
  // free physical pages when /proc is not mounted.
  uint64_t bytes = 0;
  if (std::FILE* meminfo = std::fopen("/proc/meminfo", "re")) {
    char line[128];
    unsigned long long kib = 0;
    while (std::fgets(line, sizeof line, meminfo) != nullptr) {
      // Lines are read until the MemAvailable one; its kB value times 1024 gives bytes, so 2048 kB
      // becomes 2097152.
      if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
        bytes = static_cast<uint64_t>(kib) * 1024;
        break;
      }
    }
    std::fclose(meminfo);
  }
  // Zero here means /proc was unreadable, had no MemAvailable line or reported 0; free physical
  // pages times the page size are used instead.
  if (bytes == 0) {
    long pages = ::sysconf(_SC_AVPHYS_PAGES);
    long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0) bytes = static_cast<uint64_t>(pages) * page_size;
  }
  // Clamped to 32 bits: 6 GiB available reports 0xFFFFFFFF.
  return bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
}

int32_t last_error(int32_t, uint32_t* detail1, uint32_t* detail2, uint32_t* detail3) {
  // errno is read before any other call can change it; the three details are always 0.
  int32_t code = errno;
  *detail1 = 0;
  *detail2 = 0;
  *detail3 = 0;
  return code;
}

int32_t temp_directory(char* buffer) {
  const char* value = std::getenv("TMP");
  if (value == nullptr) value = std::getenv("TMPDIR");
  if (value == nullptr) return ENOENT;
  size_t length = std::strlen(value);
  // A 256-character value gives ENAMETOOLONG; 255 characters plus the terminator fill the 256-byte
  // buffer exactly.
  if (length >= kTempBufferSize) return ENAMETOOLONG;
  std::memcpy(buffer, value, length + 1);
  return 0;
}

int32_t system_info(uint32_t* version, uint32_t* ticks, uint32_t* max_path,
                    uint32_t* max_component) {
  uint32_t major = 0;
  uint32_t minor = 0;
  struct utsname names {};
  if (::uname(&names) == 0) {
    unsigned parsed_major = 0;
    unsigned parsed_minor = 0;
    // Only the first two dot-separated numbers count. Major 2 and minor 5 give 205 (0xCD), so the
    // version is 0x300CD; if uname or the parse fails, the version is 0x30000.
    if (std::sscanf(names.release, "%u.%u", &parsed_major, &parsed_minor) == 2) {
      major = parsed_major;
      minor = parsed_minor;
    }
  }
  *version = (kPlatformKindPosix << 16) | ((major * 100 + minor) & 0xFFFF);
  timespec now{};
  // Monotonic milliseconds truncated to 32 bits wrap after about 49.7 days, so only differences
  // between readings are meaningful.
  clock_gettime(CLOCK_MONOTONIC, &now);
  *ticks = static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
  *max_path = kMaxPath;
  long name_max = ::pathconf(".", _PC_NAME_MAX);
  *max_component = name_max > 0 ? static_cast<uint32_t>(name_max) : 255;
  return 0;
}

int32_t handle_count(uint32_t* count) {
  struct rlimit limits {};
  // When getrlimit fails, *count keeps the caller's value and success is reported.
  if (::getrlimit(RLIMIT_NOFILE, &limits) != 0) return 0;  // count stays as wanted
  rlim_t wanted = *count;
  // With a soft limit of 1024, a hard limit of 4096 and 8000 wanted, the soft limit is raised to
  // 4096. A soft limit already at or above the wanted count is reported unchanged, so the count
  // can exceed the request.
  if (limits.rlim_cur < wanted) {
    rlim_t raised = wanted;
    if (limits.rlim_max != RLIM_INFINITY && raised > limits.rlim_max) raised = limits.rlim_max;
    struct rlimit next = limits;
    next.rlim_cur = raised;
    // If setrlimit refuses, the old soft limit stands and is what gets reported.
    if (::setrlimit(RLIMIT_NOFILE, &next) == 0) limits.rlim_cur = raised;
  }
  rlim_t granted = limits.rlim_cur;
  *count = granted > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(granted);
  return 0;
}

int32_t date_time(uint32_t* time, uint32_t* date, uint32_t* weekday, uint32_t* extra) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local {};
  // Packing: time holds hour, minute, second and the sub-second byte from the lowest byte up; date
  // holds the full year in bits 0-15, month 1-12 in bits 16-23 and day in bits 24-31; weekday 0 is
  // Sunday.
  localtime_r(&now.tv_sec, &local);
  // Nanoseconds divided by 4,000,000 give 0 to 249, which fits the top byte; 500,000,000 ns gives
  // 125.
  uint32_t quarter_ms = static_cast<uint32_t>(now.tv_nsec / 4000000);
  *time = static_cast<uint32_t>(local.tm_hour) | static_cast<uint32_t>(local.tm_min) << 8 |
          static_cast<uint32_t>(local.tm_sec) << 16 | quarter_ms << 24;
  *date = static_cast<uint32_t>(local.tm_year + 1900) |
          static_cast<uint32_t>(local.tm_mon + 1) << 16 |
          static_cast<uint32_t>(local.tm_mday) << 24;
  *weekday = static_cast<uint32_t>(local.tm_wday);
  if (extra != nullptr) *extra = 0;
  return 0;
}

}  // namespace tarvex::builtin
