// QRMDB, and the ODBC layer under it, against real databases: the PostgreSQL cluster of this run and a
// SQLite file.
#include "db/qrm_db.h"

#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "db/dbi/odbc_database.h"
#include "db/qrm_cursor.h"
#include "db/string_table_row.h"
#include "support/capturing_dispatcher.h"
#include "support/database_fixture.h"
#include "support/scripted_database.h"
#include "util/ucstring.h"

namespace hcs {
namespace {

using Rows = std::vector<std::vector<std::string>>;

Rows readCursor(QRMCursor& cursor) {
  Rows rows;
  for (; cursor.isValid(); cursor.next()) {
    rows.emplace_back();
    for (int32_t c = 0; c < cursor.columnCount(); ++c) rows.back().push_back(toStdString(cursor.value(c)));
  }
  return rows;
}

class QRMDBTest : public test::RealDatabaseTest {
 protected:
  std::unique_ptr<QRMDB> openDb() {
    auto db = std::make_unique<QRMDB>(UCString(target_.uri));
    EXPECT_EQ(db->open(), 0);
    return db;
  }
};

// The statements run as the configuration runs its queries: through a cursor, inside one transaction.
TEST_P(QRMDBTest, RunsInsideATransactionThatAReopenRollsBack) {
  QRMDB::setModuleName(u"my 'scorer'");  // names the PostgreSQL session; blanks and quotes stay inside
  auto db = openDb();
  QRMDB::setModuleName(u"");
  EXPECT_EQ(toStdString(db->databaseType()), GetParam());
  QRMCursor cursor;
  if (GetParam() == "pg") {
    const char16_t* sql = u"SELECT current_setting('application_name'), current_setting('statement_timeout')";
    ASSERT_EQ(cursor.open(db.get(), sql, true), 0);
    const Rows session = readCursor(cursor);
    EXPECT_EQ(session[0][0].rfind("my 'scorer':", 0), 0u) << session[0][0];
    EXPECT_EQ(session[0][1], "30s");
  }
  ASSERT_EQ(cursor.open(db.get(), u"CREATE TABLE rolled (a INTEGER)", true), 0);
  ASSERT_EQ(cursor.open(db.get(), u"INSERT INTO rolled VALUES (1)", true), 0);
  EXPECT_TRUE(db->statementCache().contains(u"INSERT INTO rolled VALUES (1)"));
  ASSERT_EQ(db->open(), 0);  // a reopen: the same connection, an empty cache, nothing committed
  EXPECT_EQ(db->statementCache().size(), 0u);
  EXPECT_THROW(cursor.open(db.get(), u"SELECT a FROM rolled", true), QRMSQL_Exception);
  ASSERT_EQ(cursor.open(db.get(), u"SELECT 1", true), 0);
  EXPECT_EQ(readCursor(cursor), Rows{{"1"}});
  db->close();
  EXPECT_FALSE(db->isValid());
}

TEST_P(QRMDBTest, ParametersOfSeveralRowsBindInOrderSkippingNullRowsAndValuesReadAsText) {
  auto db = openDb();
  QRMCursor cursor;
  ASSERT_EQ(cursor.open(db.get(),
                        u"CREATE TABLE params (a INTEGER, b VARCHAR(10), c DOUBLE PRECISION, d DATE, "
                        u"t TIMESTAMP, n VARCHAR(5))",
                        true),
            0);
  CStringTableRow first, second, key;
  first.addValue(u"5", false, false);
  second.addValue(u"'12'", false, false);  // quoted: bound as text
  second.addValue(u"2.5", false, false);
  CStringTableRow* rows[] = {&first, nullptr, &second};
  ASSERT_EQ(
      cursor.open(db.get(), u"INSERT INTO params VALUES (?, ?, ?, '2009-03-05', '2009-03-05 14:07:09', NULL)",
                  true, rows),
      0);
  key.addValue(u"12", false, false);
  CStringTableRow* keyRows[] = {&key};
  ASSERT_EQ(cursor.open(db.get(), u"SELECT a, b, c, d, t, n FROM params WHERE b = ?", true, keyRows), 0);
  EXPECT_EQ(readCursor(cursor), (Rows{{"5", "12", "2.5", "2009-03-05", "2009-03-05 14:07:09", ""}}));
}

TEST_P(QRMDBTest, UniqueViolationIsAbsorbedAndRecorded) {
  auto db = openDb();
  QRMCursor cursor;
  ASSERT_EQ(cursor.open(db.get(), u"CREATE TABLE uniq (k INTEGER PRIMARY KEY)", true), 0);
  ASSERT_EQ(cursor.open(db.get(), u"INSERT INTO uniq VALUES (1)", true), 0);
  EXPECT_EQ(cursor.open(db.get(), u"INSERT INTO uniq VALUES (1)", true), -1);
  EXPECT_EQ(db->lastError().entry(0).number(), 90u);
  EXPECT_EQ(db->lastError().statement(), "INSERT INTO uniq VALUES (1)");
  // The session goes on: the absorbed failure did not poison the transaction.
  ASSERT_EQ(cursor.open(db.get(), u"SELECT COUNT(*) FROM uniq", true), 0);
  EXPECT_EQ(readCursor(cursor), Rows{{"1"}});
}

TEST_P(QRMDBTest, SyntaxErrorIsThrownWithTheStatementAndLogged) {
  auto db = openDb();
  test::CapturingDispatcher log;
  QRMCursor cursor;
  try {
    cursor.open(db.get(), u"SELEC 1\nFROM nowhere", true);
    FAIL() << "no exception";
  } catch (const QRMSQL_Exception& e) {
    EXPECT_EQ(e.entry(0).number(), 110u);
    EXPECT_EQ(e.statement(), "SELEC 1");
    // The driver's own words are kept.
    EXPECT_NE(std::string(e.what()).find("syntax error"), std::string::npos) << e.what();
  }
  std::vector<std::string> lines = log.allLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("Exception: ", 0), 0u);
  EXPECT_EQ(lines[1], "Statement: Statement: sql=SELEC 1");
  EXPECT_EQ(lines[2], "FROM nowhere");
}

INSTANTIATE_TEST_SUITE_P(Databases, QRMDBTest, ::testing::Values("pg", "sqlite"));

class OdbcDatabaseTest : public test::RealDatabaseTest {
 protected:
  void SetUp() override {
    test::RealDatabaseTest::SetUp();
    if (IsSkipped()) return;
    database_ = openDatabase(target_.params);
    ASSERT_TRUE(database_->isValid()) << database_->status().message();
    connection_ = database_->connection();
  }

  // A statement with one parameter buffer per value, each of the value's own type.
  std::unique_ptr<DBIStatement> prepare(const std::string& sql, const std::vector<DBIValue>& values) {
    auto statement = connection_->createStatement(sql);
    for (const DBIValue& value : values) {
      buffers_.push_back(std::make_shared<DBIBuffer>(value.type(), target_.params.errorHandler));
      EXPECT_TRUE(buffers_.back()->set(value));
      statement->addParameter(buffers_.back());
    }
    return statement;
  }

  // Every row of `sql`, read with bulk fetches of `fetchSize`; `fetches` counts the fetch calls.
  std::vector<DBIRow> readAll(const std::string& sql, size_t fetchSize, int* fetches = nullptr) {
    auto statement = connection_->createStatement(sql);
    EXPECT_TRUE(statement->execute()) << sql;
    std::vector<DBIRow> all, block;
    for (int calls = 1;; ++calls) {
      if (fetches != nullptr) *fetches = calls;
      if (statement->fetch(fetchSize, block) == 0) return all;
      all.insert(all.end(), block.begin(), block.end());
    }
  }

  std::shared_ptr<DBIDatabase> database_;
  std::shared_ptr<DBIConnection> connection_;
  std::vector<std::shared_ptr<DBIBuffer>> buffers_;
};

// The reads fixed once: 64-bit values in a column SQLite declares INTEGER, NUMERIC values longer than
// any fixed buffer (PostgreSQL), and long text read piecewise.
TEST_P(OdbcDatabaseTest, ReadsLongAndWideValuesBackWhole) {
  ASSERT_TRUE(connection_->executeSql("CREATE TABLE typed (b " +
                                      std::string(GetParam() == "pg" ? "BIGINT" : "INTEGER") +
                                      ", t TEXT, u VARCHAR(40), n NUMERIC)"));
  const std::string wide = std::string(1000, '9') + ".25";
  const std::string longText = "narrow " + std::string(20000, 'x');
  auto insert =
      prepare("INSERT INTO typed VALUES (?, ?, ?, " + wide + ")",
              {DBIValue(int64_t{1} << 40), DBIValue(longText), DBIValue(std::string("wide \u00e9\u4e2d"))});
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(insert->execute());  // two rows: long text is read row by row
  EXPECT_FALSE(insert->hasResult());
  const std::vector<DBIRow> rows = readAll("SELECT b, t, u, n FROM typed", 50);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][1].asString(), longText);
  EXPECT_EQ(rows[1][0].asString() + "|" + rows[1][1].asString() + "|" + rows[1][2].asString(),
            "1099511627776|" + longText + "|wide \u00e9\u4e2d");
  if (GetParam() == "pg") {
    EXPECT_EQ(rows[1][3].asString(), wide);
  }
}

TEST_P(OdbcDatabaseTest, BulkFetchReturnsEveryRowWhateverTheBlockSizeAndClosedStatementsReadNothing) {
  ASSERT_TRUE(connection_->executeSql("CREATE TABLE many (k INTEGER, v VARCHAR(20))"));
  auto insert = prepare("INSERT INTO many VALUES (?, ?)", {DBIValue(int64_t{0}), DBIValue(std::string())});
  for (int64_t i = 0; i < 7; ++i) {  // the statement sends what its buffers hold now
    buffers_[0]->set(DBIValue(i));
    buffers_[1]->set(DBIValue("row" + std::to_string(i)));
    ASSERT_TRUE(insert->execute());
  }
  for (size_t fetchSize : {1u, 3u, 100u}) {
    int fetches = 0;
    const std::vector<DBIRow> rows = readAll("SELECT k, v FROM many ORDER BY k", fetchSize, &fetches);
    ASSERT_EQ(rows.size(), 7u) << fetchSize;
    EXPECT_EQ(rows[6][1].asString(), "row6");
    EXPECT_EQ(fetches, static_cast<int>((7 + fetchSize - 1) / fetchSize) + 1) << fetchSize;
  }
  auto select = connection_->createStatement("SELECT 1");
  ASSERT_TRUE(select->execute());
  connection_->close();
  EXPECT_FALSE(select->isValid());
  std::vector<DBIRow> rows;
  EXPECT_EQ(select->fetch(10, rows), 0u);
  ASSERT_TRUE(connection_->open());
  ASSERT_TRUE(select->execute());
  EXPECT_EQ(select->fetch(10, rows), 1u);
}

// A connect that failed keeps its handle for the next attempt, which gets the driver's answer again.
TEST_P(OdbcDatabaseTest, AFailedConnectIsTriedAgainOnTheSameHandle) {
  DBIConnectParams params = target_.params;
  params.database = GetParam() == "pg" ? "hcs_no_such_database" : "/hcs-no-such-folder/x.db";
  auto database = openDatabase(params);
  ASSERT_FALSE(database->isValid());
  const std::string first = database->status().message();
  EXPECT_NE(first.find("SQLDriverConnect failed"), std::string::npos) << first;
  auto connection = database->connection();
  EXPECT_THROW(connection->open(), SQLException);
  EXPECT_EQ(connection->status().message(), first);
}

// Closing ends the server's session too: a host that reopens never piles sessions up on the server.
TEST_P(OdbcDatabaseTest, CloseEndsTheServersSession) {
  if (GetParam() != "pg") GTEST_SKIP() << "a file database has no sessions";
  DBIConnectParams params = target_.params;
  params.applicationName = "hcs-close-test";
  auto database = openDatabase(params);
  ASSERT_TRUE(database->isValid());
  auto sessions = [&] {
    connection_->rollbackTransaction();  // the server shows activity as of a transaction's start
    return readAll("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'hcs-close-test'", 1)
        .at(0)
        .at(0)
        .asString();
  };
  EXPECT_EQ(sessions(), "1");
  database->connection()->close();
  // The server's backend ends a moment after the client has gone.
  for (int i = 0; i < 200 && sessions() != "0"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(sessions(), "0");
}

INSTANTIATE_TEST_SUITE_P(Databases, OdbcDatabaseTest, ::testing::Values("pg", "sqlite"));

// What `call` throws, as "text number severity".
std::string thrown(const std::function<void()>& call) {
  try {
    call();
  } catch (const QRMSQL_Exception& e) {
    return std::string(e.what()) + " " + std::to_string(e.entry(0).number()) + " " +
           std::to_string(e.severity());
  }
  return "no exception";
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
    const std::string text = thrown([&] { db.open(); });
    EXPECT_EQ(text.find("topsecret"), std::string::npos) << text;
    for (const std::string& fragment : fragments) EXPECT_NE(text.find(fragment), std::string::npos) << text;
    EXPECT_EQ(thrown([&] { db.createStatement(u"SELECT 1"); }),
              "Can't create statement on invalid connection. 999 3");
    EXPECT_EQ(DBIndexer::instance().state(), 0);
    for (const std::string& line : log.allLines())
      EXPECT_EQ(line.find("topsecret"), std::string::npos) << line;
  }
}

// Every password below is made of the pieces Pw1x, Pw2y and Pw3z; none may show in a text, a log line or
// a connection parameter but the password. {pg} is the test cluster's host:port/database.
struct UserInfoCase {
  std::string uri;
  std::string outcome;  // the refusal's text, "fails", "opens" or, on the stand-in, "opens as
                        // user|password|server|port"
};

void PrintTo(const UserInfoCase& c, std::ostream* out) { *out << c.uri; }

std::string refusal(const std::string& masked) {
  return "Database URI [" + masked +
         "] is refused: the URI parser would cut its password apart; percent-encode the password (%2F for "
         "'/', %3A for ':', %40 for '@', %25 for '%') and any '@' after the host";
}

class QRMDBUserInformation : public ::testing::TestWithParam<UserInfoCase> {};

TEST_P(QRMDBUserInformation, IsRefusedWhereTheParserReadsItOtherwiseAndNoPieceOfThePasswordShows) {
  std::string uri = GetParam().uri;
  if (const size_t at = uri.find("{pg}"); at != std::string::npos) {
    if (!test::PgCluster::available()) GTEST_SKIP() << "PostgreSQL 15 is not installed";
    const DBIConnectParams pg = test::makeDbTarget("pg", "").params;
    uri.replace(at, 4, pg.server + ":" + pg.port + "/" + pg.database);
  }
  // Only the vendors that cannot run here meet the stand-in; pg meets its real driver.
  auto server = std::make_shared<test::ScriptedServer>();
  server->on("SELECT  @@VERSION", test::textRows("v", {"Microsoft SQL Server 2019"}));
  std::optional<test::ScriptedDatabaseScope> scope;
  if (!uri.starts_with("pg:")) scope.emplace(server);
  DBIndexer::instance().reset();
  test::CapturingDispatcher log;
  std::string outcome;
  try {
    outcome = QRMDB(UCString(uri)).open() == 0 ? "opens" : "fails";
  } catch (const QRMSQL_Exception& e) {
    outcome = std::string(e.what()).starts_with("Cannot open database") ? "fails" : e.what();
  }
  DBIndexer::instance().reset();
  std::vector<std::string> shown = log.allLines();
  for (const DBIConnectParams& p : server->connects) {
    shown.push_back(p.user + "|" + p.server + "|" + p.port + "|" + p.database + "|" + p.applicationName);
    outcome += " as " + p.user + "|" + p.password + "|" + p.server + "|" + p.port;
  }
  EXPECT_EQ(outcome, GetParam().outcome);
  if (outcome.starts_with("Database URI")) {
    EXPECT_EQ(log.allLines(), std::vector<std::string>{outcome});  // said in the log too
  }
  for (const std::string& text : shown) {
    for (const char* piece : {"Pw1x", "Pw2y", "Pw3z", "Uid=alice"})
      EXPECT_EQ(text.find(piece), std::string::npos) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Databases, QRMDBUserInformation,
    ::testing::Values(
        // A '/', ':' or '@' in the password, an '@' after the host: the parser would give pieces of the
        // password to the host, port, database or user name. Nothing reaches a driver.
        UserInfoCase{"pg://user:Pw1x/Pw2y@127.0.0.1:1/db", refusal("pg://user:****@127.0.0.1:1/db")},
        UserInfoCase{"pg://user:Pw1x:Pw2y?Pw3z#w@127.0.0.1:1/db", refusal("pg://user:****@127.0.0.1:1/db")},
        UserInfoCase{"mssql://sa:Pw1x/Pw2y@server/", refusal("mssql://sa:****@server/")},
        UserInfoCase{"oci://scott:Pw1x@Pw2y@tns/", refusal("oci://scott:****@tns/")},
        UserInfoCase{"db2://inst:Pw1x@alias/?schema=A@B", refusal("db2://inst:****@B")},
        // Percent-encoded, they are the password's own; a connect failure names neither user nor password.
        UserInfoCase{"mssql://sa:Pw1x%2FPw2y%40Pw3z@server:1433/", "opens as sa|Pw1x/Pw2y@Pw3z|server|1433"},
        UserInfoCase{"pg://postgres:Pw1x%2FPw2y@{pg}", "opens"},
        UserInfoCase{"pg://alice:Pw1x%2FPw2y@127.0.0.1:1/none", "fails"}));

}  // namespace
}  // namespace hcs
