#pragma once

#include "tools/devserver/DevServer.h"

#include <string>
#include <utility>
#include <vector>

// The stand-in service's options for a test: its storage in "server" below
// the test's folder, with these accounts besides the demo one.
inline DevServerOptions devServerOptions(const std::string& root, std::vector<DevAccount> accounts = {}) {
    DevServerOptions o;
    o.storageDir = root + "/server";
    o.accounts = std::move(accounts);
    return o;
}
