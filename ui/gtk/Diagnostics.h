// The prompt program's own diagnostics (GTK's warnings, the complaints of
// the libraries below it, its own reasons for giving up) as traces on the
// debug channel: the program's standard error is a pipe that a thread of
// its own reads line by line for as long as the program runs.
#pragma once

#include <string>

namespace prompt {

// Sends one trace, "kavokey-prompt: " and the text.
void Trace(const std::string &text);

class StderrToTraces {
public:
    StderrToTraces();
    // Sends what is still in the pipe (waiting a short while for it).
    ~StderrToTraces();
    StderrToTraces(const StderrToTraces &) = delete;
    StderrToTraces &operator=(const StderrToTraces &) = delete;

private:
    int m_read = -1;
};

}  // namespace prompt
