#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace platform {

// The queue of work for the GUI thread. Every change to windows and controls
// goes through it, in the order the posts were made, from any thread.
class MainQueue {
public:
    using Task = std::function<void()>;
    virtual ~MainQueue() = default;
    virtual void post(Task task) = 0;
};

// Installs the process-wide queue (not owned); nullptr removes it. Without a
// queue, posted tasks are dropped: there is no desktop to change.
void setMainQueue(MainQueue* queue);
MainQueue* mainQueue();
void postToMain(MainQueue::Task task);

// A FIFO that its owner drains on a thread of its choosing; tests use it as
// the GUI thread.
class DrainableMainQueue : public MainQueue {
public:
    void post(Task task) override;
    // Runs every task queued so far, and those they queue in turn; returns how many ran.
    int drain();
    bool empty() const;

private:
    mutable std::mutex mutex;
    std::deque<Task> tasks;
};

} // namespace platform
