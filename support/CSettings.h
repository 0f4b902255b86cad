#pragma once

#include <string>

struct Settings {
    std::string webBaseUrl;       // a web address ending in "/"
    std::string s3Endpoint;       // scheme and host, no trailing "/"
    std::string s3BucketPath;     // "/", the bucket name, "/"
    std::string s3AccessKeyId;    // 20 upper-case letters and digits
    std::string s3SecretKey;      // 40 letters and digits; never logged
    bool webBaseUrlGiven = false; // the settings file or the environment named the service
};

// The settings, read once from $XDG_CONFIG_HOME/moxtrel/moxtrel.conf (key=value
// lines), each overridable by an environment variable of the same name. A value
// of the wrong form is logged once and the build-time default used instead.
class CSettings {
public:
    static Settings current();
    // Reads the file and the environment again (tests change both).
    static void reload();
    // Reads without storing: the file, then the environment, then the defaults.
    static Settings load();
    // $XDG_CONFIG_HOME/moxtrel/moxtrel.conf.
    static std::string filePath();
    // Where no service is named, what says so and where to name one; empty where one is.
    static std::string noServiceNotice();
};
