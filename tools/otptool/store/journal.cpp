/*
 * Keeps a run's rows in an append-only file and later moves them into the database. The recording
 * side encodes a row, frames it with a kind, a length and a digest, and appends it; the reading
 * side walks the same frames and stops at the first that does not hold. judged collects file and
 * digest pairs from the entries, while replay writes the records in one transaction and then
 * removes the file. Replay needs a run record ahead of its entries and its finish, because the
 * run's number comes from there.
 */
#include "store/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "host/wire.h"
#include "io/names.h"

namespace otptool {

namespace {

// Each record: its kind ('R' run, 'E' entry, 'F' finish), its payload's
// length (4 bytes, little-endian), the payload, then its FNV-1a digest (4
// bytes). A payload is a row: its count, then each value's type and bytes.
uint32_t digest(std::string_view bytes) {
  uint32_t h = 2166136261u;
  for (unsigned char c : bytes)
    h = (h ^ c) * 16777619u;
  return h;
}

void put32(std::string& out, uint32_t v) {
  // The lowest byte goes first whatever the machine's own order: 258 is written as 2, 1, 0, 0.
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<char>(v >> (8 * i)));
}
void put64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i)
    out.push_back(static_cast<char>(v >> (8 * i)));
}

std::string encode(const db_row& values) {
  std::string out;
  put32(out, static_cast<uint32_t>(values.size()));
  for (const db_value& v : values) {
    // The type's number in the enum is written to the file, so reordering db_value::type would
    // make existing journals decode wrongly.
    out.push_back(static_cast<char>(v.kind));
    switch (v.kind) {
      case db_value::type::null:
        break;
      case db_value::type::integer:
        put64(out, static_cast<uint64_t>(v.integer));
        break;
      case db_value::type::real: {
        uint64_t bits;
        // The bits are copied, not printed, so a real comes back exactly as it was.
        std::memcpy(&bits, &v.real, sizeof bits);
        put64(out, bits);
        break;
      }
      case db_value::type::text:
      case db_value::type::blob:
        put32(out, static_cast<uint32_t>(v.text.size()));
        out += v.text;
        break;
    }
  }
  return out;
}

std::optional<db_row> decode(std::string_view payload) {
  wire::in in(payload);
  const uint32_t n = in.u32();
  // The count is checked before the row is sized by it, so a damaged count cannot ask for a huge
  // allocation.
  if (in.bad() || n > 100000)
    return std::nullopt;
  db_row row(n);
  for (db_value& v : row) {
    const uint8_t kind = in.u8();
    // 4 is blob, the last type; a type added to the enum needs this limit raised as well as a case
    // in both switches.
    if (in.bad() || kind > 4)
      return std::nullopt;
    v.kind = static_cast<db_value::type>(kind);
    switch (v.kind) {
      case db_value::type::null:
        break;
      case db_value::type::integer:
        v.integer = static_cast<int64_t>(in.u64());
        break;
      case db_value::type::real: {
        const uint64_t bits = in.u64();
        std::memcpy(&v.real, &bits, sizeof bits);
        break;
      }
      case db_value::type::text:
      case db_value::type::blob:
        v.text = in.text();
        break;
    }
    if (in.bad())
      return std::nullopt;
  }
  if (!in.whole())
    return std::nullopt;
  return row;
}

result<void> write_all(int fd, const std::string& bytes, const std::string& path) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A signal may interrupt the write before any byte is taken, and a write may take only part of
    // the bytes; the loop goes on from done in both cases. A write of 0 bytes sets no errno, so it
    // is reported as EIO.
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return failure{"cannot write " + quoted_name(path) + ": " +
                     std::strerror(n < 0 ? errno : EIO)};
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

result<run_journal> run_journal::open(const std::string& path) {
  // O_APPEND adds to a journal already there instead of overwriting its records.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0)
    return failure{"cannot write " + quoted_name(path) + ": " + std::strerror(errno)};
  return run_journal(path, fd);
}

run_journal::run_journal(run_journal&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_) {
  // The moved-from journal gives up the descriptor, or both destructors would close it.
  other.fd_ = -1;
}

run_journal::~run_journal() {
  if (fd_ >= 0)
    close(fd_);
}

result<void> run_journal::record(char kind, const db_row& values) {
  const std::string payload = encode(values);
  // The whole record is built first and its digest goes last, so a write cut short leaves a tail
  // the reader can tell from a record. A finish whose time has 20 characters has a payload of 4 +
  // 25 + 9 = 38 bytes and takes 1 + 4 + 38 + 4 = 47 in the file.
  std::string out(1, kind);
  put32(out, static_cast<uint32_t>(payload.size()));
  out += payload;
  put32(out, digest(payload));
  return write_all(fd_, out, path_);
}

result<void> run_journal::run(const run_header& h, std::optional<int64_t> id) {
  db_row values = header_values(h);
  // The run's number goes last, NULL when the database has not given one yet; replay then makes
  // the run itself.
  values.push_back(id ? db_value::of(*id) : db_value{});
  return record('R', values);
}

result<void> run_journal::entry(size_t seq, const entry_record& r) {
  // The run's number is written as 0 to hold its place; replay puts the real one there.
  return record('E', entry_values(0, seq, r));
}

result<void> run_journal::finish(const std::string& ended_at, int exit_status) {
  return record('F', {db_value::of(ended_at), db_value::of(static_cast<int64_t>(exit_status))});
}

result<void> run_journal::sync() {
  // The other methods only hand their bytes to the system; a record is asked onto the disk itself
  // by this call.
  if (fsync(fd_) != 0)
    return failure{"cannot write " + quoted_name(path_) + ": " + std::strerror(errno)};
  return {};
}

namespace {

// The journal's bytes; none where there is no journal.
result<std::optional<std::string>> journal_bytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT)
      return std::optional<std::string>();
    return failure{quoted_name(path) + ": " + std::strerror(errno)};
  }
  std::string bytes;
  char buf[1 << 16];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
    bytes.append(buf, static_cast<size_t>(n));
  close(fd);
  return std::optional<std::string>(std::move(bytes));
}

// Each whole record in turn, until the end or one cut short.
template <typename F>
void each_record(std::string_view bytes, F&& take) {
  wire::in in(bytes);
  for (;;) {
    const char kind = static_cast<char>(in.u8());
    const std::string payload = in.text();  // its length, then its bytes
    const uint32_t sum = in.u32();
    // Past a bad record the start of the next cannot be relied on, so the walk ends here instead
    // of skipping it.
    if (in.bad() || sum != digest(payload))
      return;
    std::optional<db_row> row = decode(payload);
    if (!row || !take(kind, *row))
      return;
  }
}

}  // namespace

std::set<std::pair<std::string, std::string>> run_journal::judged(const std::string& path) {
  std::set<std::pair<std::string, std::string>> found;
  const result<std::optional<std::string>> bytes = journal_bytes(path);
  if (!bytes || !*bytes)
    return found;
  // An entry's row: the run, the seq, then the row walk's columns (the
  // file first, the image's digest fourth).
  each_record(**bytes, [&](char kind, const db_row& row) {
    // Index 2 is the file and 5 the image's digest. An entry without a digest has NULL there and
    // is left out, and the same pair recorded twice counts once.
    if (kind == 'E' && row.size() > 5 && row[2].kind == db_value::type::text &&
        row[5].kind == db_value::type::text)
      found.emplace(row[2].text, row[5].text);
    return true;
  });
  return found;
}

result<std::optional<int64_t>> run_journal::replay(const std::string& path, database& db) {
  const result<std::optional<std::string>> read = journal_bytes(path);
  if (!read)
    return failure{read.error()};
  // No journal is no failure: the result holds an empty optional and the database is not touched.
  if (!*read)
    return std::optional<int64_t>();
  const std::string& bytes = **read;
  std::optional<int64_t> run;
  if (const result<void> begun = db.begin_write(false); !begun)
    return failure{begun.error()};
  // Starts as success and takes each step's outcome; the first failure makes the callback return
  // false, which ends the walk.
  result<void> done;
  // The end, or a record the station was killed writing, ends the replay.
  each_record(bytes, [&](char kind, db_row& row) {
    if (kind == 'R' && row.size() == 15) {
      // The number is taken off the end so that make_run gets the header's values alone.
      const db_value id = row.back();
      row.pop_back();
      if (!id.null()) {
        run = id.integer;
      } else {
        const result<int64_t> made = make_run(db, row);
        if (!made)
          done = failure{made.error()};
        else
          run = *made;
      }
    } else if (kind == 'E' && run && !row.empty()) {
      // Entries go to the run of the latest run record; before the first one, run is empty and
      // they are passed over.
      row[0] = db_value::of(*run);
      done = insert_entry_once(db, row);
    } else if (kind == 'F' && run && row.size() == 2) {
      done = mark_finished(db, *run, row[0].text, static_cast<int>(row[1].integer));
    }
    return static_cast<bool>(done);
  });
  if (done)
    done = db.commit();
  // Reached by a failed record or a failed commit alike. The journal stays on disk, so the replay
  // can be tried again.
  if (!done) {
    db.rollback();
    return failure{done.error()};
  }
  // Removed only after the commit, when the database holds the rows; removed earlier, a failed
  // commit would lose them.
  unlink(path.c_str());
  return run;
}

}  // namespace otptool
