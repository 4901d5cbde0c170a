// The prompt program (kavokey-prompt) as seen from the library: GTK never
// runs in the caller's process, so each dialog is a run of that program,
// installed next to the library, spoken to over a socket pair that is its
// standard input and output. Requests and answers are lines of words, each
// text hex-encoded so that no byte of a label or PIN can break a line:
//
//   library -> program   PIN <label line>        show the PIN dialog
//                        TOKEN                   show the token dialog
//                        ROWS <label>:<serial>...  (re)fill the token rows
//   program -> library   OK <PIN or serial>      confirmed
//                        CANCEL                  cancelled (or Escape)
//
// A program that is missing, cannot open a display, fails or is killed
// ends without an answer: the dialog could not be created. The program
// ends, window and all, as soon as the library's end of the socket closes
// (the caller went away), and its standard error goes nowhere near the
// caller's: its diagnostics are traces on the debug channel.
#pragma once

#include <sys/types.h>

#include <string>

#include "ui/posix/PromptCodec.h"

namespace ui {
namespace posix {

enum class PromptAnswer { Ok, Cancel, Failed };

class PromptProcess {
public:
    PromptProcess() = default;
    ~PromptProcess();
    PromptProcess(const PromptProcess &) = delete;
    PromptProcess &operator=(const PromptProcess &) = delete;

    // Starts the program; false when it is not there or cannot be started.
    bool Start();
    // Sends one request line (without its newline); false when the program
    // is gone.
    bool Send(const std::string &line);
    // Waits for the answer line, as long as the user takes. While waiting,
    // onNotice (when given) runs each time notices arrive on noticeFd.
    // The answer's argument, decoded, goes to value.
    template <typename F>
    PromptAnswer Wait(SecretBytes &value, int noticeFd, F onNotice);

private:
    PromptAnswer WaitImpl(SecretBytes &value, int noticeFd, void (*notice)(void *), void *ctx);
    void Finish();

    int m_fd = -1;
    pid_t m_pid = -1;
};

template <typename F>
PromptAnswer PromptProcess::Wait(SecretBytes &value, int noticeFd, F onNotice) {
    return WaitImpl(
        value, noticeFd, [](void *ctx) { (*static_cast<F *>(ctx))(); }, &onNotice);
}

// Path of the prompt program next to the library; empty when not found.
std::string PromptProgramPath();

}  // namespace posix
}  // namespace ui
