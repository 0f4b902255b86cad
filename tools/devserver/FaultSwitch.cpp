/*
 * Holds the current fault under a mutex and decides, request by request, whether it strikes. set
 * replaces the fault and restarts the spreading, next is called once per request and may use up
 * one hit, and current returns a copy. The table maps each kind to its name in JSON, and fromJson
 * and toJson turn a whole fault into that JSON form and back.
 */
#include "tools/devserver/FaultSwitch.h"

#include <nlohmann/json.hpp>

namespace {

struct KindName {
    DevFaultKind kind;
    const char* name;
};
const KindName kKinds[] = {{DevFaultKind::None, "none"},
                           {DevFaultKind::Error500, "500"},
                           {DevFaultKind::Close, "close"},
                           {DevFaultKind::Stall, "stall"},
                           {DevFaultKind::Dead, "dead"},
                           {DevFaultKind::Garbage, "garbage"},
                           {DevFaultKind::Error500Quoting, "500-phrases"},
                           {DevFaultKind::WrongEtag, "bad-etag"},
                           {DevFaultKind::Refuse, "refuse"},
                           {DevFaultKind::OpaqueEtag, "opaque-etag"},
                           {DevFaultKind::Redirect, "redirect"}};

} // namespace

void FaultSwitch::set(const DevFault& value) {
    std::lock_guard lock(mutex);
    fault = value;
    // The credit restarts at zero, so a new fraction spreads its hits from the next request on.
    credit = 0;
}

DevFault FaultSwitch::current() const {
    std::lock_guard lock(mutex);
    return fault;
}

std::optional<DevFault> FaultSwitch::next(std::string_view target) {
    std::lock_guard lock(mutex);
    // Targets that do not match add no credit. A target shorter than the prefix gives a shorter
    // substring, so it does not match either.
    if (fault.kind == DevFaultKind::None || fault.count == 0 ||
        target.substr(0, fault.pathPrefix.size()) != fault.pathPrefix)
        return std::nullopt;
    // Spread the hits evenly instead of drawing them, so a test sees the same
    // requests fail on every run.
    credit += fault.fraction;
    // With fraction 0.5 the credit goes 0.5 (no hit), then 1.0 (hit, back to 0), so every second
    // request is hit. The small margin lets three thirds, which can sum to just under 1, still
    // count as a hit.
    if (credit < 1.0 - 1e-9)
        return std::nullopt;
    credit -= 1.0;
    DevFault hit = fault;
    // Only hits use up count; when it reaches zero the switch resets to a default fault, whose
    // kind is None.
    if (fault.count > 0 && --fault.count == 0)
        fault = DevFault{};
    return hit;
}

const char* FaultSwitch::kindName(DevFaultKind kind) {
    for (const auto& entry : kKinds)
        if (entry.kind == kind)
            return entry.name;
    // A kind missing from the table reads as "none".
    return "none";
}

std::optional<DevFaultKind> FaultSwitch::kindFromName(std::string_view name) {
    for (const auto& entry : kKinds)
        if (name == entry.name)
            return entry.kind;
    return std::nullopt;
}

std::optional<DevFault> FaultSwitch::fromJson(const std::string& text, std::string& error) {
    // Parsing without exceptions gives a discarded value for bad text, which is not an object and
    // so is reported here.
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (!document.is_object()) {
        error = "the fault is not a JSON object";
        return std::nullopt;
    }
    DevFault fault;
    try {
        // Missing members take the same defaults as DevFault. A member of the wrong type makes
        // value() throw, and that is caught below.
        const auto kind = kindFromName(document.value("kind", std::string("none")));
        if (!kind) {
            error = "unknown fault kind";
            return std::nullopt;
        }
        fault.kind = *kind;
        fault.count = document.value("count", -1);
        fault.fraction = document.value("fraction", 1.0);
        fault.pathPrefix = document.value("prefix", std::string());
        fault.stall = std::chrono::milliseconds(document.value("stall_ms", 1000));
        fault.status = document.value("status", 403);
        fault.location = document.value("location", std::string());
        if (document.contains("body"))
            fault.body = document.at("body").get<std::string>();
    } catch (const nlohmann::json::exception&) {
        error = "a fault member has the wrong type";
        return std::nullopt;
    }
    // count 0 passes this check and gives a switch that never strikes.
    if (fault.fraction <= 0 || fault.fraction > 1 || fault.count < -1 || fault.stall.count() < 0 ||
        fault.status < 400 || fault.status > 499) {
        error = "fraction must lie in (0, 1], count be -1 or more, stall_ms be 0 or more, status be a 4xx";
        return std::nullopt;
    }
    return fault;
}

std::string FaultSwitch::toJson(const DevFault& fault) {
    nlohmann::json out = {{"kind", kindName(fault.kind)},    {"count", fault.count},
                          {"fraction", fault.fraction},      {"prefix", fault.pathPrefix},
                          {"stall_ms", fault.stall.count()}, {"status", fault.status}};
    if (fault.body)
        out["body"] = *fault.body;
    if (!fault.location.empty())
        out["location"] = fault.location;
    // Invalid UTF-8 in the body is replaced during dump instead of making it throw.
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
