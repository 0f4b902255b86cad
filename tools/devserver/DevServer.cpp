/*
 * Runs the HTTP/1.1 service on 127.0.0.1. start binds a loopback listener and launches an accept
 * thread, which polls for connections and gives each accepted socket its own thread running serve.
 * serve reads requests one after another through serveOne, which parses the headers, asks the
 * fault switch, may send "100 Continue", reads the body and hands the request to the routes. A
 * record of each request is journaled before its answer is written. All threads share the State
 * object and its stopping flag; stop raises that flag and joins the accept thread, then every
 * connection thread, before it closes the listener.
 */
#include "tools/devserver/DevServer.h"

#include "platform/Md5.h"
#include "support/HttpDate.h"
#include "tools/devserver/AccountBook.h"
#include "tools/devserver/DevStorage.h"
#include "tools/devserver/FaultSwitch.h"
#include "tools/devserver/PollingStream.h"
#include "tools/devserver/RequestJournal.h"
#include "tools/devserver/RequestParsing.h"
#include "tools/devserver/ServiceRoutes.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <poll.h>

#include <atomic>
#include <list>
#include <mutex>
#include <sstream>
#include <thread>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Form bodies up to this size are kept with the request's record, for tests.
constexpr size_t kRecordedFormBytes = 4096;

} // namespace

// Everything the threads share. The threads keep a raw pointer to it, which stays valid because
// stop, also run by the destructor, joins every thread before the State can be destroyed.
struct DevServer::State {
    // Members are initialised in declaration order. So accounts, storage and routes read the
    // moved-in copy through this->options, not the moved-from parameter, and faults already exists
    // when routes is given it.
    explicit State(DevServerOptions options)
        : options(std::move(options)), accounts(this->options.accounts), storage(this->options.storageDir),
          routes(this->options, accounts, storage, faults) {}

    void acceptLoop();
    void serve(tcp::socket socket);
    // Reads one request and answers it; false when the connection is to end.
    bool serveOne(PollingStream& stream, beast::flat_buffer& buffer);
    void reapFinished(bool all);

    DevServerOptions options;
    AccountBook accounts;
    DevStorage storage;
    FaultSwitch faults;
    RequestJournal journal;
    ServiceRoutes routes;

    asio::io_context context;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::uint16_t boundPort = 0;
    std::string lastError;
    // Raised by stop. The accept loop and serve read it, and each PollingStream is given it by
    // reference.
    std::atomic<bool> stopping{false};
    std::atomic<std::uint64_t> accepted{0};
    std::thread acceptThread;

    struct Connection {
        std::thread thread;
        // Shared by the list entry and the thread's lambda and set after serve returns, so
        // reapFinished can tell a finished thread without blocking on a join.
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex connectionsMutex;
    std::list<Connection> connections;
};

DevServer::DevServer(DevServerOptions options) : state(std::make_unique<State>(std::move(options))) {}

DevServer::~DevServer() {
    stop();
}

// Returns 0 when already started, when the storage folders cannot be made, or when the log file
// cannot be opened, checked in that order before any socket is opened.
std::uint16_t DevServer::start() {
    if (state->acceptor) {
        state->lastError = "already started";
        return 0;
    }
    if (!state->storage.prepare(state->lastError))
        return 0;
    if (!state->options.logFile.empty() && !state->journal.open(state->options.logFile, state->lastError))
        return 0;
    beast::error_code error;
    auto acceptor = std::make_unique<tcp::acceptor>(state->context);
    // Only the loopback address is bound; with port 0 the system picks a free port, which is read
    // back from the bound socket.
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), state->options.port);
    acceptor->open(endpoint.protocol(), error);
    // Each step runs only if the ones before it succeeded, so error holds the first failure; on
    // failure the half-made acceptor is dropped and state keeps no acceptor.
    if (!error)
        acceptor->set_option(asio::socket_base::reuse_address(true), error);
    if (!error)
        acceptor->bind(endpoint, error);
    if (!error)
        acceptor->listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        state->lastError =
            "cannot listen on 127.0.0.1:" + std::to_string(state->options.port) + ": " + error.message();
        return 0;
    }
    state->boundPort = acceptor->local_endpoint().port();
    state->acceptor = std::move(acceptor);
    state->stopping = false;
    // stopping is cleared before the thread starts, so a server that was stopped can be started
    // again.
    state->acceptThread = std::thread([s = state.get()] { s->acceptLoop(); });
    return state->boundPort;
}

// Does nothing when not started, so a second call, or the destructor after stop, changes nothing.
// The accept thread is joined first so no connection is added while reapFinished(true) joins the
// rest; resetting the acceptor lets start run again.
void DevServer::stop() {
    if (!state->acceptor)
        return;
    state->stopping = true;
    if (state->acceptThread.joinable())
        state->acceptThread.join();
    state->reapFinished(true);
    beast::error_code ignored;
    state->acceptor->close(ignored);
    state->acceptor.reset();
}

std::uint16_t DevServer::port() const {
    return state->boundPort;
}
std::string DevServer::baseUrl() const {
    return s3Endpoint() + "/";
}
std::string DevServer::s3Endpoint() const {
    return "http://127.0.0.1:" + std::to_string(state->boundPort);
}
const std::string& DevServer::error() const {
    return state->lastError;
}
const DevServerOptions& DevServer::options() const {
    return state->options;
}
void DevServer::setFault(const DevFault& fault) {
    state->faults.set(fault);
}
DevFault DevServer::fault() const {
    return state->faults.current();
}
std::uint64_t DevServer::connectionsAccepted() const {
    return state->accepted;
}
std::vector<DevRequestRecord> DevServer::requests() const {
    return state->journal.records();
}
std::vector<DevStoredFile> DevServer::uploads() const {
    return state->storage.uploads();
}
std::vector<DevStoredFile> DevServer::s3Objects() const {
    return state->storage.objects();
}

// Finished entries are moved out under the lock and joined after it is released, so the mutex is
// not held while waiting on a thread. next is taken before splice because splice moves the node
// into finished, and it would then walk that list.
void DevServer::State::reapFinished(bool all) {
    std::list<Connection> finished;
    {
        std::lock_guard lock(connectionsMutex);
        for (auto it = connections.begin(); it != connections.end();) {
            const auto next = std::next(it);
            if (all || *it->done)
                finished.splice(finished.end(), connections, it);
            it = next;
        }
    }
    for (auto& connection : finished)
        connection.thread.join();
}

void DevServer::State::acceptLoop() {
    // poll waits at most 20 ms so the loop rechecks stopping that often; a blocking accept would
    // keep stop waiting. Finished connection threads are joined on every pass, so the list does
    // not fill with ended threads.
    pollfd entry{acceptor->native_handle(), POLLIN, 0};
    while (!stopping) {
        reapFinished(false);
        entry.revents = 0;
        // A timeout (0) or a poll error both go back to the stopping check.
        if (::poll(&entry, 1, 20) <= 0)
            continue;
        beast::error_code error;
        tcp::socket socket(context);
        acceptor->accept(socket, error);
        if (error)
            continue;
        ++accepted;
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard lock(connectionsMutex);
        // The socket is moved into the thread's lambda, and the lock keeps reapFinished out while
        // the entry is added.
        connections.push_back({std::thread([this, done, s = std::move(socket)]() mutable {
                                   serve(std::move(s));
                                   *done = true;
                               }),
                               done});
    }
}

void DevServer::State::serve(tcp::socket socket) {
    PollingStream stream(std::move(socket), stopping, options.idleTimeout);
    beast::flat_buffer buffer;
    // Requests on one connection are served until serveOne ends the connection or stop is under
    // way; the stream is closed here in every case.
    while (!stopping && serveOne(stream, buffer)) {
    }
    stream.close();
}

bool DevServer::State::serveOne(PollingStream& stream, beast::flat_buffer& buffer) {
    const auto started = std::chrono::steady_clock::now();
    // Bytes the previous request left in the buffer belong to this one, so both the stream's count
    // and the leftover size are taken.
    const std::uint64_t readAtStart = stream.bytesRead;
    const std::uint64_t leftoverAtStart = buffer.size();
    RequestParsing::Parser parser;
    RequestParsing::limit(parser, options.maxBodyBytes);

    // The record is kept before the answer goes out, so whoever reads the answer
    // finds the request among the records.
    DevRequestRecord record;
    auto finish = [&](bool keepGoing) {
        // The stream's reads during this request, plus what was waiting in the buffer, minus what
        // is left for the next request: 10 leftover bytes, 500 read and 30 left over give 480.
        record.requestBytes = stream.bytesRead - readAtStart + leftoverAtStart - buffer.size();
        record.milliseconds =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        journal.add(std::move(record));
        return keepGoing;
    };
    // Journals the record, with status and size, before writing. The connection goes on only when
    // the write succeeded and the response is keep-alive.
    auto send = [&](ServiceRoutes::Response response) {
        // As S3 does, every answer tells the service's time.
        response.set(http::field::date, HttpDate::format(routes.now()));
        if (options.closeAfterEachReply)
            response.keep_alive(false);
        std::ostringstream wire;
        wire << response;
        const std::string bytes = wire.str();
        record.status = response.result_int();
        record.responseBytes = bytes.size();
        finish(true);
        beast::error_code error;
        asio::write(stream, asio::buffer(bytes), error);
        return !error && response.keep_alive();
    };
    // An answer after which the connection ends, since the rest of the request stays unread.
    auto last = [&](ServiceRoutes::Response response) {
        response.keep_alive(false);
        send(std::move(response));
        return false;
    };
    auto refuse = [&](http::status status, const char* text) {
        // The reply is built from a bare HTTP/1.1 request rather than the parsed one, which may be
        // incomplete at this point.
        ServiceRoutes::Request bare;
        bare.version(11);
        return last(ServiceRoutes::reply(bare, status, "text/plain", text));
    };
    auto unreadable = [&](const beast::error_code& error) {
        // A body over the limit gets 413 and a malformed request 400, both ending the connection.
        // Any other error, such as a broken or silent connection, ends it without an answer and
        // leaves status 0 in the record.
        if (error == http::error::body_limit)
            return refuse(http::status::payload_too_large, "The request body is too large.\n");
        return RequestParsing::isParseError(error)
                   ? refuse(http::status::bad_request, "The request is malformed.\n")
                   : finish(false);
    };

    beast::error_code error;
    http::read_header(stream, buffer, parser, error);
    // A failure before any byte of a new request arrived ends quietly with no record. Once some
    // bytes came, the request is journaled even when it cannot be read.
    if (error && !RequestParsing::isParseError(error) && leftoverAtStart == 0 &&
        stream.bytesRead == readAtStart)
        return false; // the peer left, went silent or the server stops, between requests
    if (parser.is_header_done()) {
        record.method = std::string(parser.get().method_string());
        record.target = std::string(parser.get().target());
        for (const auto& field : parser.get())
            record.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    // A declared Content-Length over the limit is refused from the header alone, before any body
    // byte is read.
    if (!error && parser.content_length() && *parser.content_length() > options.maxBodyBytes)
        error = http::error::body_limit;
    if (error)
        return unreadable(error);

    // Targets under /_devserver/ are never hit and do not use up the fault's count or share, so a
    // test can still reach the control paths while a fault is on.
    const bool control = record.target.rfind("/_devserver/", 0) == 0;
    const auto fault = control ? std::nullopt : faults.next(record.target);
    if (fault)
        record.fault = FaultSwitch::kindName(fault->kind);
    const bool stalls = fault && fault->kind == DevFaultKind::Stall;
    // A wrong ETag is made from the body, so that one is read first; an opaque
    // one only changes what the bucket answers.
    const bool opaque = fault && fault->kind == DevFaultKind::OpaqueEtag;
    // True for Error500, Error500Quoting, Garbage, Refuse, Redirect, Close and Dead; Stall,
    // OpaqueEtag and WrongEtag let the request go on first.
    const bool strikesBeforeBody = fault && !stalls && !opaque && fault->kind != DevFaultKind::WrongEtag;
    // What a fault does; bodyRead tells whether the connection could go on afterwards.
    auto strike = [&](const ServiceRoutes::Request& request, bool bodyRead) {
        // Dead holds the connection in drainUntilClosed and sends no answer. The reply kinds end
        // the connection when the body is still unread and keep it otherwise. Close, and any other
        // kind, ends it without an answer.
        switch (fault->kind) {
        case DevFaultKind::Dead:
            stream.drainUntilClosed();
            return finish(false);
        case DevFaultKind::Error500:
        case DevFaultKind::Error500Quoting:
        case DevFaultKind::Garbage:
        case DevFaultKind::WrongEtag:
        case DevFaultKind::Refuse:
        case DevFaultKind::Redirect:
            if (!bodyRead)
                return last(ServiceRoutes::faultReply(request, *fault));
            return send(ServiceRoutes::faultReply(request, *fault));
        default:
            return finish(false);
        }
    };

    // A client that waits for "100 Continue" sends its body only once asked; like
    // S3, refuse before asking when the headers already settle the answer.
    if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
        if (strikesBeforeBody)
            return strike(parser.get(), false);
        // With WrongEtag the routes' early refusal is skipped so that the body is asked for.
        // Otherwise a refusal the headers already settle goes out instead of 100 Continue and
        // closes the connection.
        if (auto refusal =
                fault && !stalls && !opaque ? std::nullopt : routes.refusalBeforeBody(parser.get()))
            return last(std::move(*refusal));
        http::response<http::empty_body> proceed(http::status::continue_, 11);
        http::write(stream, proceed, error);
        if (error)
            return finish(false);
    }
    // A client that did not wait for 100 Continue sends its body here. A chunked body growing past
    // the limit reaches unreadable as body_limit.
    http::read(stream, buffer, parser, error);
    if (error)
        return unreadable(error);

    const ServiceRoutes::Request& request = parser.get();
    // Only form bodies of at most 4096 bytes are kept with the record.
    if (beast::iequals(request[http::field::content_type], "application/x-www-form-urlencoded") &&
        request.body().size() <= kRecordedFormBytes)
        record.formBody = request.body();
    // The routes store the object as usual. Only an ETag they set is replaced, by the MD5 of the
    // body plus a fixed suffix, so it differs from the body's MD5.
    if (opaque) {
        ServiceRoutes::Response stored = routes.handle(request);
        if (stored.find(http::field::etag) != stored.end())
            stored.set(http::field::etag, "\"" + platform::md5Hex(request.body() + "(encrypted)") + "\"");
        return send(std::move(stored));
    }
    // Stall is the one fault left after this line: it waits out the delay and then answers
    // normally, unless pause returns false, which ends the connection without an answer.
    if (fault && !stalls)
        return strike(request, true);
    if (stalls && !stream.pause(fault->stall))
        return finish(false);
    return send(routes.handle(request));
}
