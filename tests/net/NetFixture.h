#pragma once

#include "net/CCurl.h"
#include "net/CS3.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestEnv.h"
#include "tools/devserver/DevServer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// The S3 key pair the in-process service checks signatures with.
inline constexpr const char* kTestKeyId = "AKIDTESTNETCLIENTS01";
inline constexpr const char* kTestSecret = "TestSecretKeyOfTheNetSuite0123456789abcd";
inline constexpr const char* kBucket = "/moxtrel-shots/";

// A DevServer on a free port of 127.0.0.1, storing into a fresh folder.
class NetTest : public ::testing::Test {
public:
    // The options of such a server storing into the folder.
    static DevServerOptions optionsIn(const std::string& folder);

protected:
    NetTest();
    void SetUp() override;
    void TearDown() override;

    // The request records whose target starts with the prefix.
    std::vector<DevRequestRecord> requestsTo(const std::string& prefix) const;
    std::string tempFile(const std::string& name, const std::string& bytes) const;
    // Gives the client the settings of this server's bucket.
    void useServer(CS3& s3) const;

    TempDir folder;
    DevServer server;
    std::uint16_t port = 0;
};

// Sends the bytes on a fresh connection, ends the sending side and returns all
// that comes back until the server closes (at most a few seconds).
std::string rawExchange(std::uint16_t port, const std::string& bytes);

// A port on 127.0.0.1 that is bound but not listening: connecting is refused.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    std::uint16_t port() const { return number; }

private:
    int fd = -1;
    std::uint16_t number = 0;
};

// The status line of the final answer in a reply that holds its status lines,
// past any "HTTP/1.1 100 Continue" that came first.
std::string finalStatusLine(const std::string& reply);
// The names of the request's headers, in the order received.
std::vector<std::string> headerNames(const DevRequestRecord& record);
std::string headerValue(const DevRequestRecord& record, const std::string& name);
// The body a sign-in sends, signed as the engine signs it.
std::string signedLoginBody(const std::string& email, const std::string& password,
                            const std::string& remember);
