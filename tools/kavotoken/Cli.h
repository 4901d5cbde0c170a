// The kavotoken command line: the table of commands, help for each, and the
// one path from argv to a command's work. Every command's options and
// operands are checked here before the store is opened or a PIN asked.
#pragma once

#include <string>
#include <vector>

#include "Options.h"
#include "Reporter.h"
#include "tools/common/VerbTable.h"

namespace kavotoken {

// A command's row (the tools call them verbs): its options as an
// OptionBit mask, its traits as below.
using VerbDef = kavotools::Verb<Args, Reporter>;

enum VerbTrait : unsigned {
    kStoreWide = 0,
    kSlotFirst = 1u << 0,  // the first operand is a slot ID, parsed into Args::slot
};

const std::vector<VerbDef> &VerbTable();

// The program: argv without the program name; the exit code.
int Main(const std::vector<std::string> &argv);

}  // namespace kavotoken
