/*
 * Loads libpq.so.5 at run time and keeps its functions in one table of pointers shared by the
 * whole process. load_libpq() triggers the load and reports why it failed; pq() hands out the
 * table without a check, so load_libpq() must have succeeded first. Both read the same static
 * result, so a failed load is remembered and not tried again.
 */
#include "store/libpq.h"

#include <string>

#include "io/shared_library.h"

namespace otptool {

namespace {

// The library, or why not (once, for the process).
const result<libpq_api>& loaded() {
  // A function-local static is initialised once even when several threads arrive together; the
  // others wait for the result.
  static const result<libpq_api> api = []() -> result<libpq_api> {
    // RTLD_NOW resolves undefined symbols here, so an unusable library fails at this point and not
    // in a later call.
    void* library = dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
      return failure{std::string("cannot load PostgreSQL's client library (Debian: apt install "
                                 "libpq5): ") +
                     loader_error()};
    libpq_api a;
    // The chain stops at the first function that cannot be bound, so no further lookup comes
    // between that failure and loader_error().
    const bool all = bind_function(library, "PQconninfoParse", a.conninfoParse) &&
                     bind_function(library, "PQconninfoFree", a.conninfoFree) &&
                     bind_function(library, "PQfreemem", a.freemem) &&
                     bind_function(library, "PQconnectdb", a.connectdb) &&
                     bind_function(library, "PQstatus", a.status) &&
                     bind_function(library, "PQerrorMessage", a.errorMessage) &&
                     bind_function(library, "PQfinish", a.finish) &&
                     bind_function(library, "PQsetNoticeProcessor", a.setNoticeProcessor) &&
                     bind_function(library, "PQprepare", a.prepare) &&
                     bind_function(library, "PQresultStatus", a.resultStatus) &&
                     bind_function(library, "PQclear", a.clear) &&
                     bind_function(library, "PQsendQueryPrepared", a.sendQueryPrepared) &&
                     bind_function(library, "PQsendQueryParams", a.sendQueryParams) &&
                     bind_function(library, "PQputCopyData", a.putCopyData) &&
                     bind_function(library, "PQputCopyEnd", a.putCopyEnd) &&
                     bind_function(library, "PQsetSingleRowMode", a.setSingleRowMode) &&
                     bind_function(library, "PQgetResult", a.getResult) &&
                     bind_function(library, "PQnfields", a.nfields) &&
                     bind_function(library, "PQresultErrorMessage", a.resultErrorMessage) &&
                     bind_function(library, "PQexec", a.exec) &&
                     bind_function(library, "PQtransactionStatus", a.transactionStatus) &&
                     bind_function(library, "PQgetisnull", a.getisnull) &&
                     bind_function(library, "PQgetvalue", a.getvalue) &&
                     bind_function(library, "PQgetlength", a.getlength) &&
                     bind_function(library, "PQftype", a.ftype) &&
                     bind_function(library, "PQunescapeBytea", a.unescapeBytea);
    if (!all)
      return failure{std::string("PostgreSQL's client library lacks a function otptool calls: ") +
                     loader_error()};
    // The library handle is not closed, because the pointers in the table lead into the loaded
    // code.
    return a;
  }();
  return api;
}

}  // namespace

result<void> load_libpq() {
  if (const result<libpq_api>& api = loaded(); !api)
    return failure{api.error()};
  return {};
}

const libpq_api& pq() {
  return *loaded();
}

}  // namespace otptool
