#include "store/libpq.h"

#include <dlfcn.h>

#include <string>

namespace otptool {

namespace {

libpq_api g_api;
bool g_loaded = false;

template <typename F>
bool bind(void* library, const char* name, F& to) {
  to = reinterpret_cast<F>(dlsym(library, name));
  return to != nullptr;
}

}  // namespace

result<void> load_libpq() {
  if (g_loaded)
    return {};
  void* library = dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr)
    return failure{std::string("cannot load PostgreSQL's client library (Debian: apt install "
                               "libpq5): ") +
                   dlerror()};
  libpq_api& a = g_api;
  const bool all =
      bind(library, "PQconninfoParse", a.conninfoParse) &&
      bind(library, "PQconninfoFree", a.conninfoFree) && bind(library, "PQfreemem", a.freemem) &&
      bind(library, "PQconnectdb", a.connectdb) && bind(library, "PQstatus", a.status) &&
      bind(library, "PQerrorMessage", a.errorMessage) && bind(library, "PQfinish", a.finish) &&
      bind(library, "PQsetNoticeProcessor", a.setNoticeProcessor) &&
      bind(library, "PQprepare", a.prepare) && bind(library, "PQresultStatus", a.resultStatus) &&
      bind(library, "PQclear", a.clear) &&
      bind(library, "PQsendQueryPrepared", a.sendQueryPrepared) &&
      bind(library, "PQsetSingleRowMode", a.setSingleRowMode) &&
      bind(library, "PQgetResult", a.getResult) && bind(library, "PQnfields", a.nfields) &&
      bind(library, "PQresultErrorMessage", a.resultErrorMessage) &&
      bind(library, "PQexec", a.exec) &&
      bind(library, "PQtransactionStatus", a.transactionStatus) &&
      bind(library, "PQgetisnull", a.getisnull) && bind(library, "PQgetvalue", a.getvalue) &&
      bind(library, "PQgetlength", a.getlength) && bind(library, "PQftype", a.ftype) &&
      bind(library, "PQunescapeBytea", a.unescapeBytea);
  if (!all)
    return failure{std::string("PostgreSQL's client library lacks a function otptool calls: ") +
                   dlerror()};
  g_loaded = true;
  return {};
}

const libpq_api& pq() {
  return g_api;
}

}  // namespace otptool
