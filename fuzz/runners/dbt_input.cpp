// The DBT runner: byte 0 is a control byte, the rest the memo file of a fixed
// data file. Memos are measured and read at a few numbers (the first blocks,
// around the header's next free block, far beyond the file), then one is
// added, updated, truncated and deleted. A memo added or rewritten must read
// back exactly, whatever the rest of the file holds, and every other memo
// found before the changes (a memo marker at a block the probes reach, not
// overlapping another such memo) must read back unchanged after each change.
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

// A memo seen before the changes, with the blocks it spans.
struct LiveMemo {
  uint32_t number;
  uint64_t end;  // one past its last block
  std::vector<uint8_t> bytes;
};

// The memos at `numbers` that read back whole, less any two that overlap
// (changing one of them changes the other by design).
std::vector<LiveMemo> live_memos(MemoCalls* memos, const std::vector<uint32_t>& numbers,
                                 uint32_t block_size) {
  std::vector<LiveMemo> found;
  for (uint32_t number : numbers) {
    uint32_t size = 0;
    std::vector<uint8_t> bytes;
    if (number == 0 || memos->size_of(number, &size) != 0 || size > kMaxRead ||
        memos->get(number, 0, size, &bytes) != 0 || bytes.size() != size) {
      continue;
    }
    const uint64_t end = number + (uint64_t{size} + 8 + block_size - 1) / block_size;
    bool seen = false;
    for (const LiveMemo& memo : found) seen = seen || memo.number == number;
    if (!seen) found.push_back({number, end, bytes});
  }
  std::vector<LiveMemo> apart;
  for (const LiveMemo& a : found) {
    bool overlaps = false;
    for (const LiveMemo& b : found) {
      if (&a != &b && a.number < b.end && b.number < a.end) overlaps = true;
    }
    if (!overlaps) apart.push_back(a);
  }
  return apart;
}

// Every live memo but `changed` (0: none) still holds its bytes.
void expect_others_intact(MemoCalls* memos, const std::vector<LiveMemo>& live, uint32_t changed,
                          const char* after) {
  for (const LiveMemo& memo : live) {
    if (memo.number == changed) continue;
    std::vector<uint8_t> bytes;
    const int32_t status = memos->get(memo.number, 0, uint32_t(memo.bytes.size()), &bytes);
    if (status != 0 || bytes != memo.bytes) finding(after, status, "(another memo changed)");
  }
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
  uint32_t next_free = 0, block_size = 0;
  if (size >= 5) std::memcpy(&next_free, data + 1, 4);  // little-endian host
  if (size >= 25) std::memcpy(&block_size, data + 21, 4);
  for (uint32_t number : {0u, 1u, 2u, 3u, next_free - 1, next_free, next_free + 1, 0xFFFFFFFFu}) {
    probe(&memos, number);
  }
  std::vector<uint32_t> numbers;
  for (uint32_t n = 1; n <= 16; ++n) numbers.push_back(n);
  for (uint32_t n : {next_free - 2, next_free - 1, next_free + 1}) numbers.push_back(n);
  const std::vector<LiveMemo> live =
      block_size >= 24 ? live_memos(&memos, numbers, block_size) : std::vector<LiveMemo>{};

  // Lengths from the control byte: up to about two blocks of 512.
  const std::vector<uint8_t> first = text_of(1 + control * 4u, control);
  uint32_t added = 0;
  if (memos.add(first, &added) == 0) {
    memos.expect(added, first, "an added memo does not read back");
    expect_others_intact(&memos, live, 0, "an add");
    std::vector<uint8_t> grown = text_of(first.size() + 700, uint8_t(control + 1));
    if (memos.update(&added, 0, grown.data(), uint32_t(grown.size())) == 0) {
      memos.expect(added, grown, "a grown memo does not read back");
      expect_others_intact(&memos, live, 0, "a grow");
      if (memos.update(&added, 0, nullptr, 5) == 0) {
        grown.resize(5);
        memos.expect(added, grown, "a truncated memo does not read back");
        expect_others_intact(&memos, live, 0, "a truncation");
      }
    }
    if (memos.remove(added) == 0) expect_others_intact(&memos, live, 0, "a delete");
    // Added again, into what the changes freed.
    const std::vector<uint8_t> again = text_of(1 + control * 9u, uint8_t(control + 2));
    if (memos.add(again, &added) == 0) {
      memos.expect(added, again, "a memo added again does not read back");
      expect_others_intact(&memos, live, 0, "a second add");
    }
  }
  const uint8_t patch[4] = {'p', 'a', 't', 'c'};
  uint32_t one = 1;
  if (memos.update(&one, control % 16, patch, sizeof patch) == 0) {
    expect_others_intact(&memos, live, 1, "an update of memo 1");
  }
  if (memos.remove(one) == 0) expect_others_intact(&memos, live, 1, "a delete of memo 1");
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
