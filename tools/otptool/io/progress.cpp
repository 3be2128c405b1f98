/*
 * Draws one status line on standard error, each redraw going back to the line's start and erasing
 * it first. at() records its object in g_drawn, through which clear_progress() erases the line
 * without knowing whose it is. The destructor clears too, so the pointer does not outlive its
 * object.
 */
#include "io/progress.h"

#include <unistd.h>

#include <cstdio>

#include "io/number_text.h"
#include "io/printf_string.h"

namespace otptool {

namespace {

// The progress whose line is on the terminal now.
progress* g_drawn = nullptr;

void put(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(2, text.data() + done, text.size() - done);
    if (n <= 0)
      return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

progress::progress(std::string what, std::string unit, std::optional<size_t> total, bool shown)
    : what_(std::move(what)),
      unit_(std::move(unit)),
      total_(total),
      on_(shown && isatty(2) == 1),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

progress::~progress() {
  clear();
}

void progress::clear() {
  if (drawn_)
    put("\r\033[K");
  drawn_ = false;
  if (g_drawn == this)
    g_drawn = nullptr;
}

void progress::at(size_t done) {
  if (!on_)
    return;
  const auto now = std::chrono::steady_clock::now();
  // After clear() drawn_ is false, so the next step redraws at once instead of waiting out the 200
  // ms.
  if (now - start_ < std::chrono::seconds(1) ||
      (drawn_ && now - last_ < std::chrono::milliseconds(200)))
    return;
  last_ = now;
  drawn_ = true;
  g_drawn = this;
  std::string line = "\r\033[K" + what_ + ": " + grouped(done);
  // A total of 0 takes the plain form, which avoids dividing by zero; 1204 of 20000 gives 6.02,
  // shown as 6 %.
  if (total_ && *total_ > 0)
    line += " of " + grouped(*total_) + " " + unit_ +
            printf_string(" (%.0f %%)",
                          100.0 * static_cast<double>(done) / static_cast<double>(*total_));
  else
    line += " " + unit_;
  put(line);
}

bool output_is_terminal() {
  return isatty(1) == 1;
}

void clear_progress() {
  if (g_drawn != nullptr)
    g_drawn->clear();
}

}  // namespace otptool
