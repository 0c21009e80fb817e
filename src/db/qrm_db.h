#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include <unicode/unistr.h>

#include "db/dbi/dbi.h"
#include "db/qrm_db_util.h"
#include "db/statement_cache.h"

namespace hcs {

class CStringTableRow;
class CUri;

// The system's database connection, opened from a URI:
//   mssql://user:password@server/            oci://user:password@tns_name/
//   db2://user:password@alias/?schema=S      pg://user:password@host:port/dbname
//   sqlite:///absolute/path/file.db
// Query parameters: "scache" (statement cache size; 1 turns caching off, absent or 0 keeps 50),
// "fetching" (rows per bulk fetch, above 1), "schema" (db2), "driver" (the ODBC driver name or
// shared object; each scheme has a default).
//
// Every write happens inside the transaction `open` begins; nothing here commits, and `close` rolls
// back. Passwords never appear in a message: the URI is shown as user:****@host. A URI whose user
// information the URI parser would read otherwise than that mask (a '/', ':' or '@' in the password, an
// '@' after the host) is refused by `open` before anything is sent.
//
// Not synchronised: share one QRMDB between threads only under `mutex()`.
class QRMDB : public QRMDBUtil {
 public:
  explicit QRMDB(const icu::UnicodeString& uri);
  ~QRMDB() override;
  QRMDB(const QRMDB&) = delete;
  QRMDB& operator=(const QRMDB&) = delete;

  // Connects (or, when connected, closes and reconnects the same connection), fills the process's
  // index metadata on the first open, and runs the vendor's session set-up. 0 on success, -1 when a
  // failure below severity 3 was absorbed; throws QRMSQL_Exception otherwise.
  virtual int32_t open();

  // A prepared statement for `sql`, from the cache when it holds one. Throws QRMSQL_Exception (999,
  // severity 3) when the connection is not valid.
  QRMDBStatement createStatement(const icu::UnicodeString& sql);

  // Runs `sql` with the values of `rows` (null entries skipped) bound in order from position 1, numbers
  // detected. 0 on success, the category number of an absorbed failure, -1 without a valid connection
  // (logged when `reportInactive`). `rowsAffected`, when given, receives the count (0 on failure).
  int32_t execute(const icu::UnicodeString& sql, int32_t* rowsAffected, bool reportInactive,
                  std::span<CStringTableRow* const> rows = {});

  void beginTransaction();
  void rollbackTransaction();
  // Empties the statement cache, rolls back and disconnects.
  void close();

  bool isValid() const;
  std::shared_ptr<DBIConnection> connection() const { return connection_; }
  const icu::UnicodeString& databaseType() const { return databaseType_; }
  const icu::UnicodeString& uriText() const { return uriText_; }
  int32_t fetchSize() const { return fetchSize_; }
  bool numberedPlaceholders() const { return numberedPlaceholders_; }
  bool asciiOnlyDatabase() const { return asciiOnlyDatabase_; }
  const QRMDBStatementCache& statementCache() const { return cache_; }
  std::recursive_mutex& mutex() { return mutex_; }

  // The module name sessions announce (Oracle's SET_MODULE, the application name). Process-wide; set
  // by whoever reads the process settings. Empty until set.
  static void setModuleName(const icu::UnicodeString& name);
  static icu::UnicodeString moduleName();

  // The number in a URI parameter: digits accumulate, blanks are skipped while the value is 0,
  // anything else ends it; "" gives 0.
  static uint32_t uriNumber(const icu::UnicodeString& text);

 private:
  void connect(const CUri& uri);
  void setUpSession();
  void checkCharacterSet();

  std::recursive_mutex mutex_;
  QRMDBStatementCache cache_{50};
  std::shared_ptr<DBIDatabase> database_;
  std::shared_ptr<DBIConnection> connection_;
  icu::UnicodeString databaseType_;
  icu::UnicodeString uriText_;
  int32_t fetchSize_ = 1;
  bool numberedPlaceholders_ = false;
  bool asciiOnlyDatabase_ = false;
  bool opened_ = false;
};

// The DB2 schema `uriText` names: its "schema" parameter or, when `orUser` and that parameter is
// absent, the URI user; upper-cased. It is written into SQL texts, so it must be an ordinary identifier:
// up to 128 of A–Z, 0–9, '_', '@', '#', '$', not starting with a digit or '_'. Anything else throws
// QRMSQL_Exception (999, severity 4) naming the schema and the URI (password masked). "" when absent.
icu::UnicodeString db2Schema(const icu::UnicodeString& uriText, bool orUser);

}  // namespace hcs
