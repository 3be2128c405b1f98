// The PostgreSQL connection, through libpq: statements prepared once per
// connection, values sent as text (bytes as binary), rows read one at a
// time (single-row mode), so that a query over millions of entries holds
// one row.

#include <charconv>
#include <map>

#include "store/database.h"
#include "store/libpq.h"

namespace otptool {

std::unique_ptr<database> postgres_database(PGconn* db, std::string name);

namespace {

// Type numbers of the server's catalogue (pg_type), as every server has them.
constexpr Oid kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kFloat4 = 700,
              kFloat8 = 701, kNumeric = 1700;

// The advisory lock that serialises changes of the schema between stations
// starting at once ("otptool" in ASCII).
constexpr long long kSchemaLock = 0x6f7470746f6f6cLL;

// Owns the PGconn it is given and closes it in its destructor. libpq handles one command at a time
// on a connection, so a `row` callback must not run another statement on the same object while
// rows are still coming.
class postgres_connection : public database {
 public:
  postgres_connection(PGconn* db, std::string name) : db_(db), name_(std::move(name)) {}
  ~postgres_connection() override { pq().finish(db_); }
  db_kind kind() const override { return db_kind::postgresql; }
  const std::string& name() const override { return name_; }

  // Prepares the statement on first use, sends it with its values, then gives `row` each row until
  // it returns false. Rows may already have been handed over when a failure is returned, as a
  // query can fail partway.
  result<void> run(std::string_view sql, std::span<const db_value> params,
                   const std::function<bool(const db_row&)>& row) override {
    std::string statement;
    if (const auto kept = prepared_.find(sql); kept != prepared_.end()) {
      statement = kept->second;
    } else {
      // The number of statements kept makes the name: the first is otptool_0, the next otptool_1.
      // A failed prepare adds nothing to the map, so its name is free for the next one.
      statement = "otptool_" + std::to_string(prepared_.size());
      // No parameter types are given, so the server infers each from the SQL; where the use leaves
      // a type open, the SQL needs a CAST.
      PGresult* p = pq().prepare(db_, statement.c_str(), std::string(sql).c_str(), 0, nullptr);
      const bool ok = pq().resultStatus(p) == PGRES_COMMAND_OK;
      pq().clear(p);
      if (!ok)
        return error();
      prepared_.emplace(std::string(sql), statement);
    }
    std::vector<std::string> texts(params.size());
    std::vector<const char*> values(params.size());
    std::vector<int> lengths(params.size()), formats(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
      const db_value& v = params[i];
      char buf[32];
      switch (v.kind) {
        case db_value::type::null:
          // Goes on to the next parameter, past the assignments below the switch: values[i] stays
          // a null pointer, which libpq sends as SQL NULL.
          continue;
        case db_value::type::integer:
          texts[i] = std::to_string(v.integer);
          break;
        case db_value::type::real:
          // The shortest text that reads back as the same double, at most 24 characters, so `buf`
          // holds it.
          texts[i].assign(buf, std::to_chars(buf, buf + sizeof buf, v.real).ptr);
          break;
        case db_value::type::text:
          texts[i] = v.text;
          break;
        case db_value::type::blob:
          texts[i] = v.text;
          formats[i] = 1;
          break;
      }
      values[i] = texts[i].c_str();
      lengths[i] = static_cast<int>(texts[i].size());
    }
    if (!pq().sendQueryPrepared(db_, statement.c_str(), static_cast<int>(params.size()),
                                values.data(), lengths.data(), formats.data(), 0))
      return error();
    // Has to come after the send and before the first getResult().
    pq().setSingleRowMode(db_);
    std::string failed;
    bool wanted = true;
    db_row out;
    // Read to the end even after `row` has declined more: until getResult() returns null the
    // connection accepts no new command. Rows no longer wanted are cleared unread, and the first
    // error is the one kept.
    while (PGresult* r = pq().getResult(db_)) {
      const ExecStatusType st = pq().resultStatus(r);
      if (st == PGRES_SINGLE_TUPLE && wanted && row) {
        out.assign(static_cast<size_t>(pq().nfields(r)), db_value{});
        for (int c = 0; c < pq().nfields(r); ++c)
          out[static_cast<size_t>(c)] = column(r, c);
        wanted = row(out);
      } else if (st != PGRES_SINGLE_TUPLE && st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK &&
                 failed.empty()) {
        failed = pq().resultErrorMessage(r);
      }
      pq().clear(r);
    }
    if (!failed.empty())
      return failure{name_ + ": " + one_line(failed)};
    return {};
  }

  result<void> script(std::string_view sql) override {
    PGresult* r = pq().exec(db_, std::string(sql).c_str());
    const ExecStatusType st = pq().resultStatus(r);
    const std::string message = pq().resultErrorMessage(r);
    pq().clear(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
      return failure{name_ + ": " + one_line(message)};
    return {};
  }

  result<void> begin_write(bool schema) override {
    if (result<void> begun = script("BEGIN"); !begun)
      return begun;
    // The lock belongs to the transaction, so COMMIT or ROLLBACK releases it; a second station
    // waits here until then.
    if (schema)
      return script("SELECT pg_advisory_xact_lock(" + std::to_string(kSchemaLock) + ")");
    return {};
  }
  result<void> commit() override { return script("COMMIT"); }
  void rollback() override {
    // Outside a transaction there is nothing to undo; one that a failed statement has aborted is
    // not idle and still needs its ROLLBACK.
    if (pq().transactionStatus(db_) != PQTRANS_IDLE)
      pq().clear(pq().exec(db_, "ROLLBACK"));
  }

  result<std::vector<std::string>> tables() override {
    std::vector<std::string> names;
    const result<void> listed =
        run("SELECT table_name::text FROM information_schema.tables "
            "WHERE table_schema = current_schema() ORDER BY table_name",
            {}, [&](const db_row& r) {
              names.push_back(r[0].text);
              return true;
            });
    if (!listed)
      return failure{listed.error()};
    return names;
  }

  result<void> ready_for_writers() override { return {}; }
  result<std::string> keep_copy(const std::string&) override { return std::string(); }

 private:
  // Turns the server's text into a db_value by the column's type. The row is 0 because a result in
  // single-row mode holds one row. Types not listed come back as the text the server wrote.
  static db_value column(const PGresult* r, int c) {
    if (pq().getisnull(r, 0, c))
      return {};
    const char* text = pq().getvalue(r, 0, c);
    const std::string_view v(text, static_cast<size_t>(pq().getlength(r, 0, c)));
    switch (pq().ftype(r, c)) {
      case kBool:
        // The server writes booleans as t and f, which become 1 and 0.
        return db_value::of(static_cast<int64_t>(v == "t"));
      case kInt2:
      case kInt4:
      case kInt8: {
        int64_t n = 0;
        std::from_chars(v.data(), v.data() + v.size(), n);
        return db_value::of(n);
      }
      case kFloat4:
      case kFloat8:
      case kNumeric: {
        double d = 0;
        std::from_chars(v.data(), v.data() + v.size(), d);
        return db_value::of(d);
      }
      case kBytea: {
        size_t n = 0;
        // unescapeBytea() allocates the buffer, so it goes back through libpq's own freemem().
        unsigned char* b = pq().unescapeBytea(reinterpret_cast<const unsigned char*>(text), &n);
        db_value out = db_value::bytes(std::string_view(reinterpret_cast<char*>(b), n));
        pq().freemem(b);
        return out;
      }
      default:
        return db_value::of(v);
    }
  }
  failure error() const { return failure{name_ + ": " + one_line(pq().errorMessage(db_))}; }

  PGconn* db_;
  std::string name_;
  std::map<std::string, std::string, std::less<>> prepared_;
};

}  // namespace

std::unique_ptr<database> postgres_database(PGconn* db, std::string name) {
  return std::make_unique<postgres_connection>(db, std::move(name));
}

}  // namespace otptool
