#include "Reporter.h"

#include <cstdio>
#include <utility>

namespace kavotools {

Reporter::Reporter(std::string program, std::string verb)
    : m_program(std::move(program)), m_verb(std::move(verb)) {}

std::string Reporter::Prefix() const {
    return m_verb.empty() ? m_program : m_program + " " + m_verb;
}

int Reporter::Usage(const std::string &message) const {
    std::fprintf(stderr, "%s: %s (see %s --help)\n", Prefix().c_str(), message.c_str(),
                 Prefix().c_str());
    return kExitUsage;
}

int Reporter::Problem(const std::string &message) const {
    std::fprintf(stderr, "%s: %s\n", Prefix().c_str(), message.c_str());
    return kExitFailure;
}

void Reporter::Warn(const std::string &message) const {
    std::fprintf(stderr, "%s: warning: %s\n", Prefix().c_str(), message.c_str());
}

int Reporter::Failure(const std::string &what, const std::string &words, unsigned long code,
                      const char *name) const {
    std::fprintf(stderr, "%s: %s failed: %s (0x%08lX%s%s)\n", Prefix().c_str(), what.c_str(),
                 words.c_str(), code, name ? ", " : "", name ? name : "");
    return kExitFailure;
}

}  // namespace kavotools
