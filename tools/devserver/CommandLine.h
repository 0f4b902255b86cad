#pragma once

#include "tools/devserver/DevServerConfig.h"

#include <optional>
#include <string>

// The moxtrel-devserver command line.
class CommandLine {
public:
    struct Parsed {
        DevServerOptions options;
        std::optional<DevFault> fault;
        bool usesDemoAccount = true;
        std::string demoEmail = kDevDemoEmail;
        std::string demoPassword = kDevDemoPassword;
        bool help = false;
        std::string error; // not empty: the line cannot be used
    };

    static Parsed parse(int argc, const char* const* argv);
    static std::string usage();
};
