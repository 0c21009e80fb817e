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
  for (auto& r : rows) {
    result.rows.push_back(DBIRow{DBIValue(r[0]), DBIValue(r[1]), DBIValue(r[2]), DBIValue(int32_t{1})});
  }
  return result;
}

// Vendor flows that need SQL Server, Oracle or DB2, played against a scripted server at the
// database interface boundary.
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
  bool ran(const std::string& sql) const {
    return std::find(server_->executed.begin(), server_->executed.end(), sql) != server_->executed.end();
  }
  bool ranPrefix(const std::string& prefix) const {
    return std::any_of(server_->executed.begin(), server_->executed.end(),
                       [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
  }

  std::shared_ptr<test::ScriptedServer> server_ = std::make_shared<test::ScriptedServer>();
  test::ScriptedDatabaseScope scope_{server_};
};

struct MssqlVersionCase {
  const char* version;
  const char* queryPrefix;  // null: unsupported
};

class MssqlVersionTest : public VendorFlowTest, public ::testing::WithParamInterface<MssqlVersionCase> {};

TEST_P(MssqlVersionTest, VersionChoosesTheIndexQuery) {
  const MssqlVersionCase& c = GetParam();
  server_->on("SELECT  @@VERSION", test::textRows("v", {"ignored", c.version}));  // the last row counts
  server_->onPrefix(k2005Prefix, indexRows({{"T", "IX", "A"}, {"T", "IX", "B"}}));
  server_->onPrefix(k2000Prefix, indexRows({{"T", "IX", "A"}}));
  QRMDB db(u"mssql://sa:pw@server/");
  if (c.queryPrefix == nullptr) {
    try {
      db.open();
      FAIL() << "no exception";
    } catch (const QRMSQL_Exception& e) {
      EXPECT_STREQ(e.what(), "Unsupported MSSQL version.");
      EXPECT_EQ(e.entry(0).number(), 999u);
      EXPECT_EQ(e.vendorCode(), 999999u);
    }
    EXPECT_EQ(DBIndexer::instance().state(), 0);  // given back for the next opener
    return;
  }
  EXPECT_EQ(db.open(), 0);
  EXPECT_TRUE(ranPrefix(c.queryPrefix));
  EXPECT_TRUE(DBIndexer::instance().isReady());
  EXPECT_FALSE(DBIndexer::instance().columns(u"T", u"IX").empty());
  EXPECT_EQ(server_->begins, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, MssqlVersionTest,
    ::testing::Values(MssqlVersionCase{"Microsoft SQL Server 2005 - 9.00.1399.06", k2005Prefix},
                      MssqlVersionCase{"Microsoft SQL Server  2000 - 8.00.194", k2000Prefix},
                      MssqlVersionCase{"Microsoft SQL Server 2000 - 8.00.194", nullptr},  // one blank
                      MssqlVersionCase{"Microsoft SQL Server 2019 (RTM) - 15.0.2000.5", k2005Prefix}));

TEST_F(VendorFlowTest, HalfFilledMetadataMakesLaterOpensFailAfterABoundedWait) {
  ASSERT_TRUE(DBIndexer::instance().claim());  // another opener is filling and never finishes
  QRMDB second(u"mssql://sa:pw@server/");
  const size_t versionQueries =
      std::count(server_->executed.begin(), server_->executed.end(), "SELECT  @@VERSION");
  try {
    second.open();
    FAIL() << "no exception";
  } catch (const QRMSQL_Exception& e) {
    EXPECT_STREQ(e.what(), "Difficulties initializing index query structure.");
    EXPECT_EQ(e.severity(), 4);
  }
  // The waiting opener never ran the query itself.
  EXPECT_EQ(std::count(server_->executed.begin(), server_->executed.end(), "SELECT  @@VERSION"),
            static_cast<long>(versionQueries));
}

TEST_F(VendorFlowTest, ConcurrentOpenerWaitsForAnotherToFinishFillingTheMetadata) {
  ASSERT_TRUE(DBIndexer::instance().claim());
  std::thread filler([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    DBIndexer::instance().finish();
  });
  DBIndexer::instance().setPollInterval(std::chrono::milliseconds(5));
  QRMDB db(u"oci://scott:tiger@orcl/");
  EXPECT_EQ(db.open(), 0);
  filler.join();
  EXPECT_FALSE(ranPrefix("SELECT C.TABLE_NAME"));
}

TEST_F(VendorFlowTest, OracleSetUpRunsInOrderAndPlaceholdersAreNumbered) {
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
  EXPECT_EQ(server_->connects.back().driver, "MyOracle");
  EXPECT_EQ(server_->connects.back().server, "orcl");
  EXPECT_EQ(server_->connects.back().password, "tiger");
  EXPECT_EQ(server_->connects.back().applicationName.rfind("scorer:", 0), 0u);

  QRMDBStatement statement = db.createStatement(u"SELECT a FROM t WHERE b = ? AND c = '?'");
  EXPECT_EQ(statement.sql(), u"SELECT a FROM t WHERE b = :0 AND c = ':1'");
  EXPECT_TRUE(db.statementCache().contains(u"SELECT a FROM t WHERE b = ? AND c = '?'"));
  // Non-ASCII data against an ASCII-only database is bound anyway, with a complaint.
  statement.bindText(1, u"\u00e9", true);
  bool warned = false;
  for (const std::string& line : log.allLines())
    warned |= line == "Non-ASCII data is being executed against ASCII only database.";
  EXPECT_TRUE(warned);
}

TEST_F(VendorFlowTest, Db2SchemaStatementsAndCatalogFallback) {
  server_->on("select INDNAME from SYSCAT.INDEXCOLUSE WHERE INDNAME='DUMMYSTATEMENT'",
              test::nativeFailure(-204, "SYSCAT.INDEXCOLUSE is an undefined name"));
  server_->onPrefix("SELECT  si.tbname", indexRows({{"T", "I", "C"}}));
  QRMDB db(u"db2://inst:pw@sample/?schema=prod");
  ASSERT_EQ(db.open(), 0);
  EXPECT_TRUE(
      ran("SELECT  si.tbname AS tabname,si.name AS indname, sk.colname, sk.colseq FROM sysibm.sysindexes si, "
          "sysibm.syskeys "
          "sk where si.name=sk.ixname and creator='PROD' and si.creator = sk.ixcreator order by tabname, "
          "indname, colseq ASC "));
  EXPECT_TRUE(ran("SET CURRENT SCHEMA 'PROD'"));
  EXPECT_TRUE(ran("SET CURRENT PATH = PROD, CURRENT PATH"));
  EXPECT_EQ(DBIndexer::instance().columns(u"T", u"I").size(), 1u);
}

TEST_F(VendorFlowTest, Db2WithoutSchemaUsesTheUserAndTheCatalogViews) {
  QRMDB db(u"db2://inst:pw@sample/");
  ASSERT_EQ(db.open(), 0);
  EXPECT_TRUE(
      ranPrefix("select i.TABNAME, icu.INDNAME, icu.colname , icu.colseq from SYSCAT.INDEXCOLUSE icu , "
                "SYSCAT.INDEXES i where icu.indschema= 'INST' and"));
  EXPECT_FALSE(ranPrefix("SET CURRENT"));
}

TEST_F(VendorFlowTest, ReopenRepeatsSetUpButNotTheIndexQuery) {
  QRMDB db(u"oci://scott:tiger@orcl/");
  ASSERT_EQ(db.open(), 0);
  ASSERT_EQ(db.open(), 0);
  EXPECT_EQ(std::count(server_->executed.begin(), server_->executed.end(),
                       "alter session set nls_date_format='yyyy-mm-dd hh24:mi:ss'"),
            2);
  EXPECT_EQ(std::count_if(server_->executed.begin(), server_->executed.end(),
                          [](const std::string& s) { return s.rfind("SELECT C.TABLE_NAME", 0) == 0; }),
            1);
  EXPECT_EQ(server_->rollbacks, 1);
  EXPECT_EQ(server_->closes, 1);
  EXPECT_EQ(server_->begins, 2);
}

struct ErrorCase {
  int32_t native;
  int32_t expected;  // returned category, or -1 when thrown
};
class MssqlErrorTest : public VendorFlowTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(MssqlErrorTest, ExecuteAbsorbsMinorFailuresAndThrowsTheRest) {
  server_->on("SELECT  @@VERSION", test::textRows("v", {"Microsoft SQL Server 2005"}));
  server_->on("INSERT INTO t VALUES (1)", test::nativeFailure(GetParam().native, "vendor says no"));
  QRMDB db(u"mssql://sa:pw@server/?scache=%207&fetching=1");
  ASSERT_EQ(db.open(), 0);
  EXPECT_EQ(db.statementCache().capacity(), 7u);
  if (GetParam().expected >= 0) {
    EXPECT_EQ(db.execute(u"INSERT INTO t VALUES (1)", nullptr, true), GetParam().expected);
    EXPECT_EQ(db.lastError().vendorCode(), static_cast<uint32_t>(GetParam().native));
  } else {
    EXPECT_THROW(db.execute(u"INSERT INTO t VALUES (1)", nullptr, true), QRMSQL_Exception);
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, MssqlErrorTest,
                         ::testing::Values(ErrorCase{2627, 90}, ErrorCase{2601, 90}, ErrorCase{1205, -1},
                                           ErrorCase{208, -1}, ErrorCase{18456, -1}));

TEST_F(VendorFlowTest, FetchSizeDecidesTheBulkFetches) {
  server_->on("SELECT x FROM five", test::textRows("x", {"1", "2", "3", "4", "5"}));
  for (auto [query, fetches] : std::vector<std::pair<const char16_t*, size_t>>{
           {u"oci://u:p@o/", 6u}, {u"oci://u:p@o/?fetching=2", 4u}}) {
    DBIndexer::instance().reset();
    QRMDB db(query);
    ASSERT_EQ(db.open(), 0);
    server_->fetchSizes.clear();
    QRMDBStatement statement = db.createStatement(u"SELECT x FROM five");
    DBIReader reader = db.executeReader(statement);
    int rows = 0;
    while (reader()) ++rows;
    EXPECT_EQ(rows, 5);
    EXPECT_EQ(server_->fetchSizes.size(), fetches);
  }
}

TEST_F(VendorFlowTest, ConnectFailureIsClassifiedAndMasked) {
  server_->failConnect(
      DBIStatus(DBIStatus::kDBINoConnection, "login failed", "28000", 18456, "Login failed for user 'sa'."));
  QRMDB db(u"mssql://sa:hunter2@server/");
  try {
    db.open();
    FAIL() << "no exception";
  } catch (const QRMSQL_Exception& e) {
    EXPECT_EQ(e.entry(0).number(), 50u);
    std::string text = e.what();
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_NE(text.find("sa:****@server"), std::string::npos) << text;
  }
  EXPECT_EQ(server_->connects.back().driver, "ODBC Driver 18 for SQL Server");
}

}  // namespace
}  // namespace hcs
