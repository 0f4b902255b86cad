/*
 * Shared test helpers: a polling wait, a temporary folder removed with its contents, XDG data and
 * config homes redirected and later restored, whole-file reads and writes, and building or
 * exporting environment assignments.
 */
#include "tests/common/TestEnv.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <unistd.h>

// After the deadline the condition is checked once more, so one that became true during the last
// pause still counts; a pause lets the caller process events instead of sleeping 1 ms.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               const std::function<void()>& pause) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return condition();
        if (pause)
            pause();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "moxtrel-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    dir = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Owner permissions are added back to the folder itself first so remove_all can enter it;
    // errors are ignored.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(dir, ignored);
}

namespace {
// had stays false for an unset variable, and restore then unsets it.
void remember(const char* name, std::string& value, bool& had) {
    if (const char* v = std::getenv(name)) {
        value = v;
        had = true;
    }
}
void restore(const char* name, const std::string& value, bool had) {
    if (had)
        setenv(name, value.c_str(), 1);
    else
        unsetenv(name);
}
} // namespace

TempXdgHome::TempXdgHome() {
    remember("XDG_DATA_HOME", oldData, hadData);
    remember("XDG_CONFIG_HOME", oldConfig, hadConfig);
    // The folders exist before the variables point at them.
    std::filesystem::create_directories(dataHome());
    std::filesystem::create_directories(configHome());
    setenv("XDG_DATA_HOME", dataHome().c_str(), 1);
    setenv("XDG_CONFIG_HOME", configHome().c_str(), 1);
}

TempXdgHome::~TempXdgHome() {
    restore("XDG_DATA_HOME", oldData, hadData);
    restore("XDG_CONFIG_HOME", oldConfig, hadConfig);
}

// A file that cannot be opened yields an empty string.
std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void exportAssignments(const std::vector<std::string>& assignments) {
    for (const std::string& assignment : assignments) {
        // Split at the first '=', so the value may hold more: "A=b=c" sets A to "b=c".
        const auto eq = assignment.find('=');
        setenv(assignment.substr(0, eq).c_str(), assignment.substr(eq + 1).c_str(), 1);
    }
}

// ({"X=1"}, {"prog", "a"}, true) gives env -i X=1 prog a; -i starts the program with only the
// given assignments.
std::vector<std::string> underEnvironment(const std::vector<std::string>& assignments,
                                          const std::vector<std::string>& argv, bool clean) {
    std::vector<std::string> command{"env"};
    if (clean)
        command.push_back("-i");
    command.insert(command.end(), assignments.begin(), assignments.end());
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

