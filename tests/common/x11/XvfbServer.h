#pragma once

#include "tests/common/ChildProcess.h"

#include <memory>
#include <string>
#include <vector>

// A private Xvfb for the tests: a free display number (-displayfd), no TCP,
// no reset when the last client leaves (the root's picture must stay).
class XvfbServer {
public:
    // screens: "WxHxD" each; extra: more arguments, e.g. {"-extension", "MIT-SHM"}.
    explicit XvfbServer(const std::vector<std::string>& screens, const std::vector<std::string>& extra = {});
    ~XvfbServer();

    // ":N", or empty when the server did not come up.
    const std::string& display() const { return name; }
    std::string screen(int n) const { return name + "." + std::to_string(n); }

private:
    std::unique_ptr<ChildProcess> process;
    std::string name;
};
