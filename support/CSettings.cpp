#include "support/CSettings.h"

#include "platform/Folders.h"
#include "platform/SystemLog.h"
#include "support/BuildSettings.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>

namespace {

struct SettingForm {
    const char* name;
    std::string Settings::*field;
    const char* defaultValue;
    const char* pattern;
    const char* description;
};

// The secret key allows "+" and "/" besides letters and digits, as S3 keys use them.
const SettingForm kForms[] = {
    {"MOXTREL_WEB_BASE_URL", &Settings::webBaseUrl, MOXTREL_DEFAULT_WEB_BASE_URL,
     R"(https?://[A-Za-z0-9.\-]+(:[0-9]{1,5})?(/[A-Za-z0-9\-._~!$&'()*+,;=:@%/]*)?/)",
     "a web address ending in \"/\""},
    {"MOXTREL_S3_ENDPOINT", &Settings::s3Endpoint, MOXTREL_DEFAULT_S3_ENDPOINT,
     R"(https?://[A-Za-z0-9.\-]+(:[0-9]{1,5})?)", "a scheme and host without a trailing \"/\""},
    {"MOXTREL_S3_BUCKET_PATH", &Settings::s3BucketPath, MOXTREL_DEFAULT_S3_BUCKET_PATH,
     R"(/[A-Za-z0-9._\-]+/)", "\"/\", a bucket name, \"/\""},
    {"MOXTREL_S3_ACCESS_KEY_ID", &Settings::s3AccessKeyId, MOXTREL_DEFAULT_S3_ACCESS_KEY_ID,
     R"([A-Z0-9]{20})", "20 upper-case letters and digits"},
    {"MOXTREL_S3_SECRET_KEY", &Settings::s3SecretKey, "", R"([A-Za-z0-9+/]{40})", "40 letters and digits"},
};

// No setting is longer than a long web address. std::regex matches by
// recursion, about one call per character: the length is checked first, so a
// huge value is refused before it can exhaust the stack.
constexpr std::size_t kMaxSettingLength = 2048;

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::map<std::string, std::string> readConfFile(const std::string& path) {
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string text = trimmed(line);
        if (text.empty() || text[0] == '#')
            continue;
        const auto equals = text.find('=');
        if (equals == std::string::npos) {
            platform::systemLog(path + ":" + std::to_string(number) + ": not a key=value line; ignored");
            continue;
        }
        values[trimmed(text.substr(0, equals))] = trimmed(text.substr(equals + 1));
    }
    return values;
}

std::mutex g_mutex;
bool g_loaded = false;
Settings g_current;

} // namespace

std::string CSettings::filePath() {
    return platform::userConfigFolder() + "/moxtrel/moxtrel.conf";
}

Settings CSettings::load() {
    const std::string path = filePath();
    std::map<std::string, std::string> values = readConfFile(path);
    for (const auto& [key, value] : values) {
        bool known = false;
        for (const SettingForm& form : kForms)
            known = known || key == form.name;
        if (!known)
            platform::systemLog(path + ": unknown setting " + key + "; ignored");
    }
    Settings settings;
    for (const SettingForm& form : kForms) {
        std::string value = form.defaultValue;
        bool given = false;
        if (auto found = values.find(form.name); found != values.end())
            value = found->second, given = true;
        if (const char* env = std::getenv(form.name))
            value = env, given = true;
        if (value.empty() && std::string(form.defaultValue).empty()) {
            platform::systemLog(std::string(form.name) + " is not set; uploads that need it will fail");
        } else if (value.size() > kMaxSettingLength || !std::regex_match(value, std::regex(form.pattern))) {
            // The value itself is not repeated: it may be a secret.
            platform::systemLog(std::string(form.name) + (given ? " given in the settings" : " built in") +
                                " is not " + form.description + "; using the built-in default");
            value = form.defaultValue;
        }
        settings.*form.field = value;
        if (form.field == &Settings::webBaseUrl)
            settings.webBaseUrlGiven = given;
    }
    return settings;
}

std::string CSettings::noServiceNotice() {
    if (current().webBaseUrlGiven)
        return {};
    return "No service is configured: set MOXTREL_WEB_BASE_URL, MOXTREL_S3_ENDPOINT and "
           "MOXTREL_S3_SECRET_KEY in " +
           filePath() + " (see man moxtrel).";
}

Settings CSettings::current() {
    std::lock_guard lock(g_mutex);
    if (!g_loaded) {
        g_current = load();
        g_loaded = true;
    }
    return g_current;
}

void CSettings::reload() {
    Settings fresh = load();
    std::lock_guard lock(g_mutex);
    g_current = std::move(fresh);
    g_loaded = true;
}
