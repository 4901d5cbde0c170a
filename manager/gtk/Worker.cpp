#include "Worker.h"

#include <glib.h>

namespace mgrgtk {

namespace {

struct Handback {
    Worker::Then then;
    int *pending;
};

gboolean RunOnMain(gpointer data) {
    Handback *h = static_cast<Handback *>(data);
    --*h->pending;
    if (h->then) h->then();
    delete h;
    return G_SOURCE_REMOVE;
}

}  // namespace

Worker::Worker() : m_thread([this] { Run(); }) {}

Worker::~Worker() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_jobs.clear();
    }
    m_wake.notify_one();
    m_thread.join();
}

void Worker::Post(Job job) {
    ++m_pending;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void Worker::Run() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
            if (m_stop) return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        Then then = job();
        g_idle_add(RunOnMain, new Handback{std::move(then), &m_pending});
    }
}

}  // namespace mgrgtk
