// How QRMDB recovers on the vendors no test can reach, played by the scripted stand-in.
#include <memory>

#include <gtest/gtest.h>

#include "db/index_metadata.h"
#include "db/qrm_db.h"
#include "support/scripted_database.h"
#include "util/ucstring.h"

namespace hcs {
namespace {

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
