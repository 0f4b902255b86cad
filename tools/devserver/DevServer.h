#pragma once

#include "tools/devserver/DevServerConfig.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The stand-in web service: the web API (sign-in, project list, log upload),
// the S3 bucket, the avatar picture and the web pages, over HTTP/1.1 on
// 127.0.0.1. One thread per connection, so one stalled client holds up no other.
class DevServer {
public:
    explicit DevServer(DevServerOptions options = {});
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    // Binds 127.0.0.1 and starts serving; the bound port, or 0 with the reason in error().
    std::uint16_t start();
    // Ends every connection and waits for its thread; also done by the destructor.
    void stop();

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>/": the web base URL the client appends its paths to.
    std::string baseUrl() const;
    // "http://127.0.0.1:<port>": the S3 endpoint, the bucket path comes after it.
    std::string s3Endpoint() const;
    const std::string& error() const;
    const DevServerOptions& options() const;

    // Replaces the fault switch; DevFault{} turns it off.
    void setFault(const DevFault& fault);
    void clearFault() { setFault(DevFault{}); }
    DevFault fault() const;

    // Connections accepted since start; a keep-alive client needs one for many requests.
    std::uint64_t connectionsAccepted() const;
    // Every request seen so far, in the order they were answered.
    std::vector<DevRequestRecord> requests() const;
    // What the log upload stored under uploads/, in order.
    std::vector<DevStoredFile> uploads() const;
    // What the bucket stored under s3/, in order.
    std::vector<DevStoredFile> s3Objects() const;

private:
    struct State;
    std::unique_ptr<State> state;
};
