/*
 * Routes each parsed request to a handler and builds its response. handle matches the path,
 * without its query, to the login, project-list and upload form endpoints, the fault control
 * endpoint, S3-style object PUTs under the bucket path, and a few fixed pages. The form endpoints
 * check an hv digest through signedValues. Object PUTs pass through objectRefusal, which a
 * connection can also reach through refusalBeforeBody before reading the body. Every response goes
 * through reply, and faultReply builds the answer a switched-on fault gives.
 */
#include "tools/devserver/ServiceRoutes.h"

#include "platform/Md5.h"
#include "support/CCrypto.h"
#include "support/CUtilBridge.h"
#include "tools/devserver/AvatarImage.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <exception>

namespace http = boost::beast::http;

namespace {

const char* const kControlPath = "/_devserver/faults";
const char* const kSignatureRefusal = "The request signature (hv) does not match.";

// Bytes that are not valid UTF-8 are replaced, so a value holding them does not make dump throw
// out of a handler.
std::string jsonText(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string page(const std::string& title, const std::string& text) {
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title +
           "</title></head>\n<body><h1>" + title + "</h1><p>" + text +
           "</p><p><small>moxtrel-devserver, the stand-in web service</small></p></body></html>\n";
}

// Accepts the route with or without one trailing slash: "/api2/login/" matches, but
// "/api2/login//" does not.
bool isPath(const std::string& path, const char* route) {
    const std::string exact = route;
    return path == exact || path == exact + "/";
}

} // namespace

ServiceRoutes::ServiceRoutes(const DevServerOptions& options, const AccountBook& accounts,
                             DevStorage& storage, FaultSwitch& faults)
    : options(options), accounts(accounts), storage(storage), faults(faults),
      verifier(options.s3AccessKeyId, options.s3SecretKey, options.maxDateSkew) {}

ServiceRoutes::Response ServiceRoutes::reply(const Request& request, http::status status,
                                             const std::string& contentType, std::string body) {
    // A request version of 0 is answered as HTTP/1.1, and keep-alive follows the request.
    // prepare_payload sets Content-Length from the body, so callers that add headers afterwards
    // must leave the body as it is.
    Response response(status, request.version() ? request.version() : 11);
    response.set(http::field::server, "moxtrel-devserver");
    if (!contentType.empty())
        response.set(http::field::content_type, contentType);
    response.keep_alive(request.keep_alive());
    response.body() = std::move(body);
    response.prepare_payload();
    return response;
}

// Any kind's default body is replaced by the fault's body when it has one. Refuse answers with the
// fault's own status code.
ServiceRoutes::Response ServiceRoutes::faultReply(const Request& request, const DevFault& fault) {
    switch (fault.kind) {
    case DevFaultKind::Error500:
        return reply(request, http::status::internal_server_error, "text/plain",
                     fault.body.value_or("Internal Server Error (a fault switched on for tests)\n"));
    case DevFaultKind::Error500Quoting:
        return reply(request, http::status::internal_server_error, "text/plain",
                     fault.body.value_or("Internal Server Error (a fault switched on for tests). The last "
                                         "answer from storage began \"HTTP/1.1 200 OK\", yet nothing was "
                                         "successfully uploaded to it.\n"));
    case DevFaultKind::Redirect: {
        Response response = reply(request, http::status::temporary_redirect, "text/plain",
                                  fault.body.value_or("Moved for a while (a fault switched on for tests)\n"));
        // The request's target, query included, is appended to the fault's location.
        response.set(http::field::location, fault.location + std::string(request.target()));
        return response;
    }
    case DevFaultKind::Refuse:
        return reply(request, static_cast<http::status>(fault.status), "text/plain",
                     fault.body.value_or("Refused (a fault switched on for tests)\n"));
    case DevFaultKind::WrongEtag: {
        // The bytes that arrived are not those sent: with Content-MD5 S3 sees it itself.
        if (request.find(http::field::content_md5) != request.end()) {
            const std::string target(request.target());
            return reply(request, http::status::bad_request, "application/xml",
                         S3Verifier::errorXml("BadDigest",
                                              "The Content-MD5 you specified did not match what we received.",
                                              target.substr(0, target.find('?'))));
        }
        // Without Content-MD5 the upload is accepted, but the ETag is the MD5 of the body plus a
        // suffix, so it differs from the MD5 of what the client sent.
        Response response = reply(request, http::status::ok, "", fault.body.value_or(""));
        response.set(http::field::etag, "\"" + platform::md5Hex(request.body() + "\n(damaged)") + "\"");
        return response;
    }
    // Any other kind that reaches this function answers 200 with bytes that are neither JSON nor a
    // phrase the client looks for, unless the fault carries a body.
    default:
        return reply(
            request, http::status::ok, "application/octet-stream",
            fault.body.value_or("\x7f<<garbage: neither JSON nor any phrase the client looks for>>\x01"));
    }
}

std::optional<StringMap> ServiceRoutes::signedValues(const FormCodec::Fields& fields) {
    // The client numbers each key by its position in key order; strip the
    // digits, and the values in the order of the original keys make the digest.
    StringMap values;
    // hv is set aside and left out of the digest; if it is sent twice, the last value counts.
    std::string hv;
    for (const auto& [key, value] : fields) {
        if (key == "hv") {
            hv = value;
            continue;
        }
        // Only the trailing digits are stripped, so "u1" becomes "u" and "p12" becomes "p". A key
        // that is all digits (end is npos) or has no trailing digits refuses the whole form.
        const auto end = key.find_last_not_of("0123456789");
        if (end == std::string::npos || end + 1 == key.size())
            return std::nullopt;
        // Two keys that strip to one name, such as "u1" and "u2", also refuse the form.
        if (!values.emplace(key.substr(0, end + 1), value).second)
            return std::nullopt;
    }
    std::string digestInput;
    // The values are concatenated with no separator in the map's iteration order, then g_signSalt
    // is appended and the whole is hashed.
    for (const auto& [key, value] : values)
        digestInput += value;
    // A missing or empty hv fails, so an unsigned form is refused even when every other field is
    // well formed.
    if (hv.empty() || CUtilBridge::md5Hex(digestInput + g_signSalt) != hv)
        return std::nullopt;
    return values;
}

ServiceRoutes::Response ServiceRoutes::handle(const Request& request) const {
    const std::string target(request.target());
    // Targets in absolute form or "*" do not start with "/" and are refused here.
    if (target.empty() || target.front() != '/')
        return reply(request, http::status::bad_request, "text/plain", "The request target is not a path.\n");
    const std::string path = target.substr(0, target.find('?'));
    const http::verb method = request.method();

    // Runs the handler only for its one allowed method. Any other method gets 405 with an Allow
    // header that names the allowed one.
    auto only = [&](http::verb allowed, auto&& handler) {
        if (method == allowed)
            return handler();
        Response refused =
            reply(request, http::status::method_not_allowed, "text/plain", "Method not allowed.\n");
        refused.set(http::field::allow, http::to_string(allowed));
        return refused;
    };

    if (isPath(path, "/api2/login"))
        return only(http::verb::post, [&] { return login(request); });
    if (isPath(path, "/api2/userjobs"))
        return only(http::verb::post, [&] { return userJobs(request); });
    if (isPath(path, "/api2/upload_file"))
        return only(http::verb::post, [&] { return uploadFile(request); });
    // The control path matches only exactly, with no trailing slash.
    if (path == kControlPath)
        return control(request);
    // Any PUT under the bucket path goes to putObject, while other methods there fall through to
    // 404.
    if (method == http::verb::put && path.rfind(options.bucketPath, 0) == 0)
        return putObject(request);
    // The avatar route needs at least one byte after the prefix, so the bare directory gets 404;
    // every name gets the same PNG.
    if (path.rfind("/jobseekers_pictures/", 0) == 0 &&
        path.size() > std::string("/jobseekers_pictures/").size())
        return only(http::verb::get,
                    [&] { return reply(request, http::status::ok, "image/png", AvatarImage::png()); });
    if (path == "/")
        return only(http::verb::get, [&] {
            return reply(request, http::status::ok, "text/html; charset=utf-8",
                         page("Moxtrel", "The home page of the stand-in web service."));
        });
    if (isPath(path, "/myaccount"))
        return only(http::verb::get, [&] {
            return reply(request, http::status::ok, "text/html; charset=utf-8",
                         page("My account", "Account settings would be shown here."));
        });
    if (isPath(path, "/jobseekers/stepone"))
        return only(http::verb::get, [&] {
            return reply(request, http::status::ok, "text/html; charset=utf-8",
                         page("Sign up", "Registration, step one, would be shown here."));
        });
    return reply(request, http::status::not_found, "text/plain", "Not found.\n");
}

ServiceRoutes::Response ServiceRoutes::login(const Request& request) const {
    const auto fields = FormCodec::parseUrlEncoded(request.body());
    if (!fields)
        return reply(request, http::status::bad_request, "text/plain", "The form body is malformed.\n");
    // Refusals still answer 200, carrying user_id "-1" and a message in JSON.
    auto refusal = [&](const char* message) {
        return reply(request, http::status::ok, "application/json",
                     jsonText({{"user_id", "-1"}, {"error_message", message}}));
    };
    auto values = signedValues(*fields);
    if (!values)
        return refusal(kSignatureRefusal);
    const DevAccount* account = accounts.findByEmail((*values)["u"]);
    // The password arrives as an MD5 and is compared with the stored passwordMd5 as text, so the
    // case of the hex digits matters.
    if (!account || account->passwordMd5 != (*values)["p"])
        return refusal("Invalid email or password.");
    // On success the remember flag and the sent password MD5 are echoed back alongside the
    // account's details.
    const nlohmann::json success = {
        {"uniqueid", account->uniqueId}, {"user_id", account->userId},        {"name", account->name},
        {"thumb", account->thumb},       {"remember", (*values)["remember"]}, {"username", account->email},
        {"password", (*values)["p"]}};
    return reply(request, http::status::ok, "application/json", jsonText(success));
}

ServiceRoutes::Response ServiceRoutes::userJobs(const Request& request) const {
    const auto fields = FormCodec::parseUrlEncoded(request.body());
    if (!fields)
        return reply(request, http::status::bad_request, "text/plain", "The form body is malformed.\n");
    auto values = signedValues(*fields);
    // A bad signature and an unknown uid/suid pair both answer 200 with only an error message.
    const DevAccount* account = values ? accounts.findByUser((*values)["uid"], (*values)["suid"]) : nullptr;
    if (!account)
        return reply(request, http::status::ok, "application/json",
                     jsonText({{"error_message", values ? "Unknown user or session." : kSignatureRefusal}}));
    // Zero-padded keys keep the account's order in the client's byte-wise key order.
    const std::size_t width = std::to_string(account->projects.size()).size();
    nlohmann::json projects = nlohmann::json::object();
    for (std::size_t i = 0; i < account->projects.size(); ++i) {
        std::string number = std::to_string(i + 1);
        number.insert(0, width - number.size(), '0');
        projects["p" + number] = {{"job_id", account->projects[i].jobId},
                                  {"job_name", account->projects[i].jobName}};
    }
    return reply(request, http::status::ok, "application/json", jsonText(projects));
}

ServiceRoutes::Response ServiceRoutes::uploadFile(const Request& request) const {
    const auto parts = FormCodec::parseMultipart(request[http::field::content_type], request.body());
    if (!parts)
        return reply(request, http::status::bad_request, "text/plain", "The multipart form is malformed.\n");
    const FormCodec::Part* file = nullptr;
    std::string filenameField;
    for (const auto& part : *parts) {
        // The first "sendfile" part that carries a filename is the file, and later ones are
        // ignored. A repeated "filename" field keeps its last value.
        if (part.name == "sendfile" && part.filename && !file)
            file = &part;
        else if (part.name == "filename")
            filenameField = part.content;
    }
    if (!file)
        return reply(request, http::status::bad_request, "text/plain",
                     "The form has no \"sendfile\" file part.\n");
    // The key that storeUpload returns names the file in the reply; a failure to store gives a
    // 500.
    const auto stored = storage.storeUpload(*file->filename, filenameField, file->content);
    if (!stored)
        return reply(request, http::status::internal_server_error, "text/plain",
                     "The file could not be stored.\n");
    return reply(request, http::status::ok, "text/plain",
                 "The file " + stored->key + " has been successfully uploaded to uploads/" + stored->key +
                     "\n");
}

// Lets the connection refuse an object PUT from its headers alone. Content-MD5 is then checked
// only for form, because the body has not been read yet.
std::optional<ServiceRoutes::Response> ServiceRoutes::refusalBeforeBody(const Request& request) const {
    const std::string target(request.target());
    if (request.method() != http::verb::put || target.rfind(options.bucketPath, 0) != 0)
        return std::nullopt;
    return objectRefusal(request, false);
}

std::optional<ServiceRoutes::Response> ServiceRoutes::objectRefusal(const Request& request,
                                                                    bool bodyRead) const {
    const std::string target(request.target());
    const std::string resource = target.substr(0, target.find('?'));
    auto s3Error = [&](http::status status, const std::string& code, const std::string& message) {
        return reply(request, status, "application/xml", S3Verifier::errorXml(code, message, resource));
    };
    // The key is the resource after the bucket path, with the query removed.
    // DevStorage::objectPath decides whether it is acceptable, and a refusal there comes before
    // any signature check.
    if (!DevStorage::objectPath(resource.substr(options.bucketPath.size())))
        return s3Error(http::status::bad_request, "InvalidURI",
                       "The object key is empty or leaves the bucket.");
    S3Verifier::Verdict verdict;
    try {
        verdict = verifier.verify(request, now());
        // The digest is checked only once the signature passes, so a bad signature reports
        // SignatureDoesNotMatch even when Content-MD5 is also wrong.
        if (verdict.accepted)
            verdict = S3Verifier::checkContentMd5(request, bodyRead).value_or(verdict);
    } catch (const std::exception&) {
        // Any exception thrown while verifying becomes an S3 InternalError response instead of
        // leaving the handler.
        return s3Error(http::status::internal_server_error, "InternalError",
                       "The signature could not be checked.");
    }
    if (!verdict.accepted)
        return reply(request, static_cast<http::status>(verdict.status), "application/xml",
                     S3Verifier::errorXml(verdict.code, verdict.message, resource, verdict.details));
    return std::nullopt;
}

std::time_t ServiceRoutes::now() const {
    // The configured clock offset shifts the service's idea of now. This lets tests provoke
    // RequestTimeTooSkewed without touching the host clock.
    return std::time(nullptr) + options.clockOffset.count();
}

ServiceRoutes::Response ServiceRoutes::putObject(const Request& request) const {
    // The body has been read by now, so the Content-MD5 is checked against it as well.
    if (auto refusal = objectRefusal(request, true))
        return std::move(*refusal);
    const std::string target(request.target());
    // With no "?", find gives npos, and the huge count takes the key to the end of the target. For
    // bucket path "/b/" and target "/b/x/y?z", the key is "x/y".
    const std::string key =
        target.substr(options.bucketPath.size(), target.find('?') - options.bucketPath.size());
    const auto stored =
        storage.storeObject(key, std::string(request[http::field::content_type]), request.body());
    if (!stored)
        return reply(request, http::status::internal_server_error, "application/xml",
                     S3Verifier::errorXml("InternalError", "The object could not be stored.", target));
    Response response = reply(request, http::status::ok, "", "");
    // The ETag is the quoted hex MD5 of the body as received.
    response.set(http::field::etag, "\"" + platform::md5Hex(request.body()) + "\"");
    return response;
}

ServiceRoutes::Response ServiceRoutes::control(const Request& request) const {
    // GET reports the current fault, and POST replaces it with the parsed one and echoes it back.
    if (request.method() == http::verb::get)
        return reply(request, http::status::ok, "application/json", FaultSwitch::toJson(faults.current()));
    // Other methods get 405 here, without the Allow header that handle's routes add.
    if (request.method() != http::verb::post)
        return reply(request, http::status::method_not_allowed, "text/plain", "Method not allowed.\n");
    std::string error;
    const auto fault = FaultSwitch::fromJson(request.body(), error);
    if (!fault)
        return reply(request, http::status::bad_request, "text/plain", error + "\n");
    faults.set(*fault);
    return reply(request, http::status::ok, "application/json", FaultSwitch::toJson(*fault));
}
