// What a process that runs the build under judgement (a worker, the proof's
// child) is confined to before the build is loaded: no descriptor but its
// own (standard input /dev/null; standard output and error a file of no
// name that is read back after each image, standard error left as it was
// in sanitizer builds, whose reports it carries; every inherited one
// closed, so that nothing the build writes reaches the tool's output, its
// database or another file it holds); no core file; at most so much memory
// and so large a file. It reads the lot's entries under the directory the
// tool started in, whatever directory the build changes to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace otptool {

// The memory a judging process may take (its data: heap and private
// writable mappings), unless told otherwise.
inline constexpr uint64_t kJudgeMemoryBytes = uint64_t{1} << 30;

// What is kept of the build's output for one image; the rest is counted.
inline constexpr size_t kBuildOutputBytes = 64 * 1024;

struct sandbox_limits {
  uint64_t memory_bytes = kJudgeMemoryBytes;  // 0: no limit (a 32-bit ARM build's qemu-arm)
  // The system calls judging never needs forbidden (seccomp): creating
  // processes, running programs, sockets, opening files to write, changing
  // directory, ids or limits, tracing, signalling another process. Off
  // where the process starts the ARM host under qemu-arm.
  bool filter = true;
};

// A sanitizer build keeps standard error (its reports) and sets no memory
// limit (its shadow memory is as large as the address space).
bool sanitized_build();

// Makes the filter's program once, in the tool's own process before it
// forks (each confined process then only loads it).
void prepare_filter();

// The confinement of a worker that judges with `memory_bytes` at most; one
// that starts the 32-bit ARM host is neither limited (qemu-arm reserves the
// guest's whole space) nor filtered (it starts a program).
inline sandbox_limits judging_limits(bool starts_arm_host, uint64_t memory_bytes) {
  return {starts_arm_host ? 0 : memory_bytes, !starts_arm_host};
}

// A process that made a forbidden call ends with one of these statuses;
// what it tried, in words ("the build tried to create a process"), or
// none for any other status.
const char* forbidden_call(int exit_status);

// Whether this build and kernel filter system calls: "" where they do,
// else why not (said once by --version and at the start of a run).
const char* filter_missing();

// In the child, right after fork: confines it, keeping the descriptors
// `keep` (its pipes) and the start directory's (io/input_file.h).
void confine(std::initializer_list<int> keep, const sandbox_limits& limits);

// In a process that judges image after image (a worker, the ARM host):
// the memory it frees is kept for the next image, not given back to the
// system and faulted in again (each image makes and frees records of 76 KB
// and more, which glibc would return at each free).
void keep_freed_memory();

// In a confined process: what the build wrote to its standard output and
// error since this was last asked, in the order written (at most
// kBuildOutputBytes of it, then "[N more bytes]"); "" elsewhere.
std::string take_build_output();

}  // namespace otptool
