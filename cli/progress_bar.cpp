/*
 * Draws a percentage bar on standard error, driven either by the engine's progress callback or by
 * show(). The constructor puts the static on_progress into the engine's progress system variable
 * and keeps the value it replaces. The destructor puts that value back and erases the drawn line.
 * A file-scope pointer sends each callback to the one live bar.
 */
#include "progress_bar.h"

#include <unistd.h>

#include <cstdio>

namespace tarvex_cli {
namespace {

constexpr int kBarWidth = 40;
// The engine passes no user data to the callback; one bar runs at a time.
ProgressBar* active_bar = nullptr;

intptr_t exchange_callback(intptr_t value) {
  SysvarPack pack{};
  pack.func = SET_SYSVARS_XB;
  pack.item = TX_SYSVAR_PROGRESS;
  pack.value = value;
  // After the call pack.value holds the previous setting, which the constructor keeps for the
  // destructor to restore. A failed call yields 0.
  return CallGate(&pack) == 0 ? pack.value : 0;
}

}  // namespace

ProgressBar::ProgressBar(std::string label) : label_(std::move(label)) {
  visible_ = isatty(STDERR_FILENO) == 1;
  if (!visible_) return;
  active_bar = this;
  previous_callback_ = exchange_callback(reinterpret_cast<intptr_t>(&ProgressBar::on_progress));
}

ProgressBar::~ProgressBar() {
  if (!visible_) return;
  (void)exchange_callback(previous_callback_);
  active_bar = nullptr;
  // \r moves to the start of the line and \033[K erases it, so the summary that follows starts on
  // a clean line.
  if (drawn_) std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
}

void ProgressBar::on_progress(ProgressRecord* progress) {
  // A reported percent of 0 is drawn as 100.
  if (active_bar != nullptr) active_bar->draw(progress->percent == 0 ? 100 : progress->percent);
}

void ProgressBar::draw(uint32_t percent) {
  // last_percent_ starts at 101, which no real percentage equals, so the first call always draws,
  // even at 0%.
  if (percent == last_percent_) return;
  last_percent_ = percent;
  // For example, 37% gives 37 * 40 / 100 = 14 hashes followed by 26 spaces.
  const int filled = static_cast<int>(percent) * kBarWidth / 100;
  std::fprintf(stderr, "\r%s [%.*s%*s] %3u%%", label_.c_str(), filled,
               "########################################", kBarWidth - filled, "", percent);
  std::fflush(stderr);
  drawn_ = true;
}

}  // namespace tarvex_cli
