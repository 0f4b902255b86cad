#include "tests/net/NetFixture.h"

#include "support/CCrypto.h"
#include "support/CUtilBridge.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

DevServerOptions NetTest::optionsIn(const std::string& folder) {
    DevServerOptions options;
    options.storageDir = folder + "/storage";
    options.logFile = folder + "/requests.log";
    options.s3AccessKeyId = kTestKeyId;
    options.s3SecretKey = kTestSecret;
    options.bucketPath = kBucket;
    return options;
}

NetTest::NetTest() : server(optionsIn(folder.path())) {}

void NetTest::SetUp() {
    port = server.start();
    ASSERT_NE(port, 0) << server.error();
}

void NetTest::TearDown() {
    server.stop();
    CCurl::setLowSpeedLimit({});
}

void NetTest::useServer(CS3& s3) const {
    s3.bucketPath = kBucket;
    s3.accessKeyId = kTestKeyId;
    s3.secretKey = kTestSecret;
    s3.endpoint = server.s3Endpoint();
}

std::vector<DevRequestRecord> NetTest::requestsTo(const std::string& prefix) const {
    std::vector<DevRequestRecord> out;
    for (auto& record : server.requests())
        if (record.target.rfind(prefix, 0) == 0)
            out.push_back(record);
    return out;
}

std::string NetTest::tempFile(const std::string& name, const std::string& bytes) const {
    const std::string path = folder.path() + "/" + name;
    writeBytes(path, bytes);
    return path;
}

namespace {
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}
} // namespace

std::string rawExchange(std::uint16_t port, const std::string& bytes) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            close(fd);
        return "<no connection>";
    }
    for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    std::string reply;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    pollfd entry{fd, POLLIN, 0};
    while (std::chrono::steady_clock::now() < end && poll(&entry, 1, 50) >= 0) {
        if (!(entry.revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return reply;
}

RefusingPort::RefusingPort() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no port to refuse on");
    number = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() {
    close(fd);
}

std::string finalStatusLine(const std::string& reply) {
    std::size_t at = 0;
    while (reply.compare(at, 10, "HTTP/1.1 1") == 0 && reply.find("\r\n\r\n", at) != std::string::npos)
        at = reply.find("\r\n\r\n", at) + 4;
    return reply.substr(at, reply.find("\r\n", at) - at);
}

std::vector<std::string> headerNames(const DevRequestRecord& record) {
    std::vector<std::string> names;
    for (const auto& [name, value] : record.headers)
        names.push_back(name);
    return names;
}

std::string headerValue(const DevRequestRecord& record, const std::string& name) {
    for (const auto& [key, value] : record.headers)
        if (strcasecmp(key.c_str(), name.c_str()) == 0)
            return value;
    return {};
}

std::string signedLoginBody(const std::string& email, const std::string& password,
                            const std::string& remember) {
    return CCrypto::signParams({{"u", email},
                                {"p", CUtilBridge::md5Hex(password)},
                                {"remember", remember},
                                {"mid", CUtilBridge::md5Hex(email + "_mac")}});
}
