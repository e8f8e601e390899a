// The CallGate: the engine's one entry point.
//
// Order of the checks, and why:
//   1. the code range, before any mutex work, so a wild pack costs nothing;
//   2. SET_VECTORS_XB before the first start-up runs without a mutex, so a
//      host can replace the mutex routines themselves before INIT_XB;
//   3. the mutex is created on first use (also for codes that do not take it);
//   4. codes of the mutex-required set wait for it (system variable 31);
//   5. the start-up state is checked while holding the mutex, so INIT_XB and
//      EXIT_XB never interleave with other mutex-taking operations;
//   6. the status field is cleared (QUERY_LAST_ERROR_XB reads it as input);
//   7. the operation runs through a 102-entry table;
//   8. the mutex is released; after EXIT_XB the shutdown lets every waiter
//      through and closes it (gate_entry.h).
// Every call that waits for the mutex or runs without it is counted from
// entry to return, so that a shutdown never closes the mutex under a waiter
// or frees what a mutex-free code reads. A mutex-taking call that finds the
// built-in mutex free needs no count (see CallGate).
// A nonzero result goes into the status field for every code but the list
// operations, which store their status in the failing pack themselves and
// return a pack position.
#include <array>

#include "gate/gate_entry.h"
#include "core/engine_control.h"
#include "gate/operations.h"
#include "platform/services.h"

namespace tarvex {
namespace {

constexpr uint32_t kTableSize = TX_LAST_FUNCTION_CODE + 1;

// Codes without an operation: they fail with 8300 once the engine runs.
constexpr uint32_t kReservedCodes[] = {3,  5,  9,  15, 16, 17, 18, 19, 28, 29,
                                       38, 39, 48, 49, 55, 56, 57, 58, 78, 79};
// Codes that only read state and run without the engine mutex.
constexpr uint32_t kMutexFreeCodes[] = {QUERY_MEMORY_XB,  STAT_HANDLE_XB,   QUERY_LAST_ERROR_XB,
                                        QUERY_SYSVARS_XB, QUERY_VECTORS_XB, STAT_DATA_XB,
                                        STAT_INDEX_XB,    CHECK_REMOTE_XB};
constexpr uint32_t kListCodes[] = {INSERT_XB, UPDATE_XB, REINDEX_XB, LOCK_XB, UNLOCK_XB, RELOCK_XB};

template <size_t N>
constexpr bool listed(const uint32_t (&codes)[N], uint32_t code) {
  for (uint32_t c : codes) {
    if (c == code) return true;
  }
  return false;
}

// The mutex-required set as four 32-bit words: bit n of word k is code 32k+n.
constexpr std::array<uint32_t, 4> mutex_required_bitmap() {
  std::array<uint32_t, 4> words{};
  for (uint32_t code = 1; code < kTableSize; ++code) {
    if (listed(kReservedCodes, code) || listed(kMutexFreeCodes, code)) continue;
    words[code / 32] |= 1u << (code % 32);
  }
  return words;
}

constexpr std::array<uint32_t, 4> kMutexRequired = mutex_required_bitmap();
static_assert(kMutexRequired[0] == 0xCF705846 && kMutexRequired[1] == 0xF87CFF3D &&
              kMutexRequired[2] == 0xFFBF3FFF && kMutexRequired[3] == 0x0000003F);

bool needs_mutex(uint32_t code) { return (kMutexRequired[code / 32] >> (code % 32)) & 1u; }

int32_t op_reserved(void*) { return TX_BAD_FUNCTION; }

constexpr std::array<Operation, kTableSize> kOperations = [] {
  std::array<Operation, kTableSize> table{};
  for (auto& entry : table) entry = op_reserved;
  table[INIT_XB] = op_init_xb;
  table[EXIT_XB] = op_exit_xb;
  table[QUERY_MEMORY_XB] = op_query_memory_xb;
  table[BACKUP_FILE_XB] = op_backup_file_xb;
  table[STAT_HANDLE_XB] = op_stat_handle_xb;
  table[QUERY_LAST_ERROR_XB] = op_query_last_error_xb;
  table[QUERY_SYSVARS_XB] = op_query_sysvars_xb;
  table[SET_SYSVARS_XB] = op_set_sysvars_xb;
  table[PROBE_ENGINE_XB] = op_probe_engine_xb;
  table[QUERY_VECTORS_XB] = op_query_vectors_xb;
  table[SET_VECTORS_XB] = op_set_vectors_xb;
  table[CREATE_DATA_XB] = op_create_data_xb;
  table[OPEN_DATA_XB] = op_open_data_xb;
  table[CLOSE_DATA_XB] = op_close_data_xb;
  table[STAT_DATA_XB] = op_stat_data_xb;
  table[READ_DATA_HEADER_XB] = op_read_data_header_xb;
  table[FLUSH_DATA_HEADER_XB] = op_flush_data_header_xb;
  table[COPY_DATA_HEADER_XB] = op_copy_data_header_xb;
  table[ZAP_DATA_XB] = op_zap_data_xb;
  table[CREATE_INDEX_XB] = op_create_index_xb;
  table[OPEN_INDEX_XB] = op_open_index_xb;
  table[CLOSE_INDEX_XB] = op_close_index_xb;
  table[STAT_INDEX_XB] = op_stat_index_xb;
  table[READ_INDEX_HEADER_XB] = op_read_index_header_xb;
  table[FLUSH_INDEX_HEADER_XB] = op_flush_index_header_xb;
  table[COPY_INDEX_HEADER_XB] = op_copy_index_header_xb;
  table[ZAP_INDEX_XB] = op_zap_index_xb;
  table[GET_DESCRIPTOR_XB] = op_get_descriptor_xb;
  table[GET_RECORD_XB] = op_get_record_xb;
  table[ADD_RECORD_XB] = op_add_record_xb;
  table[UPDATE_RECORD_XB] = op_update_record_xb;
  table[DELETE_RECORD_XB] = op_delete_record_xb;
  table[UNDELETE_RECORD_XB] = op_undelete_record_xb;
  table[REMOVE_LAST_RECORD_XB] = op_remove_last_record_xb;
  table[PACK_RECORDS_XB] = op_pack_records_xb;
  table[GET_MEMO_SIZE_XB] = op_get_memo_size_xb;
  table[GET_MEMO_XB] = op_get_memo_xb;
  table[ADD_MEMO_XB] = op_add_memo_xb;
  table[UPDATE_MEMO_XB] = op_update_memo_xb;
  table[DELETE_MEMO_XB] = op_delete_memo_xb;
  table[MEMO_FILE_XB] = op_memo_file_xb;
  table[FIRST_KEY_XB] = op_first_key_xb;
  table[EQUAL_KEY_XB] = op_equal_key_xb;
  table[NEXT_KEY_XB] = op_next_key_xb;
  table[PREV_KEY_XB] = op_prev_key_xb;
  table[LAST_KEY_XB] = op_last_key_xb;
  table[STORE_KEY_XB] = op_store_key_xb;
  table[DELETE_KEY_XB] = op_delete_key_xb;
  table[BUILD_KEY_XB] = op_build_key_xb;
  table[CURRENT_KEY_XB] = op_current_key_xb;
  table[FIND_RECORD_KEY_XB] = op_find_record_key_xb;
  table[GET_FIRST_XB] = op_get_first_xb;
  table[GET_EQUAL_XB] = op_get_equal_xb;
  table[GET_NEXT_XB] = op_get_next_xb;
  table[GET_PREV_XB] = op_get_prev_xb;
  table[GET_LAST_XB] = op_get_last_xb;
  table[INSERT_XB] = op_insert_xb;
  table[UPDATE_XB] = op_update_xb;
  table[REINDEX_XB] = op_reindex_xb;
  table[LOCK_XB] = op_lock_xb;
  table[UNLOCK_XB] = op_unlock_xb;
  table[LOCK_INDEX_XB] = op_lock_index_xb;
  table[UNLOCK_INDEX_XB] = op_unlock_index_xb;
  table[LOCK_DATA_XB] = op_lock_data_xb;
  table[UNLOCK_DATA_XB] = op_unlock_data_xb;
  table[CHECK_REMOTE_XB] = op_check_remote_xb;
  table[RELOCK_XB] = op_relock_xb;
  table[RELOCK_INDEX_XB] = op_relock_index_xb;
  table[RELOCK_DATA_XB] = op_relock_data_xb;
  table[DELETE_FILE_XB] = op_delete_file_xb;
  table[RENAME_FILE_XB] = op_rename_file_xb;
  table[CREATE_FILE_XB] = op_create_file_xb;
  table[OPEN_FILE_XB] = op_open_file_xb;
  table[SEEK_FILE_XB] = op_seek_file_xb;
  table[READ_FILE_XB] = op_read_file_xb;
  table[WRITE_FILE_XB] = op_write_file_xb;
  table[CLOSE_FILE_XB] = op_close_file_xb;
  table[ACCESS_FILE_XB] = op_access_file_xb;
  table[EXPAND_FILE_XB] = op_expand_file_xb;
  table[MAKE_DIR_XB] = op_make_dir_xb;
  table[COMMIT_FILE_XB] = op_commit_file_xb;
  return table;
}();

// The engine mutex, created through the mutex-creation service when there
// is none. Two threads may race here: the loser closes its own mutex and
// uses the winner's, so there is only ever one engine mutex.
int32_t ensure_mutex(intptr_t* mutex) {
  *mutex = gate::mutex_handle();
  if (*mutex != 0) return 0;
  intptr_t fresh = 0;
  int32_t status = os::create_mutex(&fresh);
  if (status != 0) return status;
  *mutex = gate::install_mutex(fresh);
  if (*mutex != fresh) (void)os::close_mutex(fresh);
  return 0;
}

int32_t finish(PackHead* head, int32_t result) {
  head->status = result;
  return result;
}

// Steps 5 to 7, once the call holds the mutex or runs without it.
inline int32_t run_operation(uint32_t code, void* pack) {
  auto* head = static_cast<PackHead*>(pack);
  if (code != INIT_XB && !gate::initialised()) return finish(head, TX_NOT_STARTED);
  if (code == EXIT_XB && operation_depth() > 1) {
    // From inside a running operation: it still uses what EXIT_XB would free.
    return finish(head, TX_OPERATION_RUNNING);
  }
  if (code != QUERY_LAST_ERROR_XB) head->status = 0;
  const int32_t result = kOperations[code](pack);
  if (result != 0 && !listed(kListCodes, code)) head->status = result;
  return result;
}

// Steps 3 to 9 for a call counted in by the gate.
int32_t run_counted(uint32_t code, void* pack) {
  auto* head = static_cast<PackHead*>(pack);
  intptr_t mutex = 0;
  int32_t status = ensure_mutex(&mutex);
  if (status != 0) return finish(head, status);

  const bool holds_mutex = needs_mutex(code);
  if (holds_mutex) {
    status = gate::take_engine_mutex(mutex, static_cast<uint32_t>(sysvar(TX_SYSVAR_MUTEX_WAIT_MS)));
    if (status != 0) return finish(head, status);
  }

  const int32_t result = run_operation(code, pack);

  if (!holds_mutex) return result;
  if (code == EXIT_XB && result == 0) {
    gate::finish_shutdown(mutex);  // releases and closes the mutex
  } else {
    gate::release_engine_mutex(mutex);
  }
  return result;
}

}  // namespace

}  // namespace tarvex

extern "C" int32_t CallGate(void* pack) {
  using namespace tarvex;
  auto* head = static_cast<PackHead*>(pack);
  const uint32_t code = static_cast<uint32_t>(head->func);
  if (code == 0 || code >= kTableSize) return finish(head, TX_BAD_FUNCTION);

  if (code == SET_VECTORS_XB && gate::pre_start()) {
    head->status = 0;
    int32_t result = op_set_vectors_xb(pack);
    if (result != 0) head->status = result;
    return result;
  }

  // The common case, a mutex-taking code finding the built-in mutex free,
  // goes in without being counted: while it holds the mutex no shutdown can
  // run, and the mutex's memory outlives its close. INIT_XB and EXIT_XB,
  // which change the start-up state, always take the counted way.
  if (needs_mutex(code) && code != INIT_XB && code != EXIT_XB) {
    const intptr_t mutex = gate::mutex_handle();
    if (mutex != 0) {
      const int32_t status = gate::try_engine_mutex(mutex);
      if (status == 0) {
        const int32_t result = run_operation(code, pack);
        gate::release_engine_mutex(mutex);
        return result;
      }
      if (status == TX_MUTEX_ABANDONED) return finish(head, status);
    }
  }

  if (int32_t status = gate::enter_call()) return finish(head, status);
  const int32_t result = run_counted(code, pack);
  gate::leave_call();
  return result;
}
