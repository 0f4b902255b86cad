#pragma once

#include <mutex>
#include <string>
#include <vector>

// Collects every system-log line written while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    // Lines with any thread tag ("0x... : ") removed; untagged lines unchanged.
    std::vector<std::string> texts() const;
    int count(const std::string& text) const;
    bool contains(const std::string& text) const;
    // True when some line holds the fragment anywhere.
    bool mentions(const std::string& fragment) const;
    // The lines (tags removed) that hold the fragment.
    int mentionCount(const std::string& fragment) const;
    void clear();

    static std::string stripTag(const std::string& line);
    static std::string tagOf(const std::string& line);

private:
    mutable std::mutex mutex;
    std::vector<std::string> collected;
};
