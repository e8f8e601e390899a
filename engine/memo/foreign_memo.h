// Internal to the memo files: opening the memo file a table's version byte
// names, and reading memos of the formats of other writers
// (foreign_memo_format.h). Every change to such a file is refused with 8711
// (TX_MEMO_FOREIGN_FORMAT) by the memo operations, so it stays as it was.
#pragma once

#include <cstdint>

#include "memo/memo_file.h"

namespace tarvex {

// Whether a table of this version byte has a memo file that must be there
// (a missing one is 8701 at open).
bool memo_required(uint8_t version);
// Whether a table of this version byte may have a memo file beside it
// (Visual FoxPro tables have one only when they have memo fields).
bool memo_possible(uint8_t version);

// Opens the memo file of `data_file_name` for a table of `version`: our own
// .dbt, a dBASE III .dbt, or a FoxPro .fpt, each found by the case rule of
// memo_open_file, and sets memo->format. Statuses: those of memo_open_file,
// and 8703 for an .fpt whose block size is 0.
[[nodiscard]] int32_t memo_open_for_version(MemoState* memo, const char* data_file_name,
                                            uint32_t open_mode, uint8_t version);

// GET_MEMO_SIZE_XB and GET_MEMO_XB for memo files of the other formats, with
// the statuses of memo_get_size and memo_get (38 for a memo whose length
// runs past the end of the file).
[[nodiscard]] int32_t foreign_memo_get_size(MemoState* memo, uint32_t number, uint32_t* length);
[[nodiscard]] int32_t foreign_memo_get(MemoState* memo, uint32_t number, uint32_t offset,
                                       void* buffer, uint32_t* count);

}  // namespace tarvex
