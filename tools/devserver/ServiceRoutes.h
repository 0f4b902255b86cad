#pragma once

#include "support/StringMap.h"
#include "tools/devserver/AccountBook.h"
#include "tools/devserver/DevServerConfig.h"
#include "tools/devserver/DevStorage.h"
#include "tools/devserver/FaultSwitch.h"
#include "tools/devserver/FormCodec.h"
#include "tools/devserver/S3Verifier.h"

#include <boost/beast/http.hpp>

#include <ctime>
#include <optional>
#include <string>

// What the service answers to one complete request: the web API, the S3
// bucket, the picture, the pages and the control endpoint for fault switches.
class ServiceRoutes {
public:
    using Request = boost::beast::http::request<boost::beast::http::string_body>;
    using Response = boost::beast::http::response<boost::beast::http::string_body>;

    ServiceRoutes(const DevServerOptions& options, const AccountBook& accounts, DevStorage& storage,
                  FaultSwitch& faults);

    Response handle(const Request& request) const;
    // The answer a request gets from its headers alone, before its body is
    // asked for: an S3 PUT with a bad key or signature. Nothing otherwise.
    std::optional<Response> refusalBeforeBody(const Request& request) const;

    // A complete answer with Content-Length set; version and keep-alive follow the request.
    static Response reply(const Request& request, boost::beast::http::status status,
                          const std::string& contentType, std::string body);
    // The answer of a 500 or garbage fault.
    static Response faultReply(const Request& request, const DevFault& fault);
    // The signed fields by their own keys (position digits stripped), when hv
    // matches the values in key order and the salt; nothing otherwise.
    static std::optional<StringMap> signedValues(const FormCodec::Fields& fields);
    // The service's own time: the computer's, moved by the clock offset.
    std::time_t now() const;

private:
    Response login(const Request& request) const;
    Response userJobs(const Request& request) const;
    Response uploadFile(const Request& request) const;
    Response putObject(const Request& request) const;
    // Before the body is read, only what the headers settle.
    std::optional<Response> objectRefusal(const Request& request, bool bodyRead) const;
    Response control(const Request& request) const;

    const DevServerOptions& options;
    const AccountBook& accounts;
    DevStorage& storage;
    FaultSwitch& faults;
    S3Verifier verifier;
};
