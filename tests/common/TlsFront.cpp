#include "tests/common/TlsFront.h"

#include "tests/common/TestEnv.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

namespace {

const char* const kNghttpx = "/usr/sbin/nghttpx";
const char* const kOpenssl = "/usr/bin/openssl";

sockaddr_in loopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

} // namespace

// Binding to port 0 makes the kernel pick a free port, which getsockname reads back. The socket is
// closed right away, so the port is only likely still free when nghttpx binds it. If bind or
// getsockname fails, the result is 0.
std::uint16_t freeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopbackAddress(0);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

// A successful connect is the whole test. The connection is closed at once with nothing sent.
bool acceptsConnections(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopbackAddress(port);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// Checks only that both fixed paths exist.
std::string TlsFront::missingTools() {
    if (!std::filesystem::exists(kNghttpx) || !std::filesystem::exists(kOpenssl))
        return "nghttpx or openssl is missing: run scripts/setup --test";
    return {};
}

TlsFront::TlsFront(const std::string& folder, std::uint16_t backendPort) {
    cert = folder + "/cert.pem";
    const std::string key = folder + "/key.pem";
    ChildProcess make({kOpenssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1",
                       "-addext", "subjectAltName=IP:127.0.0.1"});
    // Any result other than 0 from the openssl run counts as failure, and no port is taken.
    if (make.end(0) != 0) {
        why = "openssl could not make the certificate";
        return;
    }
    frontPort = freeLoopbackPort();
    if (frontPort == 0) {
        why = "no free port";
        return;
    }
    // --conf=/dev/null reads an empty configuration. The key and certificate come last, as
    // positional arguments. The frontend listens on loopback at frontPort and passes requests to
    // backendPort there.
    proxy.emplace(std::vector<std::string>{kNghttpx, "--conf=/dev/null", "--single-process", "--no-ocsp",
                                           "--no-location-rewrite",
                                           "--frontend=127.0.0.1," + std::to_string(frontPort),
                                           "--backend=127.0.0.1," + std::to_string(backendPort),
                                           "--errorlog-file=" + folder + "/nghttpx.log", key, cert});
    if (!proxy->started()) {
        why = "nghttpx did not start";
        return;
    }
    // A started process need not have bound its port yet, so only a real connect sets started().
    // This uses waitUntil's default timeout of 5000 ms.
    listening = waitUntil([&] { return acceptsConnections(frontPort); });
    if (!listening)
        why = "nghttpx did not start listening";
}

TlsFront::~TlsFront() {
    if (proxy)
        proxy->end(SIGTERM);
}

std::string TlsFront::url() const {
    return "https://127.0.0.1:" + std::to_string(frontPort);
}
