// What a message may show of a connection string: never its password, in
// any of the forms libpq reads one.

#include <gtest/gtest.h>

#include "store/StoreUrl.h"

namespace ketrion::store {
namespace {

TEST(StoreUrl, PasswordsAreHiddenInEveryFormLibpqReads) {
    struct Case {
        const char* legend;
        const char* url;
        const char* shown;
    };
    const Case cases[] = {
        {"no password", "postgresql://alice@db.example/survey",
         "postgresql://alice@db.example/survey"},
        {"user and password", "postgresql://alice:pa55@db.example:5432/survey",
         "postgresql://alice:***@db.example:5432/survey"},
        {"an @ in the password", "postgres://alice:p@ss@db/survey?sslmode=require",
         "postgres://alice:***@db/survey?sslmode=require"},
        {"socket folder, password parameter", "postgresql:///survey?host=/run/pg&password=pa55&x=1",
         "postgresql:///survey?host=/run/pg&password=***&x=1"},
        {"key=value words", "host=db user=alice password=pa55 dbname=survey",
         "host=db user=alice password=*** dbname=survey"},
        {"a quoted password with spaces", "host=db password = 'pa 55\\' x' dbname=survey",
         "host=db password =*** dbname=survey"},
        {"a word ending in password", "host=db oldpassword=x", "host=db oldpassword=x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.legend);
        EXPECT_EQ(RedactUrl(c.url), c.shown);
    }
}

TEST(StoreUrl, TheUrlsOwnPasswordIsHiddenInAnyMessage) {
    const std::string url = "postgresql://alice:pa55@db/survey";
    EXPECT_EQ(UrlPassword(url), "pa55");
    EXPECT_EQ(RedactSecret("failed for pa55 (pa55)", UrlPassword(url)), "failed for *** (***)");
    EXPECT_EQ(UrlPassword("postgresql://alice@db/survey"), "");
    EXPECT_EQ(RedactSecret("no secret here", ""), "no secret here");
}

}  // namespace
}  // namespace ketrion::store
