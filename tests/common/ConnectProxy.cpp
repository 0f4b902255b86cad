#include "tests/common/ConnectProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Bounds how long a thread waiting in poll takes to see stopping.
constexpr int kPollMs = 20;

// Loops over partial sends; MSG_NOSIGNAL makes a closed peer give an error instead of a SIGPIPE
// that would end the test process.
bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

} // namespace

// sin_port is left 0 so the kernel picks the port, read back with getsockname; on any failure
// boundPort stays 0 and no thread starts.
ConnectProxy::ConnectProxy() {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    boundPort = ntohs(address.sin_port);
    acceptThread = std::thread([this] { acceptLoop(); });
}

void ConnectProxy::takeHttpsOfThisProcess() {
    // Each of the four variables is saved, set or absent, before it is unset, so the destructor
    // can put back exactly what was there; no_proxy is removed so that loopback targets are not
    // sent around the proxy.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) {
        const char* value = std::getenv(name);
        savedEnvironment.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        unsetenv(name);
    }
    setenv("https_proxy", url().c_str(), 1);
}

ConnectProxy::~ConnectProxy() {
    for (const auto& [name, value] : savedEnvironment)
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    stopping = true;
    if (acceptThread.joinable())
        acceptThread.join();
    // The accept thread has been joined, so nothing appends to connections while they are joined
    // here.
    for (auto& connection : connections)
        connection.join();
    if (listener >= 0)
        close(listener);
}

std::string ConnectProxy::url() const {
    return "http://127.0.0.1:" + std::to_string(boundPort);
}

std::vector<std::string> ConnectProxy::tunnels() const {
    std::lock_guard lock(mutex);
    return targets;
}

void ConnectProxy::acceptLoop() {
    pollfd entry{listener, POLLIN, 0};
    while (!stopping) {
        entry.revents = 0;
        if (poll(&entry, 1, kPollMs) <= 0)
            continue;
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        std::lock_guard lock(mutex);
        connections.emplace_back([this, client] { serve(client); });
    }
}

void ConnectProxy::serve(int client) {
    // The request head: "CONNECT 127.0.0.1:N HTTP/1.1" and its headers.
    std::string head;
    char buffer[16384];
    pollfd one{client, POLLIN, 0};
    // Reads until the blank line that ends the head, 8192 bytes, a close or stopping; a recv may
    // also bring bytes past the head.
    while (!stopping && head.find("\r\n\r\n") == std::string::npos && head.size() < 8192) {
        one.revents = 0;
        if (poll(&one, 1, kPollMs) <= 0)
            continue;
        const ssize_t got = recv(client, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        head.append(buffer, static_cast<std::size_t>(got));
    }
    unsigned port = 0;
    char host[64] = {};
    const bool connect = std::sscanf(head.c_str(), "CONNECT %63[^:]:%u HTTP/1.1", host, &port) == 2;
    int server = -1;
    if (connect && std::strcmp(host, "127.0.0.1") == 0 && port > 0 && port < 65536) {
        server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(server);
            server = -1;
        }
    }
    // A request that is not a CONNECT, names another host or port, or whose connect fails gets 502
    // and is not recorded in targets.
    if (server < 0) {
        const char refusal[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        sendAll(client, refusal, sizeof refusal - 1);
        close(client);
        return;
    }
    {
        std::lock_guard lock(mutex);
        // A target is recorded only once its connection has been made, in the order the serving
        // threads reach here.
        targets.push_back(std::string(host) + ":" + std::to_string(port));
    }
    const char established[] = "HTTP/1.1 200 Connection established\r\nProxy-agent: moxtrel-tests\r\n\r\n";
    bool open = sendAll(client, established, sizeof established - 1);
    // Bytes the client sent behind its head go on to the server.
    const std::size_t end = head.find("\r\n\r\n") + 4;
    if (open && head.size() > end)
        open = sendAll(server, head.data() + end, head.size() - end);
    pollfd both[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    while (open && !stopping) {
        both[0].revents = both[1].revents = 0;
        if (poll(both, 2, kPollMs) <= 0)
            continue;
        for (int side = 0; side < 2 && open; ++side) {
            // Readable data, hang-up or error all lead to a recv; a recv of 0 or a failed send on
            // the other side (1 - side) ends the tunnel for both sockets.
            if (!(both[side].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t got = recv(both[side].fd, buffer, sizeof buffer, 0);
            open = got > 0 && sendAll(both[1 - side].fd, buffer, static_cast<std::size_t>(got));
        }
    }
    close(server);
    close(client);
}
