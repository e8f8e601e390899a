// Codes of this area that are not built yet answer 8300 (bad function).
// Delete this file, code by code, as the operations are built.
#include "gate/operations.h"

namespace tarvex {

int32_t op_get_memo_size_xb(void*) { return 8300; }
int32_t op_get_memo_xb(void*) { return 8300; }
int32_t op_add_memo_xb(void*) { return 8300; }
int32_t op_update_memo_xb(void*) { return 8300; }
int32_t op_delete_memo_xb(void*) { return 8300; }
int32_t op_memo_file_xb(void*) { return 8300; }

}  // namespace tarvex

// Memo steps of the data-file codes, until the memo file code exists: a data
// file with memo bits gets 8702 (no memo file) from them.
#include "memo/memo_file.h"

namespace tarvex {

int32_t memo_create_file(const char*) { return 8702; }
int32_t memo_open_file(MemoState*, const char*, uint32_t) { return 8702; }
int32_t memo_close_file(MemoState*) { return 0; }
int32_t memo_write_header(MemoState*) { return 0; }
int32_t memo_reread_header(MemoState*) { return 0; }
int32_t memo_file_name(const char*, char*, uint32_t) { return 8702; }

}  // namespace tarvex
