#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A small HTTP proxy for tests that only tunnels (CONNECT), as a client's
// https_proxy is used: on 127.0.0.1, to targets on 127.0.0.1 alone. Each
// tunnel is answered "HTTP/1.1 200 Connection established" and then carries
// bytes both ways until one side closes.
class ConnectProxy {
public:
    ConnectProxy();
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    // 0 when it could not listen.
    std::uint16_t port() const { return boundPort; }
    // "http://127.0.0.1:<port>", as https_proxy takes it.
    std::string url() const;
    // The host:port of every CONNECT, in order.
    std::vector<std::string> tunnels() const;
    // From now until it goes, this process's https transfers go through it
    // (https_proxy, no no_proxy), as a user's environment would send them.
    void takeHttpsOfThisProcess();

private:
    void acceptLoop();
    void serve(int client);

    int listener = -1;
    std::uint16_t boundPort = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptThread;
    mutable std::mutex mutex;
    std::vector<std::string> targets;
    std::list<std::thread> connections;
    // The environment before takeHttpsOfThisProcess, restored at the end.
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnvironment;
};
