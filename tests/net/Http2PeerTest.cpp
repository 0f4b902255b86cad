#include "net/CS3.h"
#include "tests/common/ConnectProxy.h"
#include "tests/common/TlsFront.h"
#include "tests/net/NetFixture.h"

#include <optional>

namespace {

// The stand-in behind an https front that offers h2 before http/1.1; its
// certificate is trusted through the client's CA hook alone.
class Http2PeerTest : public NetTest {
protected:
    void SetUp() override {
        if (const std::string missing = TlsFront::missingTools(); !missing.empty())
            GTEST_SKIP() << missing;
        NetTest::SetUp();
        tls.emplace(folder.path(), port);
        ASSERT_TRUE(tls->started()) << tls->failure();
        CCurl::setCaFile(tls->certificate());
    }
    void TearDown() override {
        CCurl::setCaFile("");
        tls.reset();
        NetTest::TearDown();
    }
    std::string front() const { return tls->url(); }

    std::optional<TlsFront> tls;
};

TEST_F(Http2PeerTest, ServerOfferingH2IsSpokenToInHttp11SoBothSuccessChecksHold) {
    CCurl curl;
    EXPECT_EQ(finalStatusLine(curl.get(front() + "/")), "HTTP/1.1 200 OK");
    const std::string log = tempFile("12_34_1400000000_600_h_i_2.09.txt", "status: \n");
    EXPECT_NE(curl.uploadFile(front() + "/api2/upload_file/", log).find("successfully uploaded to"),
              std::string::npos);

    CS3 s3;
    useServer(s3);
    s3.endpoint = front();
    // The front collapses the "//" between bucket and key before passing the
    // request on, so here the client signs the single "/" that reaches the bucket.
    s3.bucketPath = "/moxtrel-shots";
    const std::string reply = s3.upload(tempFile("12_34_1400000000_600_h.jpg", "image bytes"));
    EXPECT_EQ(finalStatusLine(reply), "HTTP/1.1 200 OK") << reply;
    EXPECT_NE(reply.find("HTTP/1.1 200 OK"), std::string::npos);
    ASSERT_EQ(server.s3Objects().size(), 1u);
    EXPECT_EQ(readBytes(server.s3Objects()[0].path), "image bytes");
}

TEST_F(Http2PeerTest, CertificateNotTrustedIsRefused) {
    CCurl::setCaFile("");
    CCurl curl;
    EXPECT_EQ(curl.get(front() + "/"), "error : curl failed!");
    EXPECT_TRUE(server.requests().empty());
}

// Redirects are followed, but an https address is never left for plain http,
// where the body (a password's digest) would go out in the clear, and a loop ends.
TEST_F(Http2PeerTest, RedirectsStayOnHttpsAndEndAfterAFewHops) {
    TempDir plainFolder;
    DevServer plain(NetTest::optionsIn(plainFolder.path()));
    ASSERT_NE(plain.start(), 0) << plain.error();
    const struct {
        const char* what;
        std::string from;     // the base the request is sent to
        std::string location; // where the service sends it
        int count;
        bool signsIn;
        std::string line; // the log line of a refused redirect
    } rows[] = {
        {"https to plain http is refused", front(), plain.s3Endpoint(), -1, false,
         "A redirect to " + plain.s3Endpoint() + " was refused (not https after an https address)"},
        {"https to https on the same service is followed", front(), front(), 1, true, ""},
        {"a loop ends after a few hops", front(), front(), -1, false,
         "A redirect to " + front() + " was refused (more than 5 hops)"},
        {"an http address may go to http", server.s3Endpoint(), plain.s3Endpoint(), 1, true, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        LogCapture log;
        DevFault moved;
        moved.kind = DevFaultKind::Redirect;
        moved.location = row.location;
        moved.count = row.count;
        moved.pathPrefix = "/api2/login/";
        server.setFault(moved);
        const std::size_t plainBefore = plain.requests().size();
        CCurl curl;
        testing::internal::CaptureStderr();
        const std::string reply = curl.post(row.from + "/api2/login/?token=kept-to-itself",
                                            signedLoginBody(kDevDemoEmail, kDevDemoPassword, "0"));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(reply.find("uniqueid") != std::string::npos, row.signsIn) << reply;
        if (!row.signsIn) {
            EXPECT_EQ(reply, "error : curl failed!");
        }
        if (row.location == plain.s3Endpoint() && !row.signsIn) {
            EXPECT_EQ(plain.requests().size(), plainBefore) << "the plain-http server was sent the sign-in";
        }
        if (row.line.empty()) {
            EXPECT_FALSE(log.mentions("A redirect to"));
        } else {
            EXPECT_EQ(log.mentionCount(row.line), 1);
        }
        EXPECT_FALSE(log.mentions("kept-to-itself")) << "a log line holds the query";
        server.clearFault();
    }
}

// Through a proxy's tunnel, the reply of a PUT is the bucket's alone.
TEST_F(Http2PeerTest, ThroughAConnectProxyThePutsReplyIsTheServersOwn) {
    ConnectProxy proxy;
    ASSERT_NE(proxy.port(), 0);
    proxy.takeHttpsOfThisProcess();
    CS3 s3;
    useServer(s3);
    s3.endpoint = front();
    s3.bucketPath = "/moxtrel-shots"; // the front collapses "//", as above
    for (int i = 0; i < 2; ++i) {
        const std::string reply =
            s3.upload(tempFile("12_34_1400000000_600_p" + std::to_string(i) + ".jpg", "bytes"));
        EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
        EXPECT_EQ(reply.find("Connection established"), std::string::npos) << reply;
    }
    EXPECT_EQ(proxy.tunnels(), std::vector<std::string>{"127.0.0.1:" + std::to_string(tls->port())});
    EXPECT_EQ(server.s3Objects().size(), 2u);
}

} // namespace
