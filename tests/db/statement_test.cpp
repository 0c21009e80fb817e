// Statements, parameter binding and the vendor flows that need SQL Server, Oracle or DB2, played against
// a scripted server at the database interface boundary.
#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "db/index_metadata.h"
#include "db/parameter_text.h"
#include "db/qrm_cursor.h"
#include "db/qrm_db.h"
#include "support/capturing_dispatcher.h"
#include "support/scripted_database.h"
#include "util/ucstring.h"

namespace hcs {
namespace {

const char* const k2005Prefix = "SELECT sys.objects.name as 'Table Name'";
const char* const k2000Prefix = "SELECT  OBJECT_NAME(I.ID) AS 'Table Name'";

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
  QRMDB db(u"mssql://sa:pw@server/");
  if (queryPrefix != nullptr) {
    EXPECT_EQ(db.open(), 0);
    EXPECT_EQ(ran(queryPrefix), 1);
    EXPECT_EQ(server_->connects.back().driver, "ODBC Driver 18 for SQL Server");
    return;
  }
  try {
    db.open();
    FAIL() << "no exception";
  } catch (const QRMSQL_Exception& e) {
    EXPECT_STREQ(e.what(), "Unsupported MSSQL version.");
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

INSTANTIATE_TEST_SUITE_P(Versions, MssqlVersionTest,
                         ::testing::Values(std::pair{"Microsoft SQL Server 2005 - 9.00.1399.06", k2005Prefix},
                                           std::pair{"Microsoft SQL Server  2000 - 8.00.194", k2000Prefix},
                                           std::pair{"Microsoft SQL Server 2000 - 8.00.194", nullptr}));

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
  server_->on("SELECT x FROM five", test::textRows("x", {"1", "2", "3", "4", "5"}));
  test::CapturingDispatcher log;
  QRMDB db(u"oci://scott:tiger@orcl/?driver=MyOracle&fetching=2");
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

  // Reads fetch as many rows at a time as the URI asks.
  server_->fetchSizes.clear();
  QRMCursor cursor;
  ASSERT_EQ(cursor.open(&db, u"SELECT x FROM five", true), 0);
  EXPECT_EQ(server_->fetchSizes, std::vector<size_t>(4, 2));

  ASSERT_EQ(db.open(), 0);
  EXPECT_EQ(ran("alter session set nls_date_format"), 2);
  EXPECT_EQ(ran("SELECT C.TABLE_NAME"), 1);
}

TEST_F(VendorFlowTest, Db2SchemaStatementsAndCatalogFallback) {
  server_->on("select INDNAME from SYSCAT.INDEXCOLUSE WHERE INDNAME='DUMMYSTATEMENT'",
              test::nativeFailure(-204, "SYSCAT.INDEXCOLUSE is an undefined name"));
  QRMDB db(u"db2://inst:pw@sample/?schema=prod");
  ASSERT_EQ(db.open(), 0);
  ASSERT_EQ(ran("SELECT  si.tbname"), 1);  // the schema, upper-cased, chooses the indexes
  EXPECT_NE(server_->executed[1].find("creator='PROD'"), std::string::npos) << server_->executed[1];
  EXPECT_EQ(ran("SET CURRENT SCHEMA 'PROD'"), 1);
  EXPECT_EQ(ran("SET CURRENT PATH = PROD, CURRENT PATH"), 1);
}

// An open DB2 connection whose statement cache holds three statements.
class StatementTest : public VendorFlowTest {
 protected:
  void SetUp() override {
    VendorFlowTest::SetUp();
    ASSERT_EQ(db_.open(), 0);
  }
  QRMDB db_{u"db2://u:p@alias/?scache=3"};
};

TEST_F(StatementTest, TextBindsAsTheTypeItLooksLike) {
  constexpr DBIValue::Type kInteger = DBIValue::kLongLong, kDouble = DBIValue::kDouble,
                           kText = DBIValue::kString;
  const struct {
    const char16_t* text;
    DBIValue::Type type;
    const char* value;
  } cases[] = {{u"42", kInteger, "42"}, {u"-42", kInteger, "-42"},     {u"3.14", kDouble, "3.14"},
               {u" 7", kInteger, "7"},  {u" -7", kText, " -7"},        {u"1.2.3", kText, "1.2.3"},
               {u"7 ", kText, "7 "},    {u"'12'", kText, "12"},        {u"", kInteger, "0"},
               {u"'", kText, ""},       {u"\u0664", kText, "\xd9\xa4"}};
  for (const auto& c : cases) {
    // A statement of its own: a bound slot keeps its type.
    QRMDBStatement statement = db_.createStatement(icu::UnicodeString(u"SELECT ?, ") + c.text);
    statement.bindText(1, c.text, true);
    const DBIBuffer* buffer = statement.body().buffer(1);
    ASSERT_NE(buffer, nullptr);
    const std::string name = toStdString(icu::UnicodeString(c.text));
    EXPECT_EQ(buffer->type(), c.type) << name;
    EXPECT_EQ(buffer->get().asString(), c.value) << name;
  }
}

TEST_F(StatementTest, ReboundValueOfAnotherNumericTypeIsRetriedAndLogged) {
  QRMDBStatement statement = db_.createStatement(u"UPDATE t SET a = ?");
  statement.bindText(1, u"5", true);
  ASSERT_EQ(db_.executeStatement(statement), 0);
  test::CapturingDispatcher log;
  statement.bindText(1, u"3.5", true);  // the integer buffer cannot hold 3.5: bound as 3
  ASSERT_EQ(db_.executeStatement(statement), 0);
  ASSERT_EQ(server_->parameters.back().size(), 1u);  // handed over once, not again on every execute
  EXPECT_EQ(server_->parameters.back()[0].asString(), "3");
  auto entries = log.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(
      entries[0].lines[0].rfind(
          "Parameter Binding of parameter 1 failed, retrying with Integer type. Might lose precision [3.5]: ",
          0),
      0u);
  EXPECT_EQ(entries[0].lines[1], "SQL was: [UPDATE t SET a = ?]");
}

TEST_F(StatementTest, DescribeListsTheBoundValues) {
  EXPECT_EQ(toStdString(db_.createStatement(u"SELECT 1").describe()),
            "Statement: sql=SELECT 1\nNo Bind Values");
  QRMDBStatement two = db_.createStatement(u"SELECT ?, ?");
  two.bindText(1, u"a", true);
  two.bindText(2, u"5", true);
  EXPECT_EQ(toStdString(two.describe()), "Statement: sql=SELECT ?, ?\nBind Values: 'a',5");
  QRMDBStatement one = db_.createStatement(u"SELECT ?");
  one.bindText(1, u"a", true);
  EXPECT_EQ(toStdString(one.describe()), "Statement: sql=SELECT ?\nBind Values: 'a'");
}

TEST_F(StatementTest, CacheEvictsTheLeastRecentlyUsedAndSizeOneDisablesIt) {
  QRMDBStatement a = db_.createStatement(u"SELECT 1");
  db_.createStatement(u"SELECT 2");
  db_.createStatement(u"SELECT 3");
  EXPECT_EQ(db_.createStatement(u"SELECT 1").bodyPtr(), a.bodyPtr());  // a hit: now the most recent
  db_.createStatement(u"SELECT 4");                                    // evicts SELECT 2
  EXPECT_FALSE(db_.statementCache().contains(u"SELECT 2"));
  EXPECT_TRUE(db_.statementCache().contains(u"SELECT 1"));
  QRMDB uncached(u"db2://u:p@alias/?scache=1");
  ASSERT_EQ(uncached.open(), 0);
  QRMDBStatement first = uncached.createStatement(u"SELECT 1");
  EXPECT_NE(uncached.createStatement(u"SELECT 1").bodyPtr(), first.bodyPtr());
}

// A failure while opening has no statement.
TEST_F(StatementTest, ReportWithoutStatementRecordsUnspecifiedStatement) {
  DB2SQLException error(DBIStatus(DBIStatus::kDBIServerError, "dup", "23505", -803));
  EXPECT_EQ(db_.reportSqlError(error, nullptr), 90);
  EXPECT_EQ(db_.lastError().statement(), "Unspecified SQL Statement");
  EXPECT_EQ(db_.lastError().vendorCode(), static_cast<uint32_t>(-803));
}

TEST(LenientNumbers, ReadLeadingDigits) {
  for (const auto& [text, value] :
       {std::pair{u"7x", 7u}, {u" 7", 7u}, {u"7 1", 7u}, {u"abc", 0u}, {u"\u0663", 3u}})
    EXPECT_EQ(QRMDB::uriNumber(text), value) << toStdString(icu::UnicodeString(text));
  EXPECT_EQ(readInteger64(u"+0-5"), -5);
  EXPECT_EQ(readInteger64(u"7 1"), 7);
  EXPECT_DOUBLE_EQ(readDouble(u"-1.25"), -1.25);
  EXPECT_DOUBLE_EQ(readDouble(u".5"), 0.5);
  EXPECT_DOUBLE_EQ(readDouble(u"3."), 3.0);
}

}  // namespace
}  // namespace hcs
