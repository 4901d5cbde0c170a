#include "ui/posix/PromptProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/ModuleLoader.h"

extern char **environ;

namespace ui {
namespace posix {

namespace {

// An answer line longer than this is not an answer: the program is not
// ours, or broken.
constexpr size_t kMaxAnswer = 64 * 1024;
// How long a program that has answered, or whose socket was closed, may
// take to end before it is killed.
constexpr int kExitGraceMs = 2000;

}  // namespace

std::string PromptProgramPath() {
    std::string dir = platform::OwnDirectory();
    if (dir.empty()) return std::string();
    for (const char *rel : {"/kavokey-prompt", "/kavokey/kavokey-prompt"}) {
        std::string path = dir + rel;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return std::string();
}

PromptProcess::~PromptProcess() { Finish(); }

bool PromptProcess::Start() {
    std::string path = PromptProgramPath();
    if (path.empty()) return false;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
    // The program's standard input and output are its end of the pair;
    // nothing else of the caller's descriptors reaches it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sv[1], 0);
    posix_spawn_file_actions_adddup2(&actions, sv[1], 1);
    // Its standard error is not the caller's: what GTK and the libraries
    // below it complain about is the prompt's business, which it sends as
    // traces; nothing of it may land in the caller's own output.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Signals the caller blocks or ignores stay with the caller.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char *argv[] = {const_cast<char *>(path.c_str()), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    close(sv[1]);
    if (rc != 0) {
        close(sv[0]);
        return false;
    }
    m_fd = sv[0];
    m_pid = pid;
    return true;
}

bool PromptProcess::Send(const std::string &line) {
    if (m_fd < 0) return false;
    std::string data = line + "\n";
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = send(m_fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

PromptAnswer PromptProcess::WaitImpl(SecretBytes &value, int noticeFd, void (*notice)(void *),
                                     void *ctx) {
    value.clear();
    if (m_fd < 0) return PromptAnswer::Failed;
    SecretBytes line;
    PromptAnswer answer = PromptAnswer::Failed;
    for (;;) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {noticeFd, POLLIN, 0}};
        int n = poll(fds, noticeFd >= 0 ? 2 : 1, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (noticeFd >= 0 && (fds[1].revents & POLLIN) != 0 && notice != nullptr) notice(ctx);
        if (fds[0].revents == 0) continue;
        char buf[512];
        ssize_t got = recv(m_fd, buf, sizeof buf, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // the program ended without an answer
        line.append(buf, static_cast<size_t>(got));
        common::Wipe(buf, sizeof buf);
        const char *bytes = line.chars();
        const char *end = std::find(bytes, bytes + line.size(), '\n');
        if (end == bytes + line.size()) {
            if (line.size() > kMaxAnswer) break;
            continue;
        }
        size_t len = static_cast<size_t>(end - bytes);
        if (len == 6 && std::memcmp(bytes, "CANCEL", 6) == 0) {
            answer = PromptAnswer::Cancel;
        } else if (len >= 2 && std::memcmp(bytes, "OK", 2) == 0 && (len == 2 || bytes[2] == ' ')) {
            size_t start = len == 2 ? 2 : 3;
            if (HexDecode(bytes + start, len - start, value)) {
                answer = PromptAnswer::Ok;
            } else {
                value.clear();
            }
        }
        break;
    }
    Finish();
    return answer;
}

// Closes the socket and waits for the program to end, killing it when it
// does not end by itself in a short while.
void PromptProcess::Finish() {
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
    if (m_pid <= 0) return;
    for (int waited = 0;; waited += 10) {
        pid_t r = waitpid(m_pid, nullptr, WNOHANG);
        if (r == m_pid || (r < 0 && errno != EINTR)) break;  // ended, or reaped elsewhere
        if (waited >= kExitGraceMs) {
            kill(m_pid, SIGKILL);
            while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        timespec pause{0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    m_pid = -1;
}

}  // namespace posix
}  // namespace ui
