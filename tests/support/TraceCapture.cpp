#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "tests/support/Os.h"

namespace kavotest {

namespace {
constexpr const char *kMarkerPrefix = "\x01kavotest-sync-";
}

TraceCapture::TraceCapture(bool allProcesses)
    : m_listener(allProcesses ? 0 : CurrentPid()), m_self(CurrentPid()) {
    EXPECT_TRUE(m_listener.IsOpen()) << "debug channel listener";
    m_thread = std::thread([this] { Drain(); });
}

TraceCapture::~TraceCapture() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
    }
    m_thread.join();
}

void TraceCapture::Drain() {
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_stop) return;
        }
        std::string text;
        unsigned long pid = 0;
        if (!m_listener.Receive(text, pid, 50)) continue;
        std::lock_guard<std::mutex> guard(m_lock);
        bool marker =
            text.compare(0, std::char_traits<char>::length(kMarkerPrefix), kMarkerPrefix) == 0;
        if (marker && pid == m_self) {
            m_markers.push_back(text);
        } else if (!marker) {
            m_traces.push_back(Trace{pid, pid == m_self ? 0 : ParentPid(pid), text});
        }
        m_arrived.notify_all();
    }
}

bool TraceCapture::Sync() {
    std::string marker;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        marker = kMarkerPrefix + std::to_string(m_nextMarker++);
    }
    platform::DebugOutput(marker.c_str());
    std::unique_lock<std::mutex> lock(m_lock);
    bool seen = m_arrived.wait_for(lock, std::chrono::seconds(10), [&] {
        return std::find(m_markers.begin(), m_markers.end(), marker) != m_markers.end();
    });
    EXPECT_TRUE(seen) << "traces did not arrive";
    return seen;
}

std::vector<std::string> TraceCapture::Texts() {
    Sync();
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::string> texts;
    for (const Trace &t : m_traces) {
        if (t.pid == m_self) texts.push_back(t.text);
    }
    return texts;
}

std::vector<TraceCapture::Trace> TraceCapture::All() {
    Sync();
    std::lock_guard<std::mutex> guard(m_lock);
    return m_traces;
}

void TraceCapture::Clear() {
    Sync();
    std::lock_guard<std::mutex> guard(m_lock);
    m_traces.clear();
}

size_t TraceCapture::Count(const std::string &text) {
    std::vector<std::string> texts = Texts();
    return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
}

}  // namespace kavotest
