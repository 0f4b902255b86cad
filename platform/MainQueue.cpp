#include "platform/MainQueue.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<MainQueue*> g_mainQueue{nullptr};
}

void setMainQueue(MainQueue* queue) {
    g_mainQueue.store(queue);
}

MainQueue* mainQueue() {
    return g_mainQueue.load();
}

void postToMain(MainQueue::Task task) {
    if (MainQueue* queue = g_mainQueue.load())
        queue->post(std::move(task));
}

void DrainableMainQueue::post(Task task) {
    std::lock_guard lock(mutex);
    tasks.push_back(std::move(task));
}

int DrainableMainQueue::drain() {
    int ran = 0;
    for (;;) {
        Task task;
        {
            std::lock_guard lock(mutex);
            if (tasks.empty())
                return ran;
            task = std::move(tasks.front());
            tasks.pop_front();
        }
        task();
        ++ran;
    }
}

bool DrainableMainQueue::empty() const {
    std::lock_guard lock(mutex);
    return tasks.empty();
}

} // namespace platform
