#pragma once

#include "runtime/CCore.h"

#include <boost/asio/io_service.hpp>
#include <boost/thread/thread.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Runs on the dispatch thread and may block; its text goes to the callback.
using DispatchJob = std::function<std::string()>;
// Runs on the main service thread with the job's text.
using DispatchCallback = std::function<void(const std::string&)>;

// Adds the dispatch services: blocking jobs run off the main service thread,
// and each result is handed back to it in one hand-off that also carries the
// job's end line. Each dispatch thread runs one lane of its own: the jobs of a
// lane run one at a time, in hand-over order, so a job that blocks holds up
// its own lane only.
class CDispatcher : public CCore {
public:
    // threadCount lanes, numbered from 0, each with its own thread.
    explicit CDispatcher(int threadCount);
    ~CDispatcher();

    void start();
    void stop();

    // The text a job's callback gets when the job throws instead of returning.
    static constexpr const char* kJobFailed = "error : the job failed";

    // A job that throws ends as failureText for its callback, so every caller
    // hears back once for every job it handed over.
    // A lane beyond the last runs on the last.
    void runJob(DispatchJob job, DispatchCallback callback, std::string failureText = kJobFailed,
                int lane = 0);
    // Queues the function on the main service thread; never runs it in place.
    void post(std::function<void()> function);
    // Runs in place on the main service thread, else queues like post().
    void dispatch(std::function<void()> function);
    void postStop();

protected:
    void executeJob(const DispatchJob& job, const DispatchCallback& callback, const std::string& failureText);

    boost::asio::io_service& laneService(int lane);

    int threadCount;
    boost::thread_group dispatchThreads;
    // One service per lane; at least one, so jobs handed over wait even without threads.
    std::vector<std::unique_ptr<boost::asio::io_service>> dispatchServices;
    std::vector<std::shared_ptr<boost::asio::io_service::work>> dispatchWork;
};
