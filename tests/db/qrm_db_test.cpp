#include "db/qrm_db.h"

#include <gtest/gtest.h>

#include "db/qrm_cursor.h"
#include "db/qrm_mem_table.h"
#include "db/string_table_row.h"
#include "support/capturing_dispatcher.h"
#include "support/database_fixture.h"
#include "util/ucstring.h"

namespace hcs {
namespace {

std::vector<std::vector<std::string>> readCursor(QRMCursor& cursor) {
  std::vector<std::vector<std::string>> rows;
  for (; cursor.isValid(); cursor.next()) {
    rows.emplace_back();
    for (int32_t c = 0; c < cursor.columnCount(); ++c) rows.back().push_back(toStdString(cursor.value(c)));
  }
  return rows;
}

// A QRMDB on the real database named by the parameter, with fresh index metadata.
class QRMDBTest : public test::RealDatabaseTest {
 protected:
  std::unique_ptr<QRMDB> openDb() {
    auto db = std::make_unique<QRMDB>(UCString(target_.uri));
    EXPECT_EQ(db->open(), 0);
    return db;
  }
};

TEST_P(QRMDBTest, RunsInsideATransactionThatAReopenRollsBackAndCloseEnds) {
  auto db = openDb();
  ASSERT_TRUE(db->isValid());
  EXPECT_EQ(toStdString(db->databaseType()), GetParam());
  EXPECT_EQ(db->execute(u"CREATE TABLE rolled (a INTEGER)", nullptr, true), 0);
  int32_t affected = -5;
  EXPECT_EQ(db->execute(u"INSERT INTO rolled VALUES (1)", &affected, true), 0);
  EXPECT_EQ(affected, 1);
  EXPECT_TRUE(db->statementCache().contains(u"INSERT INTO rolled VALUES (1)"));
  ASSERT_EQ(db->open(), 0);  // a reopen: the same connection, an empty cache, nothing committed
  EXPECT_EQ(db->statementCache().size(), 0u);
  QRMCursor cursor;
  EXPECT_THROW(cursor.open(db.get(), u"SELECT a FROM rolled", true), QRMSQL_Exception);
  ASSERT_EQ(cursor.open(db.get(), u"SELECT 1", true), 0);
  EXPECT_EQ(readCursor(cursor), (std::vector<std::vector<std::string>>{{"1"}}));
  db->close();
  EXPECT_FALSE(db->isValid());
  test::CapturingDispatcher log;
  EXPECT_EQ(db->execute(u"INSERT INTO rolled VALUES (1)", &affected, true), -1);
  EXPECT_EQ(affected, 0);
  EXPECT_EQ(log.allLines(), std::vector<std::string>{"Execute (Error). Connection Not Active."});
}

TEST_P(QRMDBTest, ParametersOfSeveralRowsBindInOrderSkippingNullRowsAndValuesReadAsText) {
  auto db = openDb();
  ASSERT_EQ(
      db->execute(u"CREATE TABLE params (a INTEGER, b VARCHAR(10), c DOUBLE PRECISION, d DATE, t TIMESTAMP, "
                  u"n VARCHAR(5))",
                  nullptr, true),
      0);
  CStringTableRow first, second, key;
  first.addValue(u"5", false, false);
  second.addQuoted(u"12");
  second.addValue(u"2.5", false, false);
  CStringTableRow* rows[] = {&first, nullptr, &second};
  int32_t affected = 0;
  ASSERT_EQ(db->execute(u"INSERT INTO params VALUES (?, ?, ?, '2009-03-05', '2009-03-05 14:07:09', NULL)",
                        &affected, true, rows),
            0);
  EXPECT_EQ(affected, 1);
  key.addValue(u"12", false, false);
  CStringTableRow* keyRows[] = {&key};
  QRMCursor cursor;
  ASSERT_EQ(cursor.open(db.get(), u"SELECT a, b, c, d, t, n FROM params WHERE b = ?", true, keyRows), 0);
  EXPECT_EQ(
      readCursor(cursor),
      (std::vector<std::vector<std::string>>{{"5", "12", "2.5", "2009-03-05", "2009-03-05 14:07:09", ""}}));
}

TEST_P(QRMDBTest, UniqueViolationIsAbsorbedAndRecorded) {
  auto db = openDb();
  ASSERT_EQ(db->execute(u"CREATE TABLE uniq (k INTEGER PRIMARY KEY)", nullptr, true), 0);
  ASSERT_EQ(db->execute(u"INSERT INTO uniq VALUES (1)", nullptr, true), 0);
  int32_t affected = 7;
  EXPECT_EQ(db->execute(u"INSERT INTO uniq VALUES (1)", &affected, true), 90);
  EXPECT_EQ(affected, 0);
  EXPECT_EQ(db->lastError().entry(0).number(), 90u);
  EXPECT_EQ(db->lastError().severity(), 2);
  EXPECT_EQ(db->lastError().category(), "Unique Constraint Violation");
  EXPECT_EQ(db->lastError().statement(), "INSERT INTO uniq VALUES (1)");
  // The session goes on: the absorbed failure did not poison the transaction.
  QRMCursor cursor;
  EXPECT_EQ(cursor.open(db.get(), u"INSERT INTO uniq VALUES (1)", true), -1);
  ASSERT_EQ(cursor.open(db.get(), u"SELECT COUNT(*) FROM uniq", true), 0);
  EXPECT_EQ(toStdString(cursor.value(0)), "1");
}

TEST_P(QRMDBTest, SyntaxErrorIsThrownWithTheStatementAndLogged) {
  auto db = openDb();
  test::CapturingDispatcher log;
  try {
    db->execute(u"SELEC 1\nFROM nowhere", nullptr, true);
    FAIL() << "no exception";
  } catch (const QRMSQL_Exception& e) {
    EXPECT_GE(e.severity(), 3);
    EXPECT_EQ(e.entry(0).number(), 110u);
    EXPECT_EQ(e.statement(), "SELEC 1");
    EXPECT_EQ(e.category(), "Syntax Error");
    // The driver's own words are kept.
    EXPECT_NE(std::string(e.what()).find("syntax error"), std::string::npos) << e.what();
  }
  std::vector<std::string> lines = log.allLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("Exception: ", 0), 0u);
  EXPECT_EQ(lines[1], "Statement: Statement: sql=SELEC 1");
  EXPECT_EQ(lines[2], "FROM nowhere");
}

TEST_P(QRMDBTest, IndexMetadataIsReadOncePerProcess) {
  ASSERT_NO_THROW(
      test::runCommitted(target_, {"DROP TABLE IF EXISTS qrm_idx", "DROP TABLE IF EXISTS qrm_idx_later",
                                   "CREATE TABLE qrm_idx (a INTEGER, b INTEGER, c INTEGER)",
                                   "CREATE INDEX qrm_idx_ba ON qrm_idx (b, a)"}));
  auto first = openDb();
  EXPECT_TRUE(DBIndexer::instance().isReady());
  auto columns = DBIndexer::instance().columns(u"qrm_idx", u"qrm_idx_ba");
  EXPECT_EQ(std::vector<icu::UnicodeString>(columns.begin(), columns.end()),
            (std::vector<icu::UnicodeString>{u"b", u"a"}));
  const size_t tables = DBIndexer::instance().tableCount();
  first.reset();  // SQLite: its open transaction would hold the lock the next writer needs
  ASSERT_NO_THROW(test::runCommitted(
      target_, {"CREATE TABLE qrm_idx_later (x INTEGER)", "CREATE INDEX qrm_idx_lx ON qrm_idx_later (x)"}));
  auto second = openDb();
  EXPECT_EQ(DBIndexer::instance().tableCount(), tables);
}

INSTANTIATE_TEST_SUITE_P(Databases, QRMDBTest, ::testing::Values("pg", "sqlite"));

TEST(QRMDBPostgres, SessionCarriesTheApplicationNameAndAStatementTimeout) {
  if (!test::PgCluster::available()) GTEST_SKIP() << "PostgreSQL 15 is not installed";
  DBIndexer::instance().reset();
  test::DbTarget target = test::makeDbTarget("pg", "");
  // Blanks and quotes in the module name stay inside the value.
  QRMDB::setModuleName(u"my 'scorer'");
  QRMDB db{UCString(target.uri)};
  ASSERT_EQ(db.open(), 0);
  QRMDB::setModuleName(u"");
  QRMCursor cursor;
  ASSERT_EQ(
      cursor.open(&db, u"SELECT current_setting('application_name'), current_setting('statement_timeout')",
                  true),
      0);
  EXPECT_EQ(toStdString(cursor.value(0)).rfind("my 'scorer':", 0), 0u) << toStdString(cursor.value(0));
  EXPECT_EQ(toStdString(cursor.value(1)), "30s");
  DBIndexer::instance().reset();
}

// Failures to connect name the target, never its password, in the record and in the log.
TEST(QRMDBConnect, FailuresNameTheTargetWithoutItsPassword) {
  const std::pair<const char16_t*, std::vector<std::string>> cases[] = {
      {u"pg://alice:topsecret@127.0.0.1:1/none", {"alice:****@127.0.0.1", "Pwd=****"}},
      {u"sqlite:///nonexistent/none.db?driver=/nonexistent/nodriver.so", {"/nonexistent/nodriver.so"}},
      {u"MSSQL://u:topsecret@server/", {"Unsupported database type [MSSQL] in MSSQL://u:****@server/"}}};
  for (const auto& [uri, fragments] : cases) {
    DBIndexer::instance().reset();
    test::CapturingDispatcher log;
    QRMDB db(uri);
    try {
      db.open();
      ADD_FAILURE() << "no exception: " << toStdString(uri);
    } catch (const QRMSQL_Exception& e) {
      const std::string text = e.what();
      EXPECT_EQ(text.find("topsecret"), std::string::npos) << text;
      for (const std::string& fragment : fragments) EXPECT_NE(text.find(fragment), std::string::npos) << text;
    }
    try {
      db.createStatement(u"SELECT 1");
      ADD_FAILURE() << "no exception: " << toStdString(uri);
    } catch (const QRMSQL_Exception& e) {
      EXPECT_EQ(std::string(e.what()) + " " + std::to_string(e.entry(0).number()) + " " +
                    std::to_string(e.severity()),
                "Can't create statement on invalid connection. 999 3");
    }
    EXPECT_EQ(DBIndexer::instance().state(), 0);
    for (const std::string& line : log.allLines())
      EXPECT_EQ(line.find("topsecret"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace hcs
