// The options of kavotoken: one table of every option with its long and
// short form and its setter, read by the tools' one parser. The options go
// anywhere on the line, before the command word too; an option of one
// command given to another is a usage error.
#pragma once

#include <p11-kit/pkcs11.h>

#include <string>
#include <vector>

#include "tools/common/Options.h"

namespace kavotoken {

// One bit per group of command options; a command names the ones it takes
// as a mask. The options of bit 0 (--dir, --help, --version) go with every
// command.
enum OptionBit : unsigned {
    kOptEmpty = 1u << 0,  // create --empty
    kOptJson = 1u << 1,   // show --json
    kOptSlot = 1u << 2,   // add-slot --fixed, --absent, --description
};

using kavotools::OptionDef;

// What the command line asked for.
struct Args {
    std::string dir;  // the store directory; empty: $KAVO_SOFTTOKEN_DIR, else the per-user one
    bool help = false;
    bool version = false;
    bool json = false;
    bool empty = false;
    bool fixed = false;
    bool absent = false;
    bool hasDescription = false;
    std::string description;
    // The words that are no options: the command word first, then the
    // command's operands once the command is known.
    std::vector<std::string> operands;
    CK_SLOT_ID slot = 0;  // for the commands that take a slot ID
};

// Every option, in the order help shows them.
const std::vector<OptionDef> &OptionTable();

// Parses the whole line (the arguments after the program name) with every
// option; given gets the options met, in order, for the check against the
// command. False with a one-line reason in error.
bool ParseOptions(const std::vector<std::string> &argv, Args &args,
                  std::vector<const OptionDef *> &given, std::string &error);

// A number in C notation (decimal, 0x hexadecimal, 0 octal) that fits a
// CK_ULONG; false for anything else.
bool ParseUlong(const std::string &text, CK_ULONG &value);

}  // namespace kavotoken
