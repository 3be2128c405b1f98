// libpq, PostgreSQL's client library, loaded when a PostgreSQL database is
// first named: linked in, it and the two dozen libraries it needs (TLS,
// Kerberos, LDAP) would cost every run of the tool several milliseconds at
// start, a check of one image above all. Its functions are called through
// `pq()`, which the opening of a PostgreSQL database has loaded.
#pragma once

#include <libpq-fe.h>

#include "io/result.h"

namespace otptool {

struct libpq_api {
  decltype(&PQconninfoParse) conninfoParse;
  decltype(&PQconninfoFree) conninfoFree;
  decltype(&PQfreemem) freemem;
  decltype(&PQconnectdb) connectdb;
  decltype(&PQstatus) status;
  decltype(&PQerrorMessage) errorMessage;
  decltype(&PQfinish) finish;
  decltype(&PQsetNoticeProcessor) setNoticeProcessor;
  decltype(&PQprepare) prepare;
  decltype(&PQresultStatus) resultStatus;
  decltype(&PQclear) clear;
  decltype(&PQsendQueryPrepared) sendQueryPrepared;
  decltype(&PQsendQueryParams) sendQueryParams;
  decltype(&PQputCopyData) putCopyData;
  decltype(&PQputCopyEnd) putCopyEnd;
  decltype(&PQsetSingleRowMode) setSingleRowMode;
  decltype(&PQgetResult) getResult;
  decltype(&PQnfields) nfields;
  decltype(&PQresultErrorMessage) resultErrorMessage;
  decltype(&PQexec) exec;
  decltype(&PQtransactionStatus) transactionStatus;
  decltype(&PQgetisnull) getisnull;
  decltype(&PQgetvalue) getvalue;
  decltype(&PQgetlength) getlength;
  decltype(&PQftype) ftype;
  decltype(&PQunescapeBytea) unescapeBytea;
};

// Loads libpq once (libpq.so.5, as Debian's libpq5 installs it); why not,
// in one line, where it cannot be.
result<void> load_libpq();
// The loaded library (load_libpq() succeeded).
const libpq_api& pq();

}  // namespace otptool
