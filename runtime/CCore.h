#pragma once

#include <boost/asio/io_service.hpp>
#include <boost/thread/thread.hpp>

#include <functional>
#include <memory>
#include <string>

using LogCallback = std::function<void(const std::string&)>;

// Root of the application core: the main service (one I/O service run by one
// thread for the life of the process) and the two ways of logging.
class CCore {
public:
    CCore();
    ~CCore();
    CCore(const CCore&) = delete;
    CCore& operator=(const CCore&) = delete;

    void start();
    void stop();
    bool restartIfStopped();

    // Writes the text to the system log at once, on the calling thread.
    void log(const std::string& text);
    // Thread-tagged log: "0x<thread> : text", written later by the main service thread.
    void postLog(const std::string& text);
    void setLogCallback(LogCallback callback);

    // The calling thread's identifier as the thread-tagged log writes it.
    static std::string threadTag();

protected:
    // A thread-tagged line built on the calling thread, for writing later on
    // the main service thread with writeTagged; empty when the line is lost.
    std::string taggedLine(const std::string& text) const;
    // Main service thread: writes a line from taggedLine (nothing for an empty one).
    void writeTagged(const std::string& line);
    void runService();

    boost::asio::io_service mainService;
    bool running = false;
    bool logEnabled = true;
    std::shared_ptr<boost::asio::io_service::work> mainWork;
    boost::thread mainThread;
    LogCallback logCallback;
};
