// Vendor flows that need SQL Server, Oracle or DB2, played against a scripted server at the database
// interface boundary.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "db/qrm_db.h"
#include "db/qrm_mem_table.h"
#include "support/capturing_dispatcher.h"
#include "support/scripted_database.h"
#include "util/ucstring.h"

namespace hcs {
namespace {

const char* const k2005Prefix = "SELECT sys.objects.name as 'Table Name'";
const char* const k2000Prefix = "SELECT  OBJECT_NAME(I.ID) AS 'Table Name'";

test::ScriptedResult indexRows(std::vector<std::vector<std::string>> rows) {
  test::ScriptedResult result;
  result.columns = {
      {"t", DBIValue::kString}, {"i", DBIValue::kString}, {"c", DBIValue::kString}, {"p", DBIValue::kInt}};
  for (auto& r : rows)
    result.rows.push_back(DBIRow{DBIValue(r[0]), DBIValue(r[1]), DBIValue(r[2]), DBIValue(int32_t{1})});
  return result;
}

class VendorFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DBIndexer::instance().reset();
    DBIndexer::instance().setPollInterval(std::chrono::milliseconds(1));
    QRMDB::setModuleName(u"scorer");
  }
  void TearDown() override {
    DBIndexer::instance().reset();
    DBIndexer::instance().setPollInterval(std::chrono::milliseconds(100));
    QRMDB::setModuleName(u"");
  }
  // How many statements that reached the server begin with `prefix`.
  long ran(const std::string& prefix) const {
    return std::count_if(server_->executed.begin(), server_->executed.end(),
                         [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
  }

  std::shared_ptr<test::ScriptedServer> server_ = std::make_shared<test::ScriptedServer>();
  test::ScriptedDatabaseScope scope_{server_};
};

class MssqlVersionTest : public VendorFlowTest,
                         public ::testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(MssqlVersionTest, VersionChoosesTheIndexQueryOrGivesTheClaimBack) {
  const auto [version, queryPrefix] = GetParam();                               // no prefix: unsupported
  server_->on("SELECT  @@VERSION", test::textRows("v", {"ignored", version}));  // the last row counts
  server_->onPrefix(k2005Prefix, indexRows({{"T", "IX", "A"}, {"T", "IX", "B"}}));
  server_->onPrefix(k2000Prefix, indexRows({{"T", "IX", "A"}}));
  QRMDB db(u"mssql://sa:pw@server/");
  if (queryPrefix != nullptr) {
    EXPECT_EQ(db.open(), 0);
    EXPECT_EQ(ran(queryPrefix), 1);
    EXPECT_FALSE(DBIndexer::instance().columns(u"T", u"IX").empty());
    EXPECT_EQ(server_->begins, 1);
    EXPECT_EQ(server_->connects.back().driver, "ODBC Driver 18 for SQL Server");
    return;
  }
  try {
    db.open();
    FAIL() << "no exception";
  } catch (const QRMSQL_Exception& e) {
    EXPECT_STREQ(e.what(), "Unsupported MSSQL version.");
    EXPECT_EQ(e.entry(0).number(), 999u);
    EXPECT_EQ(e.vendorCode(), 999999u);
  }
  EXPECT_EQ(DBIndexer::instance().state(), 0);  // a failed fill gives its claim back
  // While another opener holds the claim and never finishes, a later opener waits a bounded time, never
  // runs the query itself, and fails.
  ASSERT_TRUE(DBIndexer::instance().claim());
  QRMDB second(u"mssql://sa:pw@server/");
  try {
    second.open();
    FAIL() << "no exception";
  } catch (const QRMSQL_Exception& e) {
    EXPECT_STREQ(e.what(), "Difficulties initializing index query structure.");
    EXPECT_EQ(e.severity(), 4);
  }
  EXPECT_EQ(ran("SELECT  @@VERSION"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, MssqlVersionTest,
    ::testing::Values(std::pair{"Microsoft SQL Server 2005 - 9.00.1399.06", k2005Prefix},
                      std::pair{"Microsoft SQL Server  2000 - 8.00.194", k2000Prefix},
                      std::pair{"Microsoft SQL Server 2000 - 8.00.194", nullptr},  // one blank
                      std::pair{"Microsoft SQL Server 2019 (RTM) - 15.0.2000.5", k2005Prefix}));

class VendorFlowThreads : public VendorFlowTest {};

TEST_F(VendorFlowThreads, OpenerWaitsForAnotherToFinishFillingTheMetadata) {
  ASSERT_TRUE(DBIndexer::instance().claim());
  std::thread filler([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    DBIndexer::instance().finish();
  });
  DBIndexer::instance().setPollInterval(std::chrono::milliseconds(5));
  QRMDB db(u"oci://scott:tiger@orcl/");
  EXPECT_EQ(db.open(), 0);
  filler.join();
  EXPECT_EQ(ran("SELECT C.TABLE_NAME"), 0);
}

TEST_F(VendorFlowTest, OracleSetUpRunsInOrderPlaceholdersAreNumberedAndReopenRepeatsOnlyTheSetUp) {
  server_->onPrefix("SELECT VALUE FROM NLS_DATABASE_PARAMETERS",
                    test::textRows("v", {"AL16UTF16", "US7ASCII"}));
  test::CapturingDispatcher log;
  QRMDB db(u"oci://scott:tiger@orcl/?driver=MyOracle");
  ASSERT_EQ(db.open(), 0);
  ASSERT_GE(server_->executed.size(), 4u);
  EXPECT_EQ(server_->executed[0].rfind("SELECT C.TABLE_NAME, C.INDEX_NAME", 0), 0u);
  EXPECT_EQ(server_->executed[1], "alter session set nls_date_format='yyyy-mm-dd hh24:mi:ss'");
  EXPECT_EQ(server_->executed[2], "begin DBMS_APPLICATION_INFO.SET_MODULE('scorer',''); end;");
  EXPECT_EQ(server_->executed[3].rfind("SELECT VALUE FROM NLS_DATABASE_PARAMETERS", 0), 0u);
  EXPECT_TRUE(db.asciiOnlyDatabase());
  const DBIConnectParams& connect = server_->connects.back();
  EXPECT_EQ(connect.driver + " " + connect.server + " " + connect.password, "MyOracle orcl tiger");
  EXPECT_EQ(connect.applicationName.rfind("scorer:", 0), 0u);

  QRMDBStatement statement = db.createStatement(u"SELECT a FROM t WHERE b = ? AND c = '?'");
  EXPECT_EQ(statement.sql(), u"SELECT a FROM t WHERE b = :0 AND c = ':1'");
  EXPECT_TRUE(db.statementCache().contains(u"SELECT a FROM t WHERE b = ? AND c = '?'"));
  // Non-ASCII data against an ASCII-only database is bound anyway, with a complaint.
  statement.bindText(1, u"\u00e9", true);
  const std::vector<std::string> lines = log.allLines();
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "Non-ASCII data is being executed against ASCII only database."),
      lines.end());

  ASSERT_EQ(db.open(), 0);
  EXPECT_EQ(ran("alter session set nls_date_format"), 2);
  EXPECT_EQ(ran("SELECT C.TABLE_NAME"), 1);
  EXPECT_EQ(server_->rollbacks, 1);
  EXPECT_EQ(server_->closes, 1);
  EXPECT_EQ(server_->begins, 2);
}

TEST_F(VendorFlowTest, Db2SchemaStatementsAndCatalogFallback) {
  server_->on("select INDNAME from SYSCAT.INDEXCOLUSE WHERE INDNAME='DUMMYSTATEMENT'",
              test::nativeFailure(-204, "SYSCAT.INDEXCOLUSE is an undefined name"));
  server_->onPrefix("SELECT  si.tbname", indexRows({{"T", "I", "C"}}));
  QRMDB db(u"db2://inst:pw@sample/?schema=prod");
  ASSERT_EQ(db.open(), 0);
  EXPECT_EQ(
      ran("SELECT  si.tbname AS tabname,si.name AS indname, sk.colname, sk.colseq FROM sysibm.sysindexes si, "
          "sysibm.syskeys sk where si.name=sk.ixname and creator='PROD' and si.creator = sk.ixcreator "
          "order by tabname, indname, colseq ASC "),
      1);
  EXPECT_EQ(ran("SET CURRENT SCHEMA 'PROD'"), 1);
  EXPECT_EQ(ran("SET CURRENT PATH = PROD, CURRENT PATH"), 1);
  EXPECT_EQ(DBIndexer::instance().columns(u"T", u"I").size(), 1u);
}

TEST_F(VendorFlowTest, Db2WithoutSchemaUsesTheUserAndTheCatalogViews) {
  QRMDB db(u"db2://inst:pw@sample/");
  ASSERT_EQ(db.open(), 0);
  EXPECT_EQ(ran("select i.TABNAME, icu.INDNAME, icu.colname , icu.colseq from SYSCAT.INDEXCOLUSE icu , "
                "SYSCAT.INDEXES i where icu.indschema= 'INST' and"),
            1);
  EXPECT_EQ(ran("SET CURRENT"), 0);
}

TEST_F(VendorFlowTest, FetchSizeDecidesTheBulkFetches) {
  server_->on("SELECT x FROM five", test::textRows("x", {"1", "2", "3", "4", "5"}));
  for (auto [uri, fetches] : {std::pair{u"oci://u:p@o/", 6u}, std::pair{u"oci://u:p@o/?fetching=2", 4u}}) {
    DBIndexer::instance().reset();
    QRMDB db(uri);
    ASSERT_EQ(db.open(), 0);
    server_->fetchSizes.clear();
    QRMDBStatement statement = db.createStatement(u"SELECT x FROM five");
    DBIReader reader = db.executeReader(statement);
    int rows = 0;
    while (reader()) ++rows;
    EXPECT_EQ(rows, 5);
    EXPECT_EQ(server_->fetchSizes.size(), fetches) << toStdString(uri);
  }
}

}  // namespace
}  // namespace hcs
