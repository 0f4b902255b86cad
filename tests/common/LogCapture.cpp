/*
 * Installs a log sink that appends each line under mutex and sets an empty sink on destruction.
 * Every query copies the lines under the lock and works on the copy, so lines logged meanwhile
 * from other threads are not seen by a query already running.
 */
#include "tests/common/LogCapture.h"

#include "platform/SystemLog.h"

#include <algorithm>
#include <regex>

LogCapture::LogCapture() {
    platform::setLogSink([this](const std::string& line) {
        std::lock_guard lock(mutex);
        collected.push_back(line);
    });
}

LogCapture::~LogCapture() {
    platform::setLogSink({});
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(mutex);
    return collected;
}

std::string LogCapture::tagOf(const std::string& line) {
    // A tag is "0x" and lowercase hex followed by " : "; stripTag cuts the tag plus those three
    // characters, so "0x1f : started" gives "started".
    static const std::regex tag("^(0x[0-9a-f]+) : ");
    std::smatch m;
    return std::regex_search(line, m, tag) ? m[1].str() : std::string();
}

std::string LogCapture::stripTag(const std::string& line) {
    const std::string tag = tagOf(line);
    return tag.empty() ? line : line.substr(tag.size() + 3);
}

std::vector<std::string> LogCapture::texts() const {
    std::vector<std::string> out;
    for (const auto& line : lines())
        out.push_back(stripTag(line));
    return out;
}

int LogCapture::count(const std::string& text) const {
    const auto all = texts();
    return static_cast<int>(std::count(all.begin(), all.end(), text));
}

bool LogCapture::contains(const std::string& text) const {
    return count(text) > 0;
}

// Searches the raw lines, tags included, unlike mentionCount, which searches the stripped texts.
bool LogCapture::mentions(const std::string& fragment) const {
    for (const auto& line : lines())
        if (line.find(fragment) != std::string::npos)
            return true;
    return false;
}

int LogCapture::mentionCount(const std::string& fragment) const {
    const auto all = texts();
    return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const std::string& text) {
        return text.find(fragment) != std::string::npos;
    }));
}

void LogCapture::clear() {
    std::lock_guard lock(mutex);
    collected.clear();
}
