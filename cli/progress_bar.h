// A progress bar on standard error. For REINDEX_XB and PACK_RECORDS_XB the
// engine's progress callback (system variable 43) drives it; work the tool
// does itself (import) calls show(). It draws only when standard error is a
// terminal, so pipes and logs stay clean.
#pragma once

#include <tarvex/tarvex.h>

#include <cstdint>
#include <string>

namespace tarvex_cli {

class ProgressBar {
 public:
  // Installs the callback; `label` leads the bar ("reindex", "pack").
  explicit ProgressBar(std::string label);
  // Clears the bar's line and puts the previous callback back.
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Whether anything is drawn (standard error is a terminal).
  bool visible() const { return visible_; }
  // Shows `done` of `total` (redrawn only when the percentage changes).
  void show(uint64_t done, uint64_t total) {
    if (visible_ && total > 0) draw(static_cast<uint32_t>(done * 100 / total));
  }

 private:
  static void on_progress(ProgressRecord* progress);
  void draw(uint32_t percent);

  std::string label_;
  bool visible_ = false;
  bool drawn_ = false;
  uint32_t last_percent_ = 101;
  intptr_t previous_callback_ = 0;
};

}  // namespace tarvex_cli
