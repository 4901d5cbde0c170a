// How the command-line tools report: one line on standard error for a usage
// error (exit 2) and for a failure (exit 1), in the shape
//   PROGRAM VERB: what failed: what the code means (0x30000008, NAME)
// Each tool adds how its result codes read; the lines are written here.
#pragma once

#include <string>

namespace kavotools {

enum ExitCode { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

class Reporter {
public:
    // verb: empty before the verb is known.
    Reporter(std::string program, std::string verb);

    const std::string &Verb() const { return m_verb; }

    // "PROGRAM VERB: MESSAGE (see PROGRAM VERB --help)"; kExitUsage.
    int Usage(const std::string &message) const;
    // "PROGRAM VERB: MESSAGE" for a failure without a result code;
    // kExitFailure.
    int Problem(const std::string &message) const;
    // "PROGRAM VERB: warning: MESSAGE"; the verb goes on.
    void Warn(const std::string &message) const;

protected:
    // "PROGRAM VERB: WHAT failed: WORDS (0xCODE, NAME)", without the name
    // when there is none; kExitFailure.
    int Failure(const std::string &what, const std::string &words, unsigned long code,
                const char *name) const;

private:
    // "PROGRAM VERB", or "PROGRAM" before a verb.
    std::string Prefix() const;

    std::string m_program;
    std::string m_verb;
};

}  // namespace kavotools
