// The benchmarks' images: a directory's files in name order, and a file
// read as a host reads a dump (open, fstat, read, close).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// The paths of `dir`'s entries but those whose names begin with a dot,
// sorted.
inline std::vector<std::string> sorted_files(const char* dir) {
  std::vector<std::string> paths;
  if (DIR* d = opendir(dir)) {
    while (const dirent* e = readdir(d)) {
      if (e->d_name[0] != '.')
        paths.push_back(std::string(dir) + "/" + e->d_name);
    }
    closedir(d);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The file's bytes; none where it cannot be read.
inline std::vector<uint8_t> read_file(const std::string& path) {
  std::vector<uint8_t> bytes;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0)
      close(fd);
    return bytes;
  }
  bytes.resize(static_cast<size_t>(st.st_size));
  const ssize_t n = read(fd, bytes.data(), bytes.size());
  bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  close(fd);
  return bytes;
}

}  // namespace bench
