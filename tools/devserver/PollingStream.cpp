/*
 * Wraps a blocking TCP socket so that every read and write first waits for readiness in 20 ms
 * polls, checking the shared stopping flag between polls. waitUntil gives each single operation
 * its own idle deadline. pause and drainUntilClosed watch the same flag, so none of these loops
 * outlives a stop request.
 */
#include "tools/devserver/PollingStream.h"

#include <boost/asio/error.hpp>

#include <poll.h>

#include <thread>

namespace {
constexpr int kPollMilliseconds = 20;
}

PollingStream::PollingStream(boost::asio::ip::tcp::socket socket, const std::atomic<bool>& stopping,
                             std::chrono::milliseconds idleTimeout)
    : socket(std::move(socket)), stopping(stopping), idleTimeout(idleTimeout) {}

bool PollingStream::waitUntil(bool readable, boost::beast::error_code& error) {
    // The deadline counts from this call, so a peer that sends a byte within each interval keeps
    // the connection open indefinitely.
    const auto deadline = std::chrono::steady_clock::now() + idleTimeout;
    pollfd entry{socket.native_handle(), static_cast<short>(readable ? POLLIN : POLLOUT), 0};
    while (!stopping) {
        entry.revents = 0;
        const int ready = ::poll(&entry, 1, kPollMilliseconds);
        if (ready > 0)
            return true; // errors and hang-ups show in the read or write that follows
        // A poll interrupted by a signal is simply retried.
        if (ready < 0 && errno != EINTR) {
            error = boost::beast::error_code(errno, boost::system::system_category());
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            error = boost::asio::error::timed_out;
            return false;
        }
    }
    // Reached only when stopping is set, so a stop is reported as an aborted operation rather than
    // a timeout.
    error = boost::asio::error::operation_aborted;
    return false;
}

bool PollingStream::pause(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (!stopping && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return !stopping;
}

void PollingStream::drainUntilClosed() {
    char scratch[4096];
    pollfd entry{socket.native_handle(), POLLIN, 0};
    while (!stopping) {
        entry.revents = 0;
        // This loop has no idle deadline: only the peer's close, a read error or a stop ends it.
        if (::poll(&entry, 1, kPollMilliseconds) <= 0)
            continue;
        boost::beast::error_code error;
        if (socket.read_some(boost::asio::buffer(scratch), error) == 0 || error)
            return;
    }
}

void PollingStream::close() {
    boost::beast::error_code ignored;
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}
