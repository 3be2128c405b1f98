// Long work's progress, told on a terminal: on standard error, only where
// it is a terminal and the work has run past a second, redrawn at most five
// times a second on one line, and that line cleared at the end. Never in a
// pipe or a file, so that no log or output holds it.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace otptool {

class progress {
 public:
  // "check: 1,204 of 20,000 entries (6 %)", or without a total "trend:
  // 1,204 judgements read"; `shown` false: never shown (standard output
  // carries each entry's line to the same terminal).
  progress(std::string what, std::string unit, std::optional<size_t> total, bool shown = true);
  ~progress();
  progress(const progress&) = delete;
  progress& operator=(const progress&) = delete;

  void at(size_t done);
  // Clears the line, so that a line said on standard error stands alone.
  void clear();

 private:
  std::string what_, unit_;
  std::optional<size_t> total_;
  bool on_ = false;     // standard error is a terminal
  bool drawn_ = false;  // a line is on it
  std::chrono::steady_clock::time_point start_, last_;
};

// Whether standard output is a terminal (each entry's line is then the
// progress).
bool output_is_terminal();

// Clears the progress line on the terminal, if one is drawn, so that a
// line said on standard error (say()) stands alone; it is drawn again at
// the next step.
void clear_progress();

}  // namespace otptool
