// The pure pieces of the web session: cookie jar, CSRF scraping, the four header sets, the login body.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dxtrade/web/auth.h"
#include "dxtrade/web/cookie_jar.h"
#include "dxtrade/web/http.h"

namespace quillon::dxtrade {
namespace {

// Wraps the given values between an unrelated Content-Type header and one lower-case set-cookie
// header, so a jar fed from it gains "lower" only when it matches header names without regard to
// case.
HttpResponse with_set_cookies(std::vector<std::string> values) {
    HttpResponse r;
    r.headers.emplace_back("Content-Type", "text/html");
    for (auto& v : values) r.headers.emplace_back("Set-Cookie", std::move(v));
    r.headers.emplace_back("set-cookie", "lower=case");
    return r;
}

TEST(AuthCookieJar, MergesSetCookieHeaders) {
    CookieJar jar;
    EXPECT_EQ(jar.to_header_string(), "");
    // Each value is cut at its first ";" and then split at its first "=", so "EQ=a=b" yields the
    // value "a=b". Both sides are trimmed but inner space stays, which turns "  SPACED  =  v 1  "
    // into SPACED and "v 1". A pair without "=" is skipped and does not fail the merge.
    ASSERT_TRUE(jar.merge_from_response(with_set_cookies(
        {"SID=abc; Path=/; HttpOnly", "novalue; Path=/", "  SPACED  =  v 1  ; x=y", "EMPTY=", "EQ=a=b"})));
    EXPECT_EQ(jar.cookies().at("SID"), "abc");
    EXPECT_EQ(jar.cookies().at("SPACED"), "v 1");
    EXPECT_EQ(jar.cookies().at("EMPTY"), "");
    EXPECT_EQ(jar.cookies().at("EQ"), "a=b");
    EXPECT_EQ(jar.cookies().at("lower"), "case");
    EXPECT_EQ(jar.cookies().count("novalue"), 0u);
    EXPECT_EQ(jar.cookies().count("x"), 0u);  // attributes after ";" are not cookies
    // Four of the five listed values survive, and lower=case makes the fifth cookie.
    EXPECT_EQ(jar.cookies().size(), 5u);

    ASSERT_TRUE(jar.merge_set_cookie("SID=def"));
    EXPECT_EQ(jar.cookies().at("SID"), "def");

    CookieJar one;
    ASSERT_TRUE(one.merge_set_cookie("A=1"));
    EXPECT_EQ(one.to_header_string(), "A=1");
    ASSERT_TRUE(one.merge_set_cookie("B=2"));
    // Both orders are accepted because the jar promises none; what is fixed is the "; " between
    // pairs and nothing after the last.
    std::string two = one.to_header_string();
    EXPECT_TRUE(two == "A=1; B=2" || two == "B=2; A=1") << two;
}

// The limit counts distinct names, so a jar of 2 that holds A and B still takes a new value for A
// but refuses C.
TEST(AuthCookieJar, KeepsNoMoreThanItsLimit) {
    CookieJar jar(2);
    ASSERT_TRUE(jar.merge_set_cookie("A=1"));
    ASSERT_TRUE(jar.merge_set_cookie("B=2"));
    ASSERT_TRUE(jar.merge_set_cookie("A=3"));  // replacing one is not one more
    // A refused cookie comes back as an error that names the limit, and the jar keeps the two it
    // had.
    auto third = jar.merge_set_cookie("C=4");
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error(), Error::http("the web terminal set more than 2 cookies"));
    EXPECT_EQ(jar.cookies().size(), 2u);
    EXPECT_EQ(CookieJar().cookies().size(), 0u);
}

// The scrape looks for the name first and then for the next double-quoted content attribute after
// it, without regard to tag borders. Every miss gives an empty string, so a caller cannot tell a
// page without a token from one whose token is empty.
TEST(AuthCsrf, ScrapesTheFirstContentAfterTheName) {
    struct Case {
        const char* page;
        const char* token;
    } cases[] = {
        {R"(<meta name="csrf" content="tok-123">)", "tok-123"},
        {R"(<meta name="other" content="x"><meta name="csrf" content="real">)", "real"},
        // content before name: the next content attribute after the name, possibly of another tag
        {R"(<meta content="first" name="csrf"><meta name="x" content="second">)", "second"},
        {R"(<meta content="first" name="csrf">)", ""},
        {R"(<meta name="csrf">)", ""},
        {R"(<meta name="csrf" content="unterminated)", ""},
        {R"(<meta name='csrf' content="single-quoted">)", ""},
        {"", ""},
        {R"(<meta name="csrf" content="">)", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(auth::scrape_csrf_token(c.page), c.token) << c.page;
}

using Headers = HeaderList;
const std::string kSecChUa = R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")";

TEST(AuthHeaders, FourSetsInTheirExactOrder) {
    // Checks the expected text itself, where a slip in the raw string would be hard to see: brands
    // of 20, 23 and 18 characters plus two separators of 2 make 65.
    EXPECT_EQ(kSecChUa.size(), 65u);
    const std::string base = "https://dx.example:8443";
    Headers page{
        {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8"},
        {"Accept-Language", "en-US,en;q=0.9"},
        {"Accept-Encoding", "gzip, deflate, br, zstd"},
        {"Sec-CH-UA", kSecChUa},
        {"Sec-CH-UA-Mobile", "?0"},
        {"Sec-CH-UA-Platform", "\"Linux\""},
        {"Sec-Fetch-Dest", "document"},
        {"Sec-Fetch-Mode", "navigate"},
        {"Sec-Fetch-Site", "none"},
        {"Sec-Fetch-User", "?1"},
        {"Upgrade-Insecure-Requests", "1"},
    };
    EXPECT_EQ(auth::page_headers(), page);

    // Builds the expected list for the three request sets, which differ only in the two optional
    // headers between a fixed start of 5 and a fixed tail of 9.
    auto xhr = [&](std::optional<std::string> csrf, std::optional<std::string> tracking, std::string cookie) {
        Headers h{{"Content-Type", "application/json; charset=UTF-8"},
                  {"Accept", "*/*"},
                  {"Accept-Language", "en-US,en;q=0.9"},
                  {"Accept-Encoding", "gzip, deflate, br, zstd"},
                  {"X-Requested-With", "XMLHttpRequest"}};
        // An absent optional leaves the header out, while an empty string keeps it with an empty
        // value, as the operation set below expects for its token.
        if (csrf) h.emplace_back("X-CSRF-Token", *csrf);
        if (tracking) h.emplace_back("X-Atmosphere-tracking-id", *tracking);
        Headers tail{{"Sec-CH-UA", kSecChUa},
                     {"Sec-CH-UA-Mobile", "?0"},
                     {"Sec-CH-UA-Platform", "\"Linux\""},
                     {"Sec-Fetch-Dest", "empty"},
                     {"Sec-Fetch-Mode", "cors"},
                     {"Sec-Fetch-Site", "same-origin"},
                     {"Origin", base},
                     {"Referer", base + "/"},
                     {"Cookie", cookie}};
        h.insert(h.end(), tail.begin(), tail.end());
        return h;
    };
    EXPECT_EQ(auth::login_headers(base, "A=1"), xhr(std::nullopt, std::nullopt, "A=1"));
    EXPECT_EQ(auth::switch_headers(base, "tok", ""), xhr("tok", std::nullopt, ""));
    EXPECT_EQ(auth::operation_headers(base, "", "trk", "A=1; B=2"), xhr("", "trk", "A=1; B=2"));
    // The fixed 5 and 9 make 14, the token adds one and the tracking id another. Cookie is counted
    // even when its value is empty.
    EXPECT_EQ(auth::login_headers(base, "").size(), 14u);
    EXPECT_EQ(auth::switch_headers(base, "t", "").size(), 15u);
    EXPECT_EQ(auth::operation_headers(base, "t", "k", "").size(), 16u);
}

TEST(AuthLogin, BodyHasPasswordFirst) {
    EXPECT_EQ(auth::login_body("me", "p\"w"), R"({"password":"p\"w","username":"me"})");
}

TEST(AuthLogin, BodyIsWhatTheJsonWriterWritesAndInvalidBytesBecomeReplacements) {
    // Text of every kind a login may hold: quotes, backslashes, every control character, DEL, and
    // two-, three- and four-byte characters.
    std::string controls;
    // Runs from 0x01 to 0x1F, 31 characters; NUL is not among them.
    for (char c = 1; c < 0x20; ++c) controls += c;
    for (const std::string& text :
         {std::string("p\\w\"\\\""), controls, std::string("a\x7f\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z"), std::string(),
          std::string(300, 'x')}) {
        // The library's default object type sorts its keys, so dump() writes password first
        // although username is listed first here.
        const nlohmann::json writer = {{"username", "me" + text}, {"password", text}};
        EXPECT_EQ(auth::login_body("me" + text, text), writer.dump()) << text;
    }
    // A lone continuation byte, a cut sequence, an overlong form: U+FFFD for each byte, valid JSON.
    const std::string body = auth::login_body("me",
                                              "a\x80"
                                              "b\xe2\x82"
                                              "c\xc0\xaf");
    // One, two and two bad bytes give five replacements. The library's writer cannot serve as the
    // reference here, since dump() throws on invalid UTF-8 by default. The literals are split
    // because b and c are hex digits and would join the escape before them.
    EXPECT_EQ(body,
              "{\"password\":\"a\xef\xbf\xbd"
              "b\xef\xbf\xbd\xef\xbf\xbd"
              "c\xef\xbf\xbd\xef\xbf\xbd\",\"username\":\"me\"}");
    EXPECT_TRUE(nlohmann::json::accept(body));
}

}  // namespace
}  // namespace quillon::dxtrade
