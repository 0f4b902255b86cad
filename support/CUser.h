#pragma once

#include "support/CRecord.h"

// The signed-in user: the sign-in reply's members.
class CUser : public CRecord {
public:
    using CRecord::CRecord;

    std::string uniqueId() const { return get("uniqueid"); }
    std::string userId() const { return get("user_id"); }
    std::string errorMessage() const { return get("error_message"); }
    std::string remember() const { return get("remember"); }
    std::string thumb() const { return get("thumb"); }
    std::string name() const { return get("name"); }
    std::string username() const { return get("username"); }
    std::string password() const { return get("password"); }
};
