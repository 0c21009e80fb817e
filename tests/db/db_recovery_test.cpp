#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "db/qrm_cursor.h"
#include "db/qrm_db.h"
#include "db/string_table_row.h"
#include "support/capturing_dispatcher.h"
#include "support/database_fixture.h"
#include "support/scripted_database.h"
#include "util/ucstring.h"

namespace hcs {
namespace {

TEST(DbReconnect, AFailedReconnectIsClassifiedLoggedKeptAndThrown) {
  if (!test::PgCluster::available()) GTEST_SKIP() << "PostgreSQL 15 is not installed";
  const test::DbTarget target = test::makeDbTarget("pg", "");
  test::runCommitted(target, {"DROP ROLE IF EXISTS hcs_reopen", "CREATE ROLE hcs_reopen LOGIN"});
  QRMDB db{UCString("pg://hcs_reopen:pw@" + target.params.server + ":" + target.params.port + "/" +
                    target.params.database)};
  ASSERT_EQ(db.open(), 0);
  test::runCommitted(target, {"ALTER ROLE hcs_reopen NOLOGIN"});
  test::CapturingDispatcher log;
  EXPECT_THROW(db.open(), QRMSQL_Exception);
  EXPECT_EQ(db.lastError().category(), "Database Connection Failure");
  EXPECT_NE(std::string(db.lastError().what()).find("not permitted to log in"), std::string::npos);
  EXPECT_THAT(log.allLines(), ::testing::Contains(std::string("Exception: ") + db.lastError().what()));
  db.close();
  test::runCommitted(target, {"DROP ROLE hcs_reopen"});
}

using DbRecoveryTest = test::RealDatabaseTest;

TEST_P(DbRecoveryTest, ALogFailingWhileReportingStillRecordsThisStatementsFailure) {
  QRMDB db{UCString(target_.uri)};
  ASSERT_EQ(db.open(), 0);
  EXPECT_THROW(db.execute(u"SELECT a FROM an_earlier_failure", nullptr, true), QRMSQL_Exception);
  struct : CLogDispatcher {
    void dispatch(const CLogMessage&) override { throw std::runtime_error("the log is full"); }
  } failing;
  CLogDispatcher* previous = setLogDispatcher(&failing);
  EXPECT_THROW(db.execute(u"SELECT a FROM no_such_table", nullptr, true), QRMSQL_Exception);
  setLogDispatcher(previous);
  EXPECT_EQ(db.lastError().statement(), "SELECT a FROM no_such_table");  // what was thrown, too
}

TEST_P(DbRecoveryTest, ACachedStatementTakesAnotherKindOfValueOnlyWhereNothingIsLost) {
  QRMDB db{UCString(target_.uri)};
  ASSERT_EQ(db.open(), 0);
  ASSERT_EQ(db.execute(u"CREATE TEMP TABLE kinds (v VARCHAR(40))", nullptr, true), 0);
  auto insert = [&](const char16_t* sql, const char16_t* value) {  // numbers detected, as every caller does
    CStringTableRow row;
    row.addValue(value, false, false);
    CStringTableRow* rows[] = {&row};
    return db.execute(sql, nullptr, true, rows);
  };
  for (const char16_t* text : {u"abc", u"42", u"0.5", u"-9223372036854775808", u"99999999999999999999"})
    EXPECT_EQ(insert(u"INSERT INTO kinds VALUES (?)", text), 0);
  for (const char16_t* number : {u"42", u"'43'"})
    EXPECT_EQ(insert(u"INSERT INTO kinds (v) VALUES (?)", number), 0);
  EXPECT_THROW(insert(u"INSERT INTO kinds (v) VALUES (?)", u"'042'"), QRMSQL_Exception);  // 42 is not 042
  QRMCursor cursor;
  ASSERT_EQ(cursor.open(&db, u"SELECT v FROM kinds ORDER BY v", true), 0);
  std::vector<std::string> stored;
  for (; cursor.isValid(); cursor.next()) stored.push_back(toStdString(cursor.value(0)));
  EXPECT_EQ(stored, (std::vector<std::string>{"-9223372036854775808", "0.5", "42", "42", "43",
                                              "99999999999999999999", "abc"}));
}

INSTANTIATE_TEST_SUITE_P(Databases, DbRecoveryTest, ::testing::Values("pg", "sqlite"));

// SQL Server and DB2 against the scripted stand-in.
class VendorRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override { DBIndexer::instance().reset(); }
  void TearDown() override { DBIndexer::instance().reset(); }
  std::shared_ptr<test::ScriptedServer> server_ = std::make_shared<test::ScriptedServer>();
  test::ScriptedDatabaseScope scope_{server_};
};

TEST_F(VendorRecoveryTest, LaterSqlServersReadThe2005CatalogViewsEvenAfterAFailedFill) {
  server_->on("SELECT  @@VERSION", test::textRows("v", {"Microsoft SQL Server  7.00 - 7.00.623"}));
  EXPECT_THROW(QRMDB(u"mssql://sa:pw@server/").open(), QRMSQL_Exception);
  for (const char* version :
       {"Microsoft SQL Server 2008 R2 (RTM) - 10.50.1600.1", "Microsoft SQL Server 2014",
        "Microsoft SQL Server 2019 (RTM-CU15) - 15.0.4198.2 (X64) \n\tJan 12 2022 on Linux",
        "Microsoft SQL Server 2022 (RTM) - 16.0.1000.6 (X64)"}) {
    server_->on("SELECT  @@VERSION", test::textRows("v", {version}));
    EXPECT_EQ(QRMDB(u"mssql://sa:pw@server/").open(), 0) << version;  // no wait for the failed filler
    EXPECT_EQ(server_->executed.back().rfind("SELECT sys.objects.name as 'Table Name'", 0), 0u) << version;
    DBIndexer::instance().reset();
  }
}

TEST_F(VendorRecoveryTest, OnlyADb2IdentifierIsWrittenIntoSqlText) {
  for (const char16_t* uri : {u"db2://inst:s3cret@sample/?schema=x'%20or%20'1'%3D'1",
                              u"db2://inst:s3cret@sample/?schema=1st", u"db2://o'brien:s3cret@sample/"}) {
    try {
      QRMDB(uri).open();
      ADD_FAILURE() << "accepted";
    } catch (const QRMSQL_Exception& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Invalid DB2 schema [", 0), 0u) << e.what();
      EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(server_->connects.empty());
}

}  // namespace
}  // namespace hcs
