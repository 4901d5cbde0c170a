// The one thread the manager's operations run on, off the window's thread:
// the library's state is one per process and a card handle is for one
// thread at a time, so the jobs run one after another, in order. A job
// returns what the window then does with its result, on the main loop.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace mgrgtk {

class Worker {
public:
    // What the window does with a job's result, on the main loop.
    using Then = std::function<void()>;
    using Job = std::function<Then()>;

    Worker();
    ~Worker();  // ends after the job running now; queued jobs are dropped
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    void Post(Job job);
    // Jobs posted and not yet handed back.
    int Pending() const { return m_pending; }

private:
    void Run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_stop = false;
    int m_pending = 0;  // main thread only
    std::thread m_thread;
};

}  // namespace mgrgtk
