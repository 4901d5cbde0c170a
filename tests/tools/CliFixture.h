// A test store with one initialised token, and the two ways the tests run
// kavokey: in this process (the verbs library, so the soft token's call log
// shows what reached the module) and as a real command through the shell.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/SoftTokenControl.h"
#include "tests/support/TestStore.h"

namespace clitest {

struct Outcome {
    int exitCode = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

// The lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string &text);

class CliTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // kavokey::Main in this process with stdin reading input and both
    // output streams captured.
    Outcome RunHere(const std::vector<std::string> &argv, const std::string &input = "");
    // A command line run by bash in the store directory, with input on
    // its standard input and no display.
    Outcome RunShell(const std::string &command, const std::string &input = "");
    // "kavokey ARGS" / "kavotoken ARGS" as real commands.
    Outcome Kavokey(const std::string &args, const std::string &input = "");
    Outcome Kavotoken(const std::string &args, const std::string &input = "");
    // A file in the store directory.
    std::string Path(const std::string &name) const { return m_store.Dir() + "/" + name; }
    void WriteFile(const std::string &name, const std::string &content) const;

    kavotest::TestStore m_store;
};

}  // namespace clitest
