#pragma once

#include "tests/common/ChildProcess.h"

#include <cstdint>
#include <optional>
#include <string>

// An https front (nghttpx) on a free port of 127.0.0.1 before a plain-HTTP
// backend there, with a certificate for 127.0.0.1 made for the test; the
// client trusts it through CCurl::setCaFile alone. It offers h2 before
// http/1.1, as many servers and S3's own endpoints do.
class TlsFront {
public:
    // Why it cannot run here (nghttpx or openssl missing); empty when it can.
    static std::string missingTools();

    // Makes the certificate in the folder and starts the front; check started().
    TlsFront(const std::string& folder, std::uint16_t backendPort);
    ~TlsFront();
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    bool started() const { return listening; }
    const std::string& failure() const { return why; }
    // "https://127.0.0.1:<port>"
    std::string url() const;
    std::uint16_t port() const { return frontPort; }
    const std::string& certificate() const { return cert; }

private:
    std::string cert;
    std::uint16_t frontPort = 0;
    std::optional<ChildProcess> proxy;
    bool listening = false;
    std::string why;
};

// A free port on 127.0.0.1, and whether something accepts connections there.
std::uint16_t freeLoopbackPort();
bool acceptsConnections(std::uint16_t port);
