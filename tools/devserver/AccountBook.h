#pragma once

#include "tools/devserver/DevServerConfig.h"

#include <optional>
#include <string>
#include <vector>

// The accounts the service signs in, read-only once built.
class AccountBook {
public:
    // No accounts: the demo account alone.
    explicit AccountBook(std::vector<DevAccount> accounts);

    const DevAccount* findByEmail(const std::string& email) const;
    const DevAccount* findByUser(const std::string& userId, const std::string& uniqueId) const;
    const std::vector<DevAccount>& all() const { return accounts; }

    // Reads {"accounts":[...]} or a bare array of account objects; each holds
    // "email", "password" (or "password_md5"), "user_id", "uniqueid" and
    // optionally "name", "thumb" and "projects" ([{"job_id","job_name"}]).
    // Nothing, with the reason in error, when the file does not hold that.
    static std::optional<std::vector<DevAccount>> loadFile(const std::string& path, std::string& error);

private:
    std::vector<DevAccount> accounts;
};
