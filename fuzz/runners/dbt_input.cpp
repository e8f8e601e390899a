// The DBT runner: byte 0 is a control byte, the rest the memo file of a fixed
// data file. Memos are measured and read at a few numbers (the first blocks,
// around the header's next free block, far beyond the file), then one is
// added, updated, truncated and deleted. A memo added or rewritten must read
// back exactly, whatever the rest of the file holds.
#include <cstring>
#include <string>
#include <vector>

#include "runners/fuzz_inputs.h"
#include "runners/scratch_files.h"

namespace tarvex::fuzz {
namespace {

constexpr uint32_t kMaxRead = 1 << 16;

class MemoCalls {
 public:
  explicit MemoCalls(int32_t handle) : handle_(handle) {}

  int32_t size_of(uint32_t number, uint32_t* size) {
    MemoPack pack = make(GET_MEMO_SIZE_XB, number);
    const int32_t status = CallGate(&pack);
    *size = pack.count;
    return status;
  }
  int32_t get(uint32_t number, uint32_t offset, uint32_t count, std::vector<uint8_t>* out) {
    out->assign(count, 0);
    MemoPack pack = make(GET_MEMO_XB, number);
    pack.buffer = out->data();
    pack.offset = offset;
    pack.count = count;
    const int32_t status = CallGate(&pack);
    if (status == 0) out->resize(pack.count);
    return status;
  }
  int32_t add(const std::vector<uint8_t>& text, uint32_t* number) {
    MemoPack pack = make(ADD_MEMO_XB, 0);
    pack.buffer = const_cast<uint8_t*>(text.data());
    pack.count = uint32_t(text.size());
    const int32_t status = CallGate(&pack);
    *number = pack.memo;
    return status;
  }
  int32_t update(uint32_t* number, uint32_t offset, const uint8_t* text, uint32_t count) {
    MemoPack pack = make(UPDATE_MEMO_XB, *number);
    pack.buffer = const_cast<uint8_t*>(text);
    pack.offset = offset;
    pack.count = count;
    const int32_t status = CallGate(&pack);
    if (status == 0) *number = pack.memo;
    return status;
  }
  int32_t remove(uint32_t number) {
    MemoPack pack = make(DELETE_MEMO_XB, number);
    return CallGate(&pack);
  }

  // A memo that was just written must hold exactly `text`.
  void expect(uint32_t number, const std::vector<uint8_t>& text, const char* after) {
    uint32_t size = 0;
    int32_t status = size_of(number, &size);
    if (status != 0 || size != text.size()) finding(after, status, "(size)");
    std::vector<uint8_t> back;
    status = get(number, 0, size, &back);
    if (status != 0 || back != text) finding(after, status, "(bytes)");
  }

 private:
  MemoPack make(int32_t func, uint32_t number) const {
    MemoPack pack{};
    pack.func = func;
    pack.handle = handle_;
    pack.memo = number;
    return pack;
  }
  int32_t handle_;
};

std::vector<uint8_t> text_of(uint32_t length, uint8_t seed) {
  std::vector<uint8_t> text(length);
  for (uint32_t i = 0; i < length; ++i) text[i] = uint8_t(seed + i * 7);
  return text;
}

void probe(MemoCalls* memos, uint32_t number) {
  uint32_t size = 0;
  if (memos->size_of(number, &size) != 0) return;
  std::vector<uint8_t> out;
  (void)memos->get(number, 0, size < kMaxRead ? size : kMaxRead, &out);
  (void)memos->get(number, size / 2, 16, &out);
}

}  // namespace

void run_dbt_input(const uint8_t* data, size_t size, const std::string& dir) {
  if (size == 0) return;
  const uint8_t control = data[0];
  const std::string table = dir + "/memo.dbf", memo_file = dir + "/memo.dbt";
  if (ensure_fixed_table(table, true) != 0) return;
  if (!write_file(memo_file, data + 1, size - 1)) return;
  int32_t handle = 0;
  if (const int32_t status = open_data(table, &handle); status != 0) {
    if (status == TX_MEMO_NOT_OPENED) (void)close_data(handle);
    return;
  }
  MemoCalls memos(handle);
  uint32_t next_free = 0;
  if (size >= 5) std::memcpy(&next_free, data + 1, 4);  // little-endian host
  for (uint32_t number : {0u, 1u, 2u, 3u, next_free - 1, next_free, next_free + 1, 0xFFFFFFFFu}) {
    probe(&memos, number);
  }

  // Lengths from the control byte: up to about two blocks of 512.
  const std::vector<uint8_t> first = text_of(1 + control * 4u, control);
  uint32_t added = 0;
  if (memos.add(first, &added) == 0) {
    memos.expect(added, first, "an added memo does not read back");
    std::vector<uint8_t> grown = text_of(first.size() + 700, uint8_t(control + 1));
    if (memos.update(&added, 0, grown.data(), uint32_t(grown.size())) == 0) {
      memos.expect(added, grown, "a grown memo does not read back");
      if (memos.update(&added, 0, nullptr, 5) == 0) {
        grown.resize(5);
        memos.expect(added, grown, "a truncated memo does not read back");
      }
    }
    (void)memos.remove(added);
  }
  const uint8_t patch[4] = {'p', 'a', 't', 'c'};
  uint32_t one = 1;
  (void)memos.update(&one, control % 16, patch, sizeof patch);
  (void)memos.remove(1);
  MemoFilePack header{};
  header.func = MEMO_FILE_XB;
  header.handle = handle;
  header.subfunction = TX_MEMO_FILE_WRITE_HEADER;
  (void)CallGate(&header);
  header.subfunction = TX_MEMO_FILE_REREAD_HEADER;
  (void)CallGate(&header);
  (void)close_data(handle);
}

}  // namespace tarvex::fuzz
