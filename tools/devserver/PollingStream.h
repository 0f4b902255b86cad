#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>

// A blocking socket for Beast's synchronous reads and writes that waits in
// short polls, so a stop request or a silent peer ends the wait instead of
// blocking the connection's thread for ever.
class PollingStream {
public:
    PollingStream(boost::asio::ip::tcp::socket socket, const std::atomic<bool>& stopping,
                  std::chrono::milliseconds idleTimeout);

    template <typename Buffers>
    std::size_t read_some(const Buffers& buffers, boost::beast::error_code& error) {
        const std::size_t n = waitUntil(true, error) ? socket.read_some(buffers, error) : 0;
        bytesRead += n;
        return n;
    }
    template <typename Buffers> std::size_t read_some(const Buffers& buffers) {
        return throwing([&](boost::beast::error_code& e) { return read_some(buffers, e); });
    }
    template <typename Buffers>
    std::size_t write_some(const Buffers& buffers, boost::beast::error_code& error) {
        const std::size_t n = waitUntil(false, error) ? socket.write_some(buffers, error) : 0;
        bytesWritten += n;
        return n;
    }
    template <typename Buffers> std::size_t write_some(const Buffers& buffers) {
        return throwing([&](boost::beast::error_code& e) { return write_some(buffers, e); });
    }

    // Sleeps in short steps; false when a stop request came first.
    bool pause(std::chrono::milliseconds duration);
    // Reads and drops whatever comes until the peer closes or a stop is requested.
    void drainUntilClosed();
    void close();

    std::uint64_t bytesRead = 0;
    std::uint64_t bytesWritten = 0;

private:
    bool waitUntil(bool readable, boost::beast::error_code& error);
    template <typename F> std::size_t throwing(F&& f) {
        boost::beast::error_code error;
        const std::size_t n = f(error);
        if (error)
            throw boost::system::system_error(error);
        return n;
    }

    boost::asio::ip::tcp::socket socket;
    const std::atomic<bool>& stopping;
    std::chrono::milliseconds idleTimeout;
};
