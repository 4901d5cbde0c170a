// The kavokey command line: the table of verbs, help for each, and the one
// path from argv to a verb's work. Every verb's arguments, option values
// and input files are checked here before the verb opens a token or asks
// for a PIN. Linked by the kavokey program and by the tests.
#pragma once

#include <string>
#include <vector>

#include "Options.h"
#include "Reporter.h"
#include "tools/common/VerbTable.h"

namespace kavokey {

// A verb's row: its options as an OptionBit mask, its traits as below.
using VerbDef = kavotools::Verb<Args, Reporter>;

enum VerbTrait : unsigned {
    kRunsAlone = 0,
    kChains = 1u << 0,  // takes "-- VERB ARGS..." to run with its login in force
};

const std::vector<VerbDef> &VerbTable();
const VerbDef *FindVerb(const std::string &name);

// The program: argv without the program name; the exit code.
int Main(const std::vector<std::string> &argv);

// Runs the verbs after a login, each "-- VERB ARGS..." in turn, in this
// process; stops at the first that fails and returns its exit code. Their
// arguments were checked before the login. A verb that names no token works
// on the login's: loginCard, as the login's options chose it. One --stdin
// serves the whole chain: pinsFromStdin, the login's, holds for every verb
// of it, each reading its entries after the ones before.
int RunChain(const std::vector<std::vector<std::string>> &chain, const CardChoice &loginCard,
             bool pinsFromStdin);

const char *Version();

}  // namespace kavokey
