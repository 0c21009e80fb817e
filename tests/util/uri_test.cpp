#include "util/uri.h"

#include <gtest/gtest.h>

#include "error/qrm_exception.h"
#include "util/ucstring.h"

namespace hcs {
namespace {

// A URI and its parts as "scheme|user|password|host|port|path|name=value,..." (parameters in key order).
class CUriParse : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(CUriParse, SplitsIntoParts) {
  const CUri uri(UCString(GetParam().first));
  std::string parts;
  for (const auto* part : {&uri.scheme, &uri.user, &uri.password, &uri.host, &uri.port, &uri.path}) {
    parts += toStdString(*part) + "|";
  }
  for (const auto& [name, value] : uri.params) parts += toStdString(name) + "=" + toStdString(value) + ",";
  EXPECT_EQ(parts, GetParam().second) << GetParam().first;
  EXPECT_EQ(toStdString(uri.text), GetParam().first);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, CUriParse, ::testing::Values(
    std::pair{"http://scoresvc:8080/score/run?retries=2", "http|||scoresvc|8080|/score/run|retries=2,"},
    std::pair{"http://svc", "http|||svc||/|"},
    std::pair{"file:/./conf/x.ini", "file|||||.\\conf\\x.ini|"},
    std::pair{"file:///C:/data/x", "file|||||C:\\data\\x|"},
    std::pair{"file://./dir/x", "file|||||.\\dir\\x|"},
    std::pair{"file://C:/dir/x", "file|||||C:\\dir\\x|"},
    std::pair{"db://scott:tiger@server/db?schema=S&fetching=100", "db|scott|tiger|server||\\db|fetching=100,schema=S,"},
    std::pair{"mssql://name@server/", "mssql||name|server||\\|"},
    std::pair{"HTTP://h:1/a/b", "HTTP|||h|1|/a/b|"},  // http in any case keeps its slashes
    std::pair{"http://h:81/p?q=a@b", "http|||h|81|/p|q=a@b,"},  // an '@' after the path is no user
    std::pair{"http://h/%41b%zz%00%4", "http|||h||/Ab%zz%00%4|"},
    std::pair{"http://h%2Fx/p", "http|||h/x||/p|"},
    std::pair{"http://h/p?a=1%262;b", "http|||h||/p|a=1&2,b=,"},
    std::pair{"http://h/p?=1&b=2&b=3&flag&c=4", "http|||h||/p|=1,b=3,flag&c=4,"},  // the last value wins
    std::pair{"db://server?x=1", "db|||server?x=1||\\|"},
    std::pair{"msmq://h//queue/a", "msmq|||h||queue\\a|"}));
// clang-format on

// Each refusal has a row in HttpUriProblem (hcs check-config), which asserts this verdict as well.
TEST(IsHttpUri, AcceptsOnlyPlainHttpAddresses) {
  for (const auto& [text, accepted] : {std::pair{"hTtP://score-svc.local:8080/run?x=1", true},
                                       {"http://h/\xc3\xa9", true},
                                       {"http://h:80x/", false},
                                       {"https://h/", false},       // the defined check takes http only
                                       {"http://a:1,b:2/", false},  // and one host
                                       {"http://", false}}) {
    EXPECT_EQ(isHttpUri(UCString(text)), accepted) << text;
  }
  // A text that cannot become UTF-8 throws the conversion record.
  EXPECT_THROW(isHttpUri(icu::UnicodeString(u"http://h/").append(static_cast<UChar>(0xDC00))), QRM_Exception);
}

// The first rule a callout URI breaks, in the words hcs check-config shows; never in disagreement with
// initPlugin's verdict.
TEST(CalloutUriProblem, NamesExactlyWhatTheCheckRefuses) {
  const std::pair<std::string, std::string> cases[] = {
      {"HTTP://h:8080/p?retries=1", ""},
      {"http://.x-y/", ""},
      {"gopher://h/", "the scheme is \"gopher\", not http or https"},
      {"h:8080/score", "not of the form http://host[:port][/path]"},
      {"http:///p", "no host"},
      {"http://u:pw@h/", "user information is not allowed"},
      {"http://-h/", "the host starts with a hyphen"},
      {"http://[::1]:80/", "IPv6 literal hosts are not accepted"},
      {"http://h_1/", "the host or port holds \"_\""},
      {"http://h:/", "the port is not a number"},
      {"http://h:8o/", "the host or port holds \"o\""},
      {"http://h:65536/", "the port is above 65535"},
      {"http://h?x=1", "a query needs a path before it (/?…)"},
      {"http://h/a\nb", "a line break in the path"},
      {" http://h/", "blanks before or after the URI"},
      {"https://h/", ""},
      {"http://a:8080,b,c:1/p", ""},
      {"http://a:1,,b/p", "an empty instance in the list"},
      {"http://a:1,/p", "an empty instance in the list"},
      {"http://a:1,b:99999/p", "the port is above 65535"}};
  for (const auto& [uri, problem] : cases) {
    EXPECT_EQ(calloutUriProblem(UCString(uri)), problem) << uri;
    EXPECT_EQ(isCalloutUri(UCString(uri)), problem.empty()) << uri;
  }
}

// The password is hidden whatever characters it holds; nothing else is. Where CUri would split the user
// information elsewhere than at the last '@', the URI is ambiguous.
TEST(MaskedUri, HidesOnlyThePasswordAndFlagsUserInformationCUriReadsOtherwise) {
  struct Case {
    const char* text;
    const char* masked;
    bool ambiguous;
  };
  for (const auto& [text, masked, ambiguous] :
       {Case{"pg://scott:tiger@db.local:5432/hcs?x=1", "pg://scott:****@db.local:5432/hcs?x=1", false},
        {"oci://scott:p%2Fw%40x?y#z@tns/", "oci://scott:****@tns/", false},  // escaped, or not a separator
        {"mssql://server/", "mssql://server/", false},
        {"sqlite:///tmp/a:b@c.db", "sqlite:///tmp/a:b@c.db", false},
        {"pg://user:s3cr/et@host:5432/db", "pg://user:****@host:5432/db", true},
        {"pg://u:p:@/?#%40@host/db?x=1", "pg://u:****@host/db?x=1", true},
        {"pg://user:s3cr:x?y#z@host/db", "pg://user:****@host/db", true},  // CUri: user s3cr
        {"mssql://se/cret@server/", "mssql://****@server/", true},
        {"db2://p@w@alias/", "db2://****@alias/", true},
        {"u:p@h", "u:p@h", false},  // no authority
        {"//u:p@h", "//u:****@h", false},
        {"pg://u::p@h/db", "pg://u:****@h/db", true},
        {"pg://u:p:@h/db", "pg://u:****@h/db", true},
        {"pg:/x//u:p@h/db", "pg:/x//u:****@h/db", true},        // CUri sees no authority
        {"pg://a@host/db?mail=b:c@d", "pg://****@d", true}}) {  // no user; an '@' after the host
    EXPECT_EQ(toStdString(maskedUri(UCString(text))), masked) << text;
    EXPECT_EQ(userInfoIsAmbiguous(UCString(text)), ambiguous) << text;
  }
}

}  // namespace
}  // namespace hcs
