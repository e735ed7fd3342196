/*
 * Exercises TAdvHttp, first on URLs alone and then with real requests to an HttpPeer started
 * inside the test. Each request test registers the peer's answers by path, points the client at
 * one of them and runs StartSync, then checks the client's state and sometimes the last request
 * the peer received. One client is reused for several requests, so flags, handlers and the URL set
 * earlier still apply to the later steps. Outcomes come in three kinds: true for an answer, false
 * for a failure that is kept, and an exception.
 */
#include "foundation/uAdvHttp.h"
#include "foundation/uQvnProfiles.h"

#include "support/ChildProcess.h"
#include "support/HttpPeer.h"

#include <gtest/gtest.h>

namespace qvn {
namespace {

using test::HttpPeer;

TEST(AdvHttp, UrlIsTakenApartAndBuiltAgain)
{
    TAdvHttp h;
    h.SetURL(QStringLiteral("https://user:pw@example.com:8443/cfg/a.xml?x=1#top"));
    EXPECT_TRUE(h.GetSSL());
    EXPECT_EQ(h.GetHostName(), QStringLiteral("example.com"));
    EXPECT_EQ(h.GetPort(), 8443);
    EXPECT_EQ(h.GetURLPath(), QStringLiteral("/cfg/a.xml"));
    EXPECT_EQ(h.GetExtraInfo(), QStringLiteral("?x=1#top"));
    EXPECT_EQ(h.GetUserName(), QStringLiteral("user"));
    EXPECT_EQ(h.GetPassword(), QStringLiteral("pw"));

    h.SetURL(QStringLiteral("http://example.com/p"));
    EXPECT_FALSE(h.GetSSL());
    EXPECT_EQ(h.GetPort(), 80);
    const struct {
        QString in, stored;
    } extras[] = {{QStringLiteral("a=1"), QStringLiteral("?a=1")},
                  {QStringLiteral("?a=1"), QStringLiteral("?a=1")},
                  {QStringLiteral("#x"), QStringLiteral("#x")}};
    // A "?" is put in front only when the text starts with neither "?" nor "#". The last pass
    // leaves "#x" in place, which the built URL below relies on.
    for (const auto &e : extras) {
        h.SetExtraInfo(e.in);
        EXPECT_EQ(h.GetExtraInfo(), e.stored);
    }
    h.SetURLPath(QStringLiteral("/a b"));
    h.SetPort(81);
    // The path was given with a plain space and is escaped when the URL is built; the port appears
    // because 81 is not the default of http.
    EXPECT_EQ(h.GetURL(), QStringLiteral("http://example.com:81/a%20b#x"));

    // A bad address or scheme leaves everything as it was.
    EXPECT_THROW(h.SetURL(QStringLiteral("ftp://example.com/")), Exception);
    EXPECT_THROW(h.SetURL(QStringLiteral("http://")), Exception);
    EXPECT_THROW(h.SetHostName(QString()), EInetError);
    EXPECT_EQ(h.GetURL(), QStringLiteral("http://example.com:81/a%20b#x"));
    EXPECT_EQ(h.GetHostName(), QStringLiteral("example.com"));
}

TEST(AdvHttp, GetsStatusHeadersAndBody)
{
    HttpPeer peer;
    ASSERT_TRUE(peer.Start());
    peer.Set(QStringLiteral("/a.xml"), {200, "<QUOLVANE/>", "X-Test: yes\r\n"});
    peer.Set(QStringLiteral("/moved"), {302, {}, "Location: /a.xml\r\n"});

    TAdvHttp h;
    h.SetURL(peer.Url(QStringLiteral("/a.xml")));
    h.AcceptTypes().Add(QStringLiteral("text/xml"));
    int blocks = 0, complete = 0;
    h.OnDataAvailable = [&](QObject *) { ++blocks; };
    h.OnRequestComplete = [&](QObject *) { ++complete; };
    EXPECT_TRUE(h.StartSync(2000, 2000));
    EXPECT_TRUE(h.Success());
    EXPECT_EQ(h.ResponseStream(), QByteArray("<QUOLVANE/>"));
    EXPECT_GE(h.ResponseHeaders().IndexOf(QStringLiteral("X-Test: yes")), 0);
    EXPECT_TRUE(peer.LastRequest().contains("Accept: text/xml"));
    // How many blocks the body arrives in is not fixed, so only a minimum is checked, whereas
    // completion must be reported exactly once.
    EXPECT_GE(blocks, 1);
    EXPECT_EQ(complete, 1);

    h.SetURL(peer.Url(QStringLiteral("/missing")));
    EXPECT_TRUE(h.StartSync(2000, 2000)); // an HTTP error is an answer, not a failure
    EXPECT_EQ(h.GetHTTPStatus(), 404);

    h.SetURL(peer.Url(QStringLiteral("/moved")));
    EXPECT_TRUE(h.StartSync(2000, 2000));
    EXPECT_EQ(h.GetHTTPStatus(), 200);
    // The peer sent the relative "/a.xml"; the client reports it resolved to a full address.
    EXPECT_EQ(h.GetRedirectedUrl(), peer.Url(QStringLiteral("/a.xml")));

    // The followed redirect did not replace the client's own URL, so this request goes to "/moved"
    // again and now ends at the 302 itself.
    h.SetInternetFlags(h.GetInternetFlags() | InternetFlag(ifNoAutoRedirect));
    EXPECT_TRUE(h.StartSync(2000, 2000));
    EXPECT_EQ(h.GetHTTPStatus(), 302);
}

// A download over https is not led to plain http unless the application allows it.
TEST(AdvHttp, RedirectFromHttpsToHttpNeedsTheApplicationsLeave)
{
    TAdvHttp h;
    // No request is made: this pins the default, with the flag clear in a fresh client and in the
    // one the profiles own.
    EXPECT_FALSE(h.GetInternetFlags() & InternetFlag(ifIgnoreRedirectToHttp));
    TQvnProfiles profiles;
    EXPECT_FALSE(profiles.GetHttp().GetInternetFlags() & InternetFlag(ifIgnoreRedirectToHttp));
}

TEST(AdvHttp, AuthenticationAsksTheHandlerWithinTheRetries)
{
    HttpPeer peer;
    ASSERT_TRUE(peer.Start());
    // The peer answers 401 whatever credentials it gets, so the retry limit is what ends the
    // exchange.
    peer.Set(QStringLiteral("/secret"), {401, {}, "WWW-Authenticate: Basic realm=\"x\"\r\n"});
    TAdvHttp h;
    h.SetURL(peer.Url(QStringLiteral("/secret")));
    int errors = 0;
    h.OnError = [&](QObject *) { ++errors; };

    // Nobody to ask: one request, then given up.
    EXPECT_FALSE(h.StartSync(2000, 2000));
    EXPECT_EQ(h.GetLastError(), HttpErrorAuthCancelled);
    EXPECT_EQ(errors, 1);

    int asked = 0;
    h.OnNeedAuth = [&](QObject *) {
        ++asked;
        h.SetUserName(QStringLiteral("u"));
        h.SetPassword(QStringLiteral("p"));
    };
    h.SetAuthRetries(2);
    EXPECT_FALSE(h.StartSync(2000, 2000));
    // Two retries mean three questions: one for the first 401 and one for each retry.
    EXPECT_EQ(asked, 3);
    // "dTpw" is Base64 of "u:p", the form Basic authentication prescribes, so the handler's values
    // did reach the peer.
    EXPECT_TRUE(peer.LastRequest().contains("Authorization: Basic dTpw"));
}

TEST(AdvHttp, FailuresThrowAndAreBounded)
{
    TAdvHttp h;
    // Nothing listens there.
    h.SetURL(QStringLiteral("http://127.0.0.1:%1/x").arg(test::FreeLoopbackPort()));
    EXPECT_THROW(h.StartSync(2000, 2000), EInetError);
    EXPECT_NE(h.GetLastError(), 0);

    HttpPeer peer;
    ASSERT_TRUE(peer.Start());
    // One byte over the limit is the smallest body that has to be refused.
    peer.Set(QStringLiteral("/big"), {200, QByteArray(HttpMaxResponseSize + 1, 'x'), {}});
    h.SetURL(peer.Url(QStringLiteral("/big")));
    EXPECT_THROW(h.StartSync(5000, 5000), EInetError);
    EXPECT_LE(h.ResponseStream().size(), HttpMaxResponseSize);
    h.SetRaiseExceptions(false);
    EXPECT_FALSE(h.StartSync(5000, 5000)); // the body's failure is kept, not thrown
}

} // namespace
} // namespace qvn
