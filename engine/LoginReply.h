#pragma once

#include "support/CUser.h"

#include <string>

// What a sign-in reply says, and what the login form shows for it.
//
// A success is a reply that names "uniqueid" and whose record can be read
// whole (a JSON object of strings) with a user id that can name a capture;
// "uniqueid" in a reply that cannot be read, or with an unusable user id, is a
// failed sign-in, so no session starts on a record the engine cannot use.
class LoginReply {
public:
    enum class Kind {
        NoReply,       // the transfer failed: no connection, a timeout
        ServiceFailed, // the service answered with a 5xx
        Unreadable,    // not a JSON object of strings
        UnusableUser,  // a success whose user id cannot name a capture
        SignedIn,
        Refused, // user_id "-1"
        Neither, // readable, but neither a success nor a refusal
    };

    // status: the transfer's final HTTP status, 0 when not known.
    static LoginReply read(const std::string& text, int status);

    // A failure that may pass by itself, so trying again later may help.
    bool mayPass() const { return kind == Kind::NoReply || kind == Kind::ServiceFailed; }
    // The line the login form shows for anything but a success.
    std::string message() const;

    Kind kind = Kind::NoReply;
    int status = 0;
    CUser record;
    std::string why; // for the log: what made it fail
};
