/*
 * Feeds bytes to Beast's request parser under the service's header and body limits, treating the
 * end of the given bytes as the end of a connection. parse reports how many bytes the first
 * request used, so the caller can go on with the bytes that follow.
 */
#include "tools/devserver/RequestParsing.h"

#include <boost/asio/buffer.hpp>

namespace http = boost::beast::http;

void RequestParsing::limit(Parser& parser, std::size_t maxBodyBytes) {
    parser.header_limit(kHeaderLimit);
    parser.body_limit(maxBodyBytes);
}

// Only errors from Beast's HTTP category count as malformed, minus the three that mean the input
// stopped early.
bool RequestParsing::isParseError(const boost::beast::error_code& error) {
    // Running out of bytes is the peer leaving, not a malformed request.
    return error.category() == http::make_error_code(http::error::bad_target).category() &&
           error != http::error::end_of_stream && error != http::error::partial_message &&
           error != http::error::need_more;
}

RequestParsing::Outcome RequestParsing::parse(std::string_view bytes, std::size_t maxBodyBytes) {
    Outcome outcome;
    Parser parser;
    limit(parser, maxBodyBytes);
    // Eager parsing lets a single put run past the header into the body, so a whole request can be
    // taken in one call.
    parser.eager(true);
    if (bytes.empty()) {
        // As a connection that ends between requests.
        outcome.error = http::error::end_of_stream;
        return outcome;
    }
    while (!parser.is_done()) {
        std::size_t taken = 0;
        if (outcome.used < bytes.size()) {
            taken = parser.put(boost::asio::buffer(bytes.data() + outcome.used, bytes.size() - outcome.used),
                               outcome.error);
            outcome.used += taken;
            // need_more only means the parser wants more bytes than it was given. The loop then
            // feeds what is left or signals the end.
            if (outcome.error == http::error::need_more)
                outcome.error = {};
            if (outcome.error)
                return outcome;
        }
        // Nothing more was taken, either because every byte is used or because the parser stopped
        // short. put_eof then decides whether what it holds is a complete request.
        if (taken == 0) {
            // The bytes end here, as a connection would.
            parser.put_eof(outcome.error);
            if (!outcome.error && !parser.is_done())
                outcome.error = http::error::partial_message;
            if (outcome.error)
                return outcome;
        }
    }
    outcome.request = parser.release();
    return outcome;
}
