/*
 * Sorts a sign-in reply into one Kind by checks in a fixed order: transfer failure, server error,
 * JSON shape, record conversion, then the user id. Each early return fills why for the log, and
 * message() turns the Kind into the form's line.
 */
#include "engine/LoginReply.h"

#include "engine/UsableId.h"
#include "net/CCurl.h"
#include "support/CJSONBridge.h"
#include "support/CUtilBridge.h"

#include <nlohmann/json.hpp>

LoginReply LoginReply::read(const std::string& text, int status) {
    LoginReply out;
    out.status = status;
    // Unlike an upload's reply, any reply that holds the phrase is a failed transfer.
    if (CCurl::holdsFailurePhrase(text)) {
        out.kind = Kind::NoReply;
        out.why = "the service could not be reached";
        return out;
    }
    // Reached only without the failure phrase, so a 5xx whose body holds the phrase is NoReply.
    if (status >= 500) {
        out.kind = Kind::ServiceFailed;
        out.why = "the service answered HTTP " + std::to_string(status);
        return out;
    }
    // Strict: invalid UTF-8 and unpaired surrogates are parse errors here.
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    // With exceptions off, a parse error yields a discarded value instead of throwing.
    if (parsed.is_discarded() || !parsed.is_object()) {
        out.kind = Kind::Unreadable;
        out.why = "the reply is not a JSON object";
        return out;
    }
    try {
        out.record = CUser(CUtilBridge::toStringMap(parsed));
    } catch (const JSONConversionError& e) {
        out.kind = Kind::Unreadable;
        out.why = e.what();
        return out;
    }
    // The raw text is searched, so "uniqueid" anywhere in it, not just as a key, makes the reply a
    // candidate success.
    if (text.find("uniqueid") != std::string::npos) {
        if (const std::string why = engine::whyUnusableId(out.record.userId()); !why.empty()) {
            out.kind = Kind::UnusableUser;
            out.why = "its user id " + why;
            return out;
        }
        out.kind = Kind::SignedIn;
    } else if (out.record.userId() == "-1") {
        out.kind = Kind::Refused;
    } else {
        out.kind = Kind::Neither;
        out.why = "the reply is neither a success nor a refusal";
    }
    return out;
}

std::string LoginReply::message() const {
    switch (kind) {
    case Kind::NoReply:
        return "Connection error!";
    case Kind::ServiceFailed:
        return "The service failed (HTTP " + std::to_string(status) + "). You are not signed in.";
    case Kind::Unreadable:
        return "The service's reply could not be read. You are not signed in.";
    case Kind::UnusableUser:
        return "The service sent a user id this client cannot use. You are not signed in.";
    case Kind::Refused:
        // A refusal shows the service's own error message when it sent one.
        return record.errorMessage().empty() ? "The service refused the sign-in." : record.errorMessage();
    case Kind::Neither:
        return "The service's reply was neither a sign-in nor a refusal. You are not signed in.";
    case Kind::SignedIn:
        break;
    }
    return {};
}
