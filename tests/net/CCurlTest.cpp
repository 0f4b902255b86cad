#include "tests/net/NetFixture.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

using Clock = std::chrono::steady_clock;

// "%.17g" of a double, as stored after a transfer that ended with 200.
void expectSeventeenDigitTime(const std::string& value) {
    ASSERT_FALSE(value.empty());
    ASSERT_NE(value, "<unknown>");
    char* end = nullptr;
    const double seconds = std::strtod(value.c_str(), &end);
    EXPECT_EQ(*end, '\0') << value;
    char again[64];
    std::snprintf(again, sizeof again, "%.17g", seconds);
    EXPECT_EQ(value, again);
}

class CCurlTest : public NetTest {
protected:
    std::string url(const std::string& path) const { return server.baseUrl() + path; }
    std::string objectUrl(const std::string& key) const { return server.s3Endpoint() + kBucket + key; }
    void replyWith(DevFaultKind kind, const std::string& body) {
        DevFault fault;
        fault.kind = kind;
        fault.count = 1;
        fault.body = body;
        server.setFault(fault);
    }
    CCurl curl;
};

TEST_F(CCurlTest, InfoIsEmptyBeforeAnyTransferAndForAnyOtherKey) {
    EXPECT_EQ(curl.getInfo("TotalTime"), "");
    EXPECT_EQ(curl.getInfo("Other"), "");
    curl.post(url("api2/login/"), signedLoginBody(kDevDemoEmail, kDevDemoPassword, "0"));
    EXPECT_NE(curl.getInfo("TotalTime"), "");
    EXPECT_EQ(curl.getInfo("Other"), "");
}

TEST_F(CCurlTest, PostAndUploadReturnTheBodyUpToItsFirstNulWhateverTheStatus) {
    struct Case {
        const char* name;
        DevFaultKind kind;
        std::string body;
        std::string expected;
    };
    const Case cases[] = {
        {"200 with an empty body", DevFaultKind::Garbage, "", ""},
        {"a NUL inside the reply", DevFaultKind::Garbage, std::string("abc\0def", 7), "abc"},
        {"500 with a body", DevFaultKind::Error500, "server broke", "server broke"},
    };
    const std::string file = tempFile("log.txt", "status: \n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto expectTime = [&] {
            if (c.kind == DevFaultKind::Error500)
                EXPECT_EQ(curl.getInfo("TotalTime"), "<unknown>");
            else
                expectSeventeenDigitTime(curl.getInfo("TotalTime"));
        };
        replyWith(c.kind, c.body);
        EXPECT_EQ(curl.post(url("api2/login/"), "a=1"), c.expected);
        expectTime();
        replyWith(c.kind, c.body);
        EXPECT_EQ(curl.uploadFile(url("api2/upload_file/"), file), c.expected);
        expectTime();
    }
}

// A reply is kept up to the cap; one byte more fails the transfer, with one
// log line, for every kind of transfer, and the client goes on.
TEST_F(CCurlTest, AReplyBeyondTheCapIsAFailedTransferLoggedOnce) {
    LogCapture log;
    const std::string file = tempFile("log.txt", "status: \n");
    const std::string atCap(CCurl::kMaxReplyBytes, 'x');
    const std::string line = "An HTTP reply larger than " + std::to_string(CCurl::kMaxReplyBytes) +
                             " bytes was given up as a failed transfer";
    replyWith(DevFaultKind::Garbage, atCap);
    EXPECT_EQ(curl.post(url("api2/login/"), "a=1"), atCap);
    struct Case {
        const char* name;
        std::function<std::string()> transfer;
        std::string failed;
    };
    const Case cases[] = {
        {"post", [&] { return curl.post(url("api2/login/"), "a=1"); }, CCurl::kPostFailed},
        {"upload", [&] { return curl.uploadFile(url("api2/upload_file/"), file); }, CCurl::kTransferFailed},
        {"put", [&] { return curl.put(objectUrl("k.jpg"), "abc", 3); }, CCurl::kTransferFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        replyWith(DevFaultKind::Garbage, atCap + "y");
        EXPECT_EQ(c.transfer(), c.failed);
        EXPECT_EQ(log.count(line), 1);
        EXPECT_EQ(log.lines().size(), 1u);
    }
    EXPECT_NE(curl.post(url("api2/login/"), signedLoginBody(kDevDemoEmail, kDevDemoPassword, "0")),
              CCurl::kPostFailed);
}

TEST_F(CCurlTest, TotalTimeFollowsEveryTransferButGet) {
    const std::string body = signedLoginBody(kDevDemoEmail, kDevDemoPassword, "0");
    curl.post(url("api2/login/"), body);
    expectSeventeenDigitTime(curl.getInfo("TotalTime"));
    replyWith(DevFaultKind::Error500, "");
    curl.post(url("api2/login/"), body);
    EXPECT_EQ(curl.getInfo("TotalTime"), "<unknown>");
    EXPECT_NE(curl.get(url("")).find("HTTP/1.1 200 OK"), std::string::npos);
    EXPECT_EQ(curl.getInfo("TotalTime"), "<unknown>") << "get stores no time";
    curl.post(url("api2/login/"), body);
    expectSeventeenDigitTime(curl.getInfo("TotalTime"));

    RefusingPort closed;
    testing::internal::CaptureStderr();
    curl.post("http://127.0.0.1:" + std::to_string(closed.port()) + "/", body);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(curl.getInfo("TotalTime"), "<unknown>");
}

TEST_F(CCurlTest, RefusedConnectionGivesEachTransferItsErrorText) {
    struct Case {
        const char* name;
        std::function<std::string(CCurl&, const std::string&)> run;
        const char* text;
        bool stderrLine;
        const char* time;
    };
    const std::string file = tempFile("log.txt", "status: \n");
    const Case cases[] = {
        {"post", [](CCurl& c, const std::string& u) { return c.post(u, "a=1"); }, "error : curl failed!",
         true, "<unknown>"},
        {"uploadFile", [&](CCurl& c, const std::string& u) { return c.uploadFile(u, file); },
         "error : curl failed", true, "<unknown>"},
        {"put", [](CCurl& c, const std::string& u) { return c.put(u, "abc", 3); }, "error : curl failed",
         false, "<unknown>"},
        {"get", [](CCurl& c, const std::string& u) { return c.get(u); }, "error : curl failed!", false, ""},
    };
    RefusingPort closed;
    const std::string target = "http://127.0.0.1:" + std::to_string(closed.port()) + "/api2/login/";
    const std::string line =
        std::string("curl_easy_perform() failed: ") + curl_easy_strerror(CURLE_COULDNT_CONNECT) + "\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CCurl fresh;
        std::vector<std::string> codes;
        fresh.statusCallback = [&](const std::string& code) {
            codes.push_back(code);
        };
        testing::internal::CaptureStderr();
        const std::string reply = c.run(fresh, target);
        const std::string written = testing::internal::GetCapturedStderr();
        EXPECT_EQ(reply, c.text);
        EXPECT_EQ(written, c.stderrLine ? line : "");
        EXPECT_EQ(codes, std::vector<std::string>{std::to_string(CURLE_COULDNT_CONNECT)});
        EXPECT_EQ(fresh.getInfo("TotalTime"), c.time);
    }
}

TEST_F(CCurlTest, PostSendsTheFieldsUpToTheirFirstNulAsAFormWithTheAgent) {
    std::vector<std::string> codes;
    curl.statusCallback = [&](const std::string& code) {
        codes.push_back(code);
    };
    const std::string reply = curl.post(url("api2/login/"), std::string("u4=x\0&p2=y", 10));
    EXPECT_NE(reply.find("\"user_id\":\"-1\""), std::string::npos) << reply;
    EXPECT_EQ(codes, std::vector<std::string>{"0"});
    const auto records = requestsTo("/api2/login/");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].method, "POST");
    EXPECT_EQ(headerValue(records[0], "Content-Length"), "4");
    EXPECT_EQ(headerValue(records[0], "Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(headerValue(records[0], "User-Agent"), "libcurl-agent/1.0");
}

TEST_F(CCurlTest, UploadFileSendsTheFileAndItsFullPathWithoutExpectOrAgent) {
    const std::string content = "status: memo\nfirefox\nxterm\n";
    const std::string path = tempFile("12_34_1400000000_600_c_i_2.09.txt", content);
    std::vector<std::string> codes;
    curl.statusCallback = [&](const std::string& code) {
        codes.push_back(code);
    };
    const std::string reply = curl.uploadFile(url("api2/upload_file/"), path);
    EXPECT_NE(reply.find("successfully uploaded to"), std::string::npos) << reply;
    EXPECT_TRUE(codes.empty()) << "uploadFile reports only failures";
    expectSeventeenDigitTime(curl.getInfo("TotalTime"));

    const auto stored = server.uploads();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].key, "12_34_1400000000_600_c_i_2.09.txt");
    EXPECT_EQ(stored[0].formFilename, path);
    EXPECT_EQ(readBytes(stored[0].path), content);
    const auto records = requestsTo("/api2/upload_file/");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(headerValue(records[0], "Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
    EXPECT_EQ(headerValue(records[0], "Expect"), "");
    EXPECT_EQ(headerValue(records[0], "User-Agent"), "");
}

TEST_F(CCurlTest, UploadOfAFileThatCannotBeReadFailsAsATransfer) {
    std::vector<std::string> codes;
    curl.statusCallback = [&](const std::string& code) {
        codes.push_back(code);
    };
    testing::internal::CaptureStderr();
    const std::string reply = curl.uploadFile(url("api2/upload_file/"), folder.path() + "/missing.txt");
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(reply, "error : curl failed");
    EXPECT_EQ(written.rfind("curl_easy_perform() failed: ", 0), 0u) << written;
    EXPECT_EQ(codes.size(), 1u);
    EXPECT_TRUE(server.uploads().empty());
}

// libcurl itself asks for "100 Continue" before every PUT body; the client
// lets it only for a large one, where refusing before the body saves sending it.
TEST_F(CCurlTest, PutReplyStartsWithTheStatusLineAndOnlyALargeBodyWaitsForContinue) {
    const struct {
        const char* what;
        std::size_t size;
        bool expect;
    } rows[] = {{"small body", 3, false},
                {"body at the limit", CCurl::kExpectContinueBytes, false},
                {"body above the limit", CCurl::kExpectContinueBytes + 1, true}};
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.what);
        const std::string body(row.size, 'x');
        const std::string reply = curl.put(objectUrl("/1/2/x.jpg"), body.data(), body.size());
        EXPECT_EQ(reply.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << reply.substr(0, 200);
        EXPECT_NE(reply.find("<Code>AccessDenied</Code>"), std::string::npos);
        EXPECT_EQ(curl.getInfo("TotalTime"), "<unknown>");
        const auto records = requestsTo(kBucket);
        ASSERT_EQ(records.size(), i + 1);
        EXPECT_EQ(records[i].method, "PUT");
        std::vector<std::string> names{"Host", "Accept", "Content-Length"};
        if (row.expect)
            names.push_back("Expect");
        EXPECT_EQ(headerNames(records[i]), names);
        EXPECT_EQ(headerValue(records[i], "Content-Length"), std::to_string(row.size));
        EXPECT_TRUE(curl.headerLines().empty()) << "an empty list stays empty";
    }
}

TEST_F(CCurlTest, PutSendsTheHeaderListInOrderAndKeepsIt) {
    ASSERT_TRUE(curl.addHeader("X-First: 1"));
    ASSERT_TRUE(curl.addHeader("X-Second: two"));
    curl.put(objectUrl("/1/2/x.jpg"), "", 0);
    const auto records = requestsTo(kBucket);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(headerNames(records[0]),
              (std::vector<std::string>{"Host", "Accept", "X-First", "X-Second", "Content-Length"}));
    EXPECT_EQ(headerValue(records[0], "Content-Length"), "0");
    EXPECT_EQ(curl.headerLines(), (std::vector<std::string>{"X-First: 1", "X-Second: two"}));
    curl.clearHeaders();
    EXPECT_TRUE(curl.headerLines().empty());
}

TEST_F(CCurlTest, StallShorterThanTheLowSpeedLimitCompletes) {
    CCurl::setLowSpeedLimit({1, 2});
    DevFault stall;
    stall.kind = DevFaultKind::Stall;
    stall.stall = std::chrono::milliseconds(300);
    server.setFault(stall);
    const auto started = Clock::now();
    const std::string reply =
        curl.post(url("api2/login/"), signedLoginBody(kDevDemoEmail, kDevDemoPassword, "1"));
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(300));
    EXPECT_NE(reply.find("\"uniqueid\""), std::string::npos) << reply;
}

TEST_F(CCurlTest, DeadServerIsGivenUpAtTheLowSpeedLimitInsteadOfHanging) {
    // libcurl averages the speed over the last few seconds, in which the request
    // itself went out: with 1 byte/s the abort would come only seconds later.
    CCurl::setLowSpeedLimit({1000, 1});
    DevFault dead;
    dead.kind = DevFaultKind::Dead;
    server.setFault(dead);
    const std::string file = tempFile("log.txt", "status: \n");
    struct Case {
        const char* name;
        std::function<std::string()> run;
        const char* text;
    };
    const Case cases[] = {
        {"post", [&] { return curl.post(url("api2/login/"), "a=1"); }, "error : curl failed!"},
        {"uploadFile", [&] { return curl.uploadFile(url("api2/upload_file/"), file); },
         "error : curl failed"},
        {"put", [&] { return curl.put(objectUrl("/1/2/x.jpg"), "abc", 3); }, "error : curl failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto started = Clock::now();
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.run(), c.text);
        testing::internal::GetCapturedStderr();
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
        EXPECT_EQ(curl.getInfo("TotalTime"), "<unknown>");
    }
    EXPECT_TRUE(waitUntil([&] { return server.requests().size() == 3; }));
}

TEST_F(CCurlTest, TransfersOfEveryKindShareOneKeptAliveConnection) {
    const std::string file = tempFile("12_34_1400000000_600_g_i_2.09.txt", "status: \n");
    ASSERT_TRUE(curl.addHeader("X-Kept: for the put"));
    std::vector<std::string> statuses;
    for (int round = 0; round < 3; ++round) {
        statuses.push_back(finalStatusLine(curl.get(url(""))));
        curl.post(url("api2/login/"), signedLoginBody(kDevDemoEmail, kDevDemoPassword, "1"));
        EXPECT_NE(curl.uploadFile(url("api2/upload_file/"), file).find("successfully uploaded to"),
                  std::string::npos);
        // Without a body there is no "100 Continue" to refuse before, so the
        // refusal keeps the connection, as S3 does.
        statuses.push_back(finalStatusLine(curl.put(objectUrl("/1/2/x.jpg"), "", 0)));
    }
    EXPECT_EQ(server.connectionsAccepted(), 1u);
    EXPECT_EQ(server.requests().size(), 12u);
    EXPECT_EQ(statuses[0], "HTTP/1.1 200 OK");
    EXPECT_EQ(statuses[1], "HTTP/1.1 403 Forbidden") << "no signature";
    // Nothing of one transfer's options carries over to the next: the put's
    // header list reaches no other request, and the post's agent stays its own.
    for (const auto& record : server.requests()) {
        SCOPED_TRACE(record.method + " " + record.target);
        const auto names = headerNames(record);
        EXPECT_EQ(std::count(names.begin(), names.end(), "X-Kept"), record.method == "PUT" ? 1 : 0);
        EXPECT_EQ(headerValue(record, "User-Agent"),
                  record.target.rfind("/api2/login", 0) == 0 || record.method == "GET" ? "libcurl-agent/1.0"
                                                                                       : "");
    }
}

} // namespace
