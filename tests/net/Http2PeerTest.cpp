#include "net/CS3.h"
#include "tests/net/ChildProcess.h"
#include "tests/net/NetFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

namespace {

const char* const kProxy = "/usr/sbin/nghttpx";
const char* const kOpenssl = "/usr/bin/openssl";

std::uint16_t freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

bool accepts(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// The stand-in behind an https front (nghttpx) that offers h2 before
// http/1.1, as many servers and S3's own endpoints do; its certificate is
// made here and trusted through the client's CA hook alone.
class Http2PeerTest : public NetTest {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kProxy) || !std::filesystem::exists(kOpenssl))
            GTEST_SKIP() << "nghttpx or openssl is missing: run scripts/setup --test";
        NetTest::SetUp();
        cert = folder.path() + "/cert.pem";
        const std::string key = folder.path() + "/key.pem";
        ChildProcess make({kOpenssl, "req", "-x509", "-newkey", "ec", "-pkeyopt",
                           "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert, "-days",
                           "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
        ASSERT_EQ(make.end(0), 0) << "openssl could not make the certificate";
        frontPort = freePort();
        ASSERT_NE(frontPort, 0);
        proxy.emplace(std::vector<std::string>{kProxy, "--conf=/dev/null", "--single-process", "--no-ocsp",
                                               "--frontend=127.0.0.1," + std::to_string(frontPort),
                                               "--backend=127.0.0.1," + std::to_string(port),
                                               "--errorlog-file=" + folder.path() + "/nghttpx.log", key,
                                               cert});
        ASSERT_TRUE(proxy->started());
        ASSERT_TRUE(waitUntil([&] { return accepts(frontPort); })) << "nghttpx did not start listening";
        CCurl::setCaFile(cert);
    }
    void TearDown() override {
        CCurl::setCaFile("");
        if (proxy)
            proxy->end(SIGTERM);
        NetTest::TearDown();
    }
    std::string front() const { return "https://127.0.0.1:" + std::to_string(frontPort); }

    std::string cert;
    std::uint16_t frontPort = 0;
    std::optional<ChildProcess> proxy;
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

} // namespace
