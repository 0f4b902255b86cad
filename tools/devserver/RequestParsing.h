#pragma once

#include <boost/beast/core/error.hpp>
#include <boost/beast/http.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

// How the service reads a request: Beast's parser with the service's limits.
// serveOne reads from the connection with it; parse reads bytes already held.
class RequestParsing {
public:
    using Request = boost::beast::http::request<boost::beast::http::string_body>;
    using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;

    static constexpr std::size_t kHeaderLimit = 16 * 1024;

    // The header and body limits the service reads every request under.
    static void limit(Parser& parser, std::size_t maxBodyBytes);
    // A malformed request, as opposed to the peer leaving before it ended.
    static bool isParseError(const boost::beast::error_code& error);

    struct Outcome {
        std::optional<Request> request; // one complete request
        boost::beast::error_code error; // why there is none
        std::size_t used = 0;           // bytes the request took; the rest is the next one's
    };
    // The first request held in the bytes, read as from a connection that ends after them.
    static Outcome parse(std::string_view bytes, std::size_t maxBodyBytes);
};
