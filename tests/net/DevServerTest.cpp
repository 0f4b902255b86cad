/*
 * Exercises the development server in-process through the NetTest fixture's running server, port
 * and folder. It covers sign-in and project-list signing, multipart uploads, and S3-style puts
 * with key, date and digest checks. It also covers malformed and oversized requests, the fault
 * switch set in code and through its control endpoint, connection reuse, served pages and the JSON
 * request log. Replies come through CCurl, CS3 or raw bytes via rawExchange. The server's record
 * lists (requests, uploads, s3Objects) are then checked to confirm what was stored and what was
 * not.
 */
#include "net/CS3.h"
#include "platform/Md5.h"
#include "support/CCrypto.h"
#include "support/CUtilBridge.h"
#include "tests/net/NetFixture.h"
#include "tools/devserver/RequestParsing.h"
#include "tools/devserver/S3Verifier.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

class DevServerTest : public NetTest {
protected:
    std::string url(const std::string& path) const { return server.baseUrl() + path; }
    static nlohmann::json json(const std::string& text) {
        // Parses without throwing: text that is not JSON gives a discarded value, which the tests
        // detect with is_discarded or is_object.
        return nlohmann::json::parse(text, nullptr, false);
    }
    // With no CRLF, find gives npos and the whole reply is returned, so an empty reply gives the
    // empty status line that the truncated-request case expects.
    static std::string statusLine(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }
    // The status of the latest request the server answered.
    unsigned lastStatus() const { return server.requests().back().status; }
    CCurl curl;
};

TEST_F(DevServerTest, SignInWithACorrectlySignedBodyAnswersTheAccount) {
    // Both values of remember must be echoed back unchanged.
    for (const char* remember : {"1", "0"}) {
        SCOPED_TRACE(remember);
        const auto reply =
            json(curl.post(url("api2/login/"), signedLoginBody(kDevDemoEmail, kDevDemoPassword, remember)));
        ASSERT_TRUE(reply.is_object());
        const DevAccount demo = devDemoAccount();
        // The password comes back as its MD5 hex, not as the clear text.
        EXPECT_EQ(reply, (nlohmann::json{{"uniqueid", demo.uniqueId},
                                         {"user_id", demo.userId},
                                         {"name", demo.name},
                                         {"thumb", demo.thumb},
                                         {"remember", remember},
                                         {"username", kDevDemoEmail},
                                         {"password", CUtilBridge::md5Hex(kDevDemoPassword)}}));
    }
}

TEST_F(DevServerTest, SignInIsRefusedWithAMessage) {
    const std::string good = signedLoginBody(kDevDemoEmail, kDevDemoPassword, "1");
    std::string tamperedHv = good;
    // Changes one character of the hv value, whatever that character was, so the hash no longer
    // matches.
    tamperedHv[3] = tamperedHv[3] == 'a' ? 'b' : 'a'; // the body starts with "hv="
    std::string otherUser = good;
    // Replaces everything after u4= with another e-mail but keeps the old hv, so the hash no
    // longer covers the values.
    otherUser.replace(otherUser.find("u4=") + 3, std::string::npos, "someone%40else.test");
    struct Case {
        const char* name;
        std::string body;
        const char* message;
    };
    const Case cases[] = {
        {"tampered hv", tamperedHv, "hv"},
        {"value changed under the same hv", otherUser, "hv"},
        {"no hv at all", good.substr(good.find('&') + 1), "hv"},
        {"wrong password", signedLoginBody(kDevDemoEmail, "not-it", "1"), "password"},
        {"unknown e-mail", signedLoginBody("nobody@moxtrel.test", kDevDemoPassword, "1"), "password"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = json(curl.post(url("api2/login/"), c.body));
        ASSERT_TRUE(reply.is_object());
        // Every refusal answers user_id -1 with a message naming the field at fault, and never a
        // uniqueid.
        EXPECT_EQ(reply.value("user_id", ""), "-1");
        EXPECT_NE(reply.value("error_message", "").find(c.message), std::string::npos) << reply.dump();
        EXPECT_FALSE(reply.contains("uniqueid"));
    }
}

TEST_F(DevServerTest, ProjectListAnswersTheSignedInUsersProjectsInOrder) {
    std::vector<DevProject> projects;
    // Twelve projects, so the order check includes two-digit positions.
    for (int i = 1; i <= 12; ++i)
        projects.push_back({std::to_string(700 + i), "Job " + std::to_string(i)});
    DevServerOptions options = optionsIn(folder.path() + "/other");
    options.accounts = {devAccount("ann@moxtrel.test", "pw", "77", "u77", "Ann", "ann.png", projects)};
    DevServer other(options);
    // start returns the bound port, or 0 on failure with the reason in error().
    ASSERT_NE(other.start(), 0) << other.error();
    auto ask = [&](const std::string& uid, const std::string& suid) {
        return json(curl.post(other.baseUrl() + "api2/userjobs/",
                              CCrypto::signParams({{"uid", uid}, {"suid", suid}, {"v", "2.09"}})));
    };

    const auto list = ask("77", "u77");
    ASSERT_TRUE(list.is_object());
    ASSERT_EQ(list.size(), 12u);
    int n = 0;
    // nlohmann::json iterates object keys in sorted order, so this checks that the server's keys
    // sort into the order the projects were given.
    for (const auto& [key, project] : list.items()) {
        ++n;
        EXPECT_EQ(project, (nlohmann::json{{"job_id", std::to_string(700 + n)},
                                           {"job_name", "Job " + std::to_string(n)}}))
            << key;
    }
    // A wrong suid for the right uid, and a real uid paired with another account's suid, must both
    // get an error and no project.
    for (const auto& refused : {ask("77", "wrong"), ask("1001", devDemoAccount().uniqueId)}) {
        ASSERT_TRUE(refused.is_object());
        EXPECT_TRUE(refused.contains("error_message"));
        EXPECT_FALSE(refused.dump().find("job_id") != std::string::npos);
    }
    // Shaped like a signed body, but its hv does not match, so the refusal must name hv.
    const std::string unsigned_ = "hv=0&suid1=u77&uid2=77&v3=2.09";
    EXPECT_NE(
        json(curl.post(other.baseUrl() + "api2/userjobs/", unsigned_)).value("error_message", "").find("hv"),
        std::string::npos);
}

// Builds a whole raw request; Content-Length is the body's byte count, and the boundary defaults
// to the one the test bodies use.
std::string multipartPost(const std::string& body, const std::string& boundary = "XyZ") {
    return "POST /api2/upload_file/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
           "boundary=" +
           boundary + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
}

TEST_F(DevServerTest, UploadKeepsTheFilePartUnderASafeNameInsideStorage) {
    const std::string body =
        "--XyZ\r\nContent-Disposition: form-data; name=\"sendfile\"; filename=\"../../evil "
        "name.txt\"\r\nContent-Type: text/plain\r\n\r\nline one\r\nline two\r\n--XyZ\r\n"
        "Content-Disposition: form-data; name=\"filename\"\r\n\r\n/tmp/x/evil name.txt\r\n"
        "--XyZ--\r\n";
    const std::string reply = rawExchange(port, multipartPost(body));
    EXPECT_EQ(statusLine(reply), "HTTP/1.1 200 OK");
    EXPECT_NE(reply.find("successfully uploaded to"), std::string::npos);
    const auto stored = server.uploads();
    ASSERT_EQ(stored.size(), 1u);
    // The key drops the ../../ path part and turns the space into an underscore, so the file lands
    // inside storage/uploads.
    EXPECT_EQ(stored[0].key, "evil_name.txt");
    EXPECT_EQ(stored[0].path, folder.path() + "/storage/uploads/evil_name.txt");
    // The separate filename form field is kept exactly as sent.
    EXPECT_EQ(stored[0].formFilename, "/tmp/x/evil name.txt");
    // The CRLF before the next boundary belongs to the delimiter, so the stored bytes end at "line
    // two".
    EXPECT_EQ(readBytes(stored[0].path), "line one\r\nline two");

    const std::string noFile =
        "--XyZ\r\nContent-Disposition: form-data; name=\"filename\"\r\n\r\nx\r\n--XyZ--\r\n";
    const std::string refused = rawExchange(port, multipartPost(noFile));
    // A form with no sendfile part is refused, and the upload count stays at one.
    EXPECT_EQ(statusLine(refused), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(refused.find("successfully uploaded to"), std::string::npos);
    EXPECT_EQ(server.uploads().size(), 1u);
}

TEST_F(DevServerTest, ObjectKeysThatLeaveTheBucketAreRefused) {
    // Plain and %-encoded .. segments, an empty key and a broken %-escape must each be refused as
    // InvalidURI.
    for (const char* target : {"/moxtrel-shots//../../escape.jpg", "/moxtrel-shots//12/%2e%2e/%2e%2e/x.jpg",
                               "/moxtrel-shots/", "/moxtrel-shots//bad%zzescape.jpg"}) {
        SCOPED_TRACE(target);
        const std::string reply = rawExchange(
            port, std::string("PUT ") + target + " HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc");
        EXPECT_EQ(statusLine(reply), "HTTP/1.1 400 Bad Request");
        EXPECT_NE(reply.find("<Code>InvalidURI</Code>"), std::string::npos);
    }
    // Nothing was stored, in the bucket or next to the test folder.
    EXPECT_TRUE(server.s3Objects().empty());
    EXPECT_FALSE(std::filesystem::exists(folder.path() + "/escape.jpg"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() + "/storage/escape.jpg"));
}

TEST_F(DevServerTest, S3ChecksTheKeyIdAndTheDateSkew) {
    CS3 s3;
    useServer(s3);
    const std::string path = tempFile("12_34_1400000000_600_e.jpg", "jpeg");
    auto putAt = [&](std::time_t when) {
        // Each put is signed for the given time; the headers are cleared afterward, so the next
        // case starts with none.
        const auto request = s3.signRequest(path, when);
        for (const auto& line : request.headerLines)
            EXPECT_TRUE(s3.addHeader(line));
        const std::string reply = s3.put(request.url, "jpeg", 4);
        s3.clearHeaders();
        return reply;
    };
    const std::time_t now = std::time(nullptr);
    struct Case {
        const char* name;
        std::time_t when;
        const char* status;
        const char* code;
    };
    // Twenty minutes either way is refused as skewed and ten minutes late is accepted, so the
    // allowed skew lies between the two.
    const Case cases[] = {
        {"20 minutes late", now - 20 * 60, "HTTP/1.1 403 Forbidden", "RequestTimeTooSkewed"},
        {"20 minutes early", now + 20 * 60, "HTTP/1.1 403 Forbidden", "RequestTimeTooSkewed"},
        {"10 minutes late", now - 10 * 60, "HTTP/1.1 200 OK", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reply = putAt(c.when);
        EXPECT_EQ(finalStatusLine(reply), c.status);
        if (c.code) {
            EXPECT_NE(reply.find(std::string("<Code>") + c.code + "</Code>"), std::string::npos) << reply;
        }
    }
    // The server must refuse a key id it does not know.
    s3.accessKeyId = "AKIDSOMEBODYELSE0001";
    EXPECT_NE(putAt(now).find("<Code>InvalidAccessKeyId</Code>"), std::string::npos);
    // Only the 10-minute case was stored, hence exactly one object.
    EXPECT_EQ(server.s3Objects().size(), 1u);
}

// As S3 does: a Content-MD5 that is no base64 MD5, or one the body does not give, is refused.
TEST_F(DevServerTest, S3ChecksContentMd5AndEveryAnswerTellsTheServicesTime) {
    CS3 s3;
    useServer(s3);
    const std::string path = tempFile("12_34_1400000000_600_m.jpg", "jpeg");
    // An empty Content-MD5 adds no header and is accepted. The digest of other bytes gives
    // BadDigest, and a value that is no MD5 gives InvalidDigest.
    const struct {
        const char* what;
        std::string contentMd5;
        const char* status;
        const char* code;
    } rows[] = {
        {"none", "", "HTTP/1.1 200 OK", nullptr},
        {"the body's", CCrypto().contentMd5(platform::md5Hex("jpeg")), "HTTP/1.1 200 OK", nullptr},
        {"another body's", CCrypto().contentMd5(platform::md5Hex("jpg")), "HTTP/1.1 400 Bad Request",
         "BadDigest"},
        {"not an MD5", "bm90IGFuIE1ENQ==", "HTTP/1.1 400 Bad Request", "InvalidDigest"},
    };
    // Counts accepted puts, so after each row the stored objects must equal the accepted ones so
    // far.
    std::size_t stored = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto request = s3.signRequest(path, std::time(nullptr), row.contentMd5);
        for (const auto& line : request.headerLines)
            EXPECT_TRUE(s3.addHeader(line));
        const std::string reply = s3.put(request.url, "jpeg", 4);
        s3.clearHeaders();
        EXPECT_EQ(finalStatusLine(reply), row.status) << reply;
        if (row.code) {
            EXPECT_NE(reply.find(std::string("<Code>") + row.code + "</Code>"), std::string::npos) << reply;
        } else {
            ++stored;
        }
        EXPECT_EQ(server.s3Objects().size(), stored);
        const auto date = reply.find("\r\nDate: ");
        ASSERT_NE(date, std::string::npos) << reply;
        // Offset 8 skips the CRLF and "Date: "; the value ends at the next carriage return.
        const auto told =
            S3Verifier::parseHttpDate(reply.substr(date + 8, reply.find('\r', date + 2) - date - 8));
        ASSERT_TRUE(told);
        // Every reply's Date must be within five seconds of the local clock, whether or not the
        // put was stored.
        EXPECT_LE(std::abs(*told - std::time(nullptr)), 5);
    }
}

TEST_F(DevServerTest, AnEncryptedBucketsETagAndARedirectAreFaultsToo) {
    CS3 s3;
    useServer(s3);
    DevFault fault;
    // OpaqueEtag answers with an ETag that is not the body's MD5 hex, yet still stores the object.
    fault.kind = DevFaultKind::OpaqueEtag;
    fault.count = 1;
    server.setFault(fault);
    const std::string reply = s3.upload(tempFile("12_34_1400000000_600_o.jpg", "jpeg"));
    EXPECT_EQ(finalStatusLine(reply), "HTTP/1.1 200 OK") << reply;
    EXPECT_NE(reply.find("ETag: \""), std::string::npos) << reply;
    EXPECT_EQ(reply.find(platform::md5Hex("jpeg")), std::string::npos) << reply;
    ASSERT_EQ(server.s3Objects().size(), 1u) << "an encrypted bucket stores what it gets";
    EXPECT_EQ(readBytes(server.s3Objects()[0].path), "jpeg");

    fault.kind = DevFaultKind::Redirect;
    fault.location = "https://elsewhere.example";
    server.setFault(fault);
    // The redirect keeps the request's path and query after the configured location.
    const std::string moved =
        rawExchange(port, "GET /myaccount?x=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(statusLine(moved), "HTTP/1.1 307 Temporary Redirect");
    EXPECT_NE(moved.find("Location: https://elsewhere.example/myaccount?x=1\r\n"), std::string::npos)
        << moved;
}

TEST(DevServerConnections, EveryAnswerCanEndItsConnection) {
    // With closeAfterEachReply, the three gets need three connections; without it, curl reuses
    // one.
    for (const bool closing : {false, true}) {
        SCOPED_TRACE(closing);
        TempDir folder;
        DevServerOptions options = NetTest::optionsIn(folder.path());
        options.closeAfterEachReply = closing;
        DevServer server(options);
        ASSERT_NE(server.start(), 0) << server.error();
        CCurl curl;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(finalStatusLine(curl.get(server.baseUrl())), "HTTP/1.1 200 OK");
        EXPECT_EQ(server.connectionsAccepted(), closing ? 3u : 1u);
    }
}

TEST_F(DevServerTest, MalformedRequestsGet400AndTheServerKeepsServing) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* status;
    };
    // Each malformed request gets 400, and the huge Content-Length gets 413 before any body is
    // sent. A request cut short gets no answer at all, hence the empty expected status.
    const Case cases[] = {
        {"not HTTP", "NOT HTTP AT ALL\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"header without colon", "GET / HTTP/1.1\r\nHost: x\r\nNo colon here\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"bad Content-Length", "POST /api2/login/ HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"broken %-escape in the form",
         "POST /api2/login/ HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nu%zz=",
         "HTTP/1.1 400 Bad Request"},
        {"pair without =", "POST /api2/userjobs/ HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhvabc",
         "HTTP/1.1 400 Bad Request"},
        {"absolute target", "GET http://elsewhere.test/ HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"broken multipart", multipartPost("garbage"), "HTTP/1.1 400 Bad Request"},
        {"header block too large",
         "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"body too large",
         "PUT /moxtrel-shots//1/2/3.jpg HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999\r\n\r\n",
         "HTTP/1.1 413 Payload Too Large"},
        {"truncated request", "POST /api2/login/ HTTP/1.1\r\nHost: x\r\nContent-Length: 50\r\n\r\nu1=a", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(statusLine(rawExchange(port, c.bytes)), c.status);
        // A good request after each bad one shows the server is still serving.
        EXPECT_EQ(statusLine(curl.get(url(""))), "HTTP/1.1 200 OK");
    }
}

TEST(RequestParsing, HeldBytesAreReadOneRequestAtATimeUnderTheServiceLimits) {
    const std::string first = "POST /api2/login/ HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\na=1";
    const std::string second = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    // Two requests sit in one buffer: parse takes only the first and reports the bytes it used, so
    // the rest can be parsed next.
    const auto outcome = RequestParsing::parse(first + second, 1024);
    ASSERT_TRUE(outcome.request) << outcome.error.message();
    EXPECT_EQ(outcome.used, first.size());
    EXPECT_EQ(outcome.request->body(), "a=1");
    EXPECT_EQ(RequestParsing::parse(second, 1024).used, second.size());

    struct Case {
        const char* name;
        std::string bytes;
        bool malformed; // a 400, not the peer leaving early
    };
    // Incomplete input is an error but not a parse error, since more bytes could complete it;
    // malformed input and input over the 1024 limit are parse errors.
    const Case cases[] = {
        {"truncated body", first.substr(0, first.size() - 1), false},
        {"truncated header", "GET / HTTP/1.1\r\nHost:", false},
        {"nothing", "", false},
        {"not HTTP", "NOT HTTP AT ALL\r\n\r\n", true},
        {"body above the limit", "PUT /a HTTP/1.1\r\nContent-Length: 2000\r\n\r\n" + std::string(2000, 'x'),
         true},
        {"header block too large", "GET / HTTP/1.1\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto failed = RequestParsing::parse(c.bytes, 1024);
        EXPECT_FALSE(failed.request);
        EXPECT_TRUE(failed.error);
        EXPECT_EQ(RequestParsing::isParseError(failed.error), c.malformed) << failed.error.message();
    }
}

TEST_F(DevServerTest, BodiesAboveTheLimitAreRefusedWithoutBeingKept) {
    DevServerOptions options = optionsIn(folder.path() + "/small");
    options.maxBodyBytes = 1024;
    DevServer small(options);
    const auto smallPort = small.start();
    ASSERT_NE(smallPort, 0) << small.error();
    // Sends an unsigned PUT with the given framing headers, then the blank line and the body.
    auto put = [&](const std::string& framing, const std::string& body) {
        return statusLine(rawExchange(smallPort, "PUT /moxtrel-shots//1/2/3.jpg HTTP/1.1\r\nHost: x\r\n" +
                                                     framing + "\r\n" + body));
    };
    const std::string chunk(1000, 'x');
    // Two chunks of 1000 bytes (3e8 in hex) total 2000, over the 1024 limit, though neither chunk
    // alone is.
    const std::string chunked = "3e8\r\n" + chunk + "\r\n3e8\r\n" + chunk + "\r\n0\r\n\r\n";
    EXPECT_EQ(put("Content-Length: 2000\r\n", chunk + chunk), "HTTP/1.1 413 Payload Too Large");
    EXPECT_EQ(put("Transfer-Encoding: chunked\r\n", chunked), "HTTP/1.1 413 Payload Too Large");
    // A 1000-byte body is within the limit, so it is read and then refused by later checks with
    // 403 rather than 413.
    EXPECT_EQ(put("Content-Length: 1000\r\n", chunk), "HTTP/1.1 403 Forbidden")
        << "within the limit: read, then judged";
}

TEST_F(DevServerTest, FaultSwitchHitsTheRequestsItIsSetFor) {
    // Makes n gets in a row and collects their status lines in order.
    auto statuses = [&](int n, const std::string& path) {
        std::vector<std::string> seen;
        for (int i = 0; i < n; ++i)
            seen.push_back(statusLine(curl.get(url(path))));
        return seen;
    };
    const std::string ok = "HTTP/1.1 200 OK", failed = "HTTP/1.1 500 Internal Server Error";

    DevFault fault;
    fault.kind = DevFaultKind::Error500;
    fault.count = 2;
    server.setFault(fault);
    // A count of 2 fails exactly two requests, after which the switch resets to None.
    EXPECT_EQ(statuses(3, ""), (std::vector<std::string>{failed, failed, ok}));
    EXPECT_EQ(server.fault().kind, DevFaultKind::None);

    fault.count = -1;
    fault.fraction = 0.5;
    server.setFault(fault);
    // A fraction of 0.5 with count -1 fails every second request, starting with the second.
    EXPECT_EQ(statuses(4, ""), (std::vector<std::string>{ok, failed, ok, failed}));

    fault.fraction = 1;
    fault.pathPrefix = "/myaccount";
    server.setFault(fault);
    // pathPrefix limits the fault to targets under /myaccount, so the root still gets 200 at
    // fraction 1.
    EXPECT_EQ(statuses(1, ""), std::vector<std::string>{ok});
    EXPECT_EQ(statuses(1, "myaccount"), std::vector<std::string>{failed});

    // A request on a kept-alive connection that closes without a byte of answer
    // is sent once more on a fresh one (libcurl does so, as browsers do): two
    // hits make the client see the failure.
    fault = DevFault{};
    fault.kind = DevFaultKind::Close;
    fault.count = 2;
    server.setFault(fault);
    const auto before = server.requests().size();
    // Stderr is captured around the failing post and its text dropped.
    testing::internal::CaptureStderr();
    EXPECT_EQ(curl.post(url("api2/login/"), signedLoginBody(kDevDemoEmail, kDevDemoPassword, "1")),
              "error : curl failed!");
    testing::internal::GetCapturedStderr();
    // Both closes are recorded with status 0 and fault "close", and the count of 2 is used up.
    EXPECT_EQ(server.requests().size(), before + 2);
    EXPECT_EQ(server.requests().back().status, 0u);
    EXPECT_EQ(server.requests().back().fault, "close");
    EXPECT_EQ(server.fault().kind, DevFaultKind::None);

    // Garbage answers with bytes that are not JSON and hold none of the phrases a client checks
    // for, while the server logs status 200.
    fault.kind = DevFaultKind::Garbage;
    server.setFault(fault);
    const std::string garbage =
        curl.post(url("api2/login/"), signedLoginBody(kDevDemoEmail, kDevDemoPassword, "1"));
    EXPECT_FALSE(garbage.empty());
    EXPECT_TRUE(json(garbage).is_discarded());
    for (const char* phrase : {"uniqueid", "successfully uploaded to", "HTTP/1.1 200 OK", "curl failed"})
        EXPECT_EQ(garbage.find(phrase), std::string::npos) << phrase;
    EXPECT_EQ(lastStatus(), 200u);
}

TEST_F(DevServerTest, FailureThatQuotesBothSuccessPhrasesIsA500) {
    CS3 s3;
    useServer(s3);
    const std::string path = tempFile("12_34_1400000000_600_f.jpg", "jpeg");
    DevFault fault;
    fault.kind = DevFaultKind::Error500Quoting;
    server.setFault(fault);
    // The S3 upload and the form upload both get a 500 whose body quotes the 200 status line and
    // the upload phrase, so only the real status shows the failure; nothing is stored.
    const std::string replies[] = {s3.upload(path), curl.uploadFile(url("api2/upload_file/"), path)};
    for (const auto& reply : replies) {
        SCOPED_TRACE(reply);
        EXPECT_NE(reply.find("HTTP/1.1 200 OK"), std::string::npos);
        EXPECT_NE(reply.find("successfully uploaded to"), std::string::npos);
        EXPECT_EQ(lastStatus(), 500u);
    }
    // finalStatusLine finds the real 500 even though the text contains "HTTP/1.1 200 OK".
    EXPECT_EQ(finalStatusLine(replies[0]), "HTTP/1.1 500 Internal Server Error");
    EXPECT_TRUE(server.s3Objects().empty());
    EXPECT_TRUE(server.uploads().empty());
}

TEST_F(DevServerTest, ControlEndpointSetsAndShowsTheFaultSwitch) {
    // The control endpoint takes JSON with kind, count and prefix, answers with the kind it set,
    // and shows the switch on GET.
    const auto set =
        json(curl.post(url("_devserver/faults"), R"({"kind":"500","count":1,"prefix":"/myaccount"})"));
    EXPECT_EQ(set.value("kind", ""), "500");
    EXPECT_EQ(server.fault().kind, DevFaultKind::Error500);
    EXPECT_EQ(server.fault().pathPrefix, "/myaccount");
    const std::string shown = curl.get(url("_devserver/faults"));
    EXPECT_NE(shown.find("\"prefix\":\"/myaccount\""), std::string::npos) << shown;
    EXPECT_EQ(statusLine(curl.get(url("myaccount"))), "HTTP/1.1 500 Internal Server Error");
    // With count 1, only one request is faulted.
    EXPECT_EQ(statusLine(curl.get(url("myaccount"))), "HTTP/1.1 200 OK");

    for (const auto& [name, kind] : {std::pair{"500-phrases", DevFaultKind::Error500Quoting},
                                     std::pair{"bad-etag", DevFaultKind::WrongEtag}}) {
        // The names 500-phrases and bad-etag map to these kinds, and a count of 0 is accepted.
        curl.post(url("_devserver/faults"), std::string("{\"kind\":\"") + name + "\",\"count\":0}");
        EXPECT_EQ(server.fault().kind, kind) << name;
    }
    server.clearFault();

    // An unknown kind, a fraction above 1, a non-object and a non-numeric count are each refused
    // with 400, and the switch stays at None.
    for (const char* bad :
         {"{\"kind\":\"bogus\"}", "{\"kind\":\"500\",\"fraction\":2}", "[1]", "{\"count\":\"x\"}"}) {
        SCOPED_TRACE(bad);
        curl.post(url("_devserver/faults"), bad);
        EXPECT_EQ(lastStatus(), 400u);
    }
    EXPECT_EQ(server.fault().kind, DevFaultKind::None);
}

TEST_F(DevServerTest, DeadConnectionHoldsUpNoOtherAndEndsWithStop) {
    DevFault dead;
    dead.kind = DevFaultKind::Dead;
    dead.count = 1;
    server.setFault(dead);
    std::string deadReply = "<not returned>";
    // The dead connection is never answered; this thread waits in rawExchange until stop ends the
    // connection.
    std::thread waiting([&] { deadReply = rawExchange(port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"); });
    // The switch going back to None shows the server has taken the dead request.
    ASSERT_TRUE(waitUntil([&] { return server.fault().kind == DevFaultKind::None; }));
    EXPECT_EQ(statusLine(curl.get(url(""))), "HTTP/1.1 200 OK");
    const auto before = std::chrono::steady_clock::now();
    server.stop();
    // stop must not wait on the dead connection for two seconds or more, and that connection ends
    // with an empty reply.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    waiting.join();
    EXPECT_EQ(deadReply, "");
}

TEST_F(DevServerTest, PagesAndTheAvatarAreServed) {
    for (const char* page : {"", "myaccount", "jobseekers/stepone"}) {
        SCOPED_TRACE(page);
        const std::string reply = curl.get(url(page));
        EXPECT_EQ(statusLine(reply), "HTTP/1.1 200 OK");
        EXPECT_NE(reply.find("Content-Type: text/html"), std::string::npos);
        EXPECT_NE(reply.find("<html>"), std::string::npos);
    }
    const std::string avatar =
        rawExchange(port, "GET /jobseekers_pictures/demo.png HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(statusLine(avatar), "HTTP/1.1 200 OK");
    EXPECT_NE(avatar.find("Content-Type: image/png"), std::string::npos);
    // The body must begin with the eight-byte PNG signature.
    EXPECT_EQ(avatar.substr(avatar.find("\r\n\r\n") + 4, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(statusLine(curl.get(url("nothing/here"))), "HTTP/1.1 404 Not Found");
    curl.post(url(""), "a=1");
    // A POST to a page is refused with 405.
    EXPECT_EQ(lastStatus(), 405u);
}

TEST_F(DevServerTest, LogFileHoldsOneJsonLinePerRequestAndNoSecret) {
    curl.post(url("api2/login/"), signedLoginBody(kDevDemoEmail, kDevDemoPassword, "1"));
    curl.uploadFile(url("api2/upload_file/"), tempFile("a_b_c.txt", "log"));
    CS3 s3;
    useServer(s3);
    const std::string reply = s3.upload(tempFile("12_34_1400000000_600_f.jpg", "jpeg"));
    ASSERT_NE(reply.find("HTTP/1.1 200 OK"), std::string::npos);
    curl.get(url("nothing"));

    const auto records = server.requests();
    std::ifstream in(folder.path() + "/requests.log");
    std::vector<nlohmann::json> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(json(line));
    ASSERT_EQ(lines.size(), records.size());
    // The login, form upload, S3 put and missing page, in that order, each write one log line.
    const std::vector<unsigned> statuses = {200, 200, 200, 404};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(lines[i].is_object());
        EXPECT_EQ(lines[i].value("method", ""), records[i].method);
        EXPECT_EQ(lines[i].value("target", ""), records[i].target);
        EXPECT_EQ(lines[i].value("status", 0u), statuses[i]);
        EXPECT_GT(lines[i].value("request_bytes", 0u), 0u);
        EXPECT_GT(lines[i].value("response_bytes", 0u), 0u);
        EXPECT_TRUE(lines[i].contains("ms"));
        EXPECT_TRUE(lines[i].contains("time"));
    }
    const std::string log = readBytes(folder.path() + "/requests.log");
    const std::string authorization = headerValue(records[2], "Authorization");
    ASSERT_FALSE(authorization.empty());
    // The log must not contain the password's MD5, the test secret, or the part of the
    // Authorization header after its first colon.
    for (const std::string& secret : {CUtilBridge::md5Hex(kDevDemoPassword), std::string(kTestSecret),
                                      authorization.substr(authorization.find(':') + 1)})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

} // namespace
