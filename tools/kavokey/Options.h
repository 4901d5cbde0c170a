// The options of the kavokey verbs: one table of every option with its
// long and short form and its setter, read by the tools' one parser that
// every verb runs before it touches a token or asks for a PIN.
#pragma once

#include <string>
#include <vector>

#include "kavokey_mp.h"
#include "tools/common/Options.h"

namespace kavokey {

// One bit per option; a verb names the options it takes as a mask.
enum OptionBit : unsigned {
    kOptCard = 1u << 0,  // -l/--label, -n/--index
    kOptJson = 1u << 1,
    kOptStdin = 1u << 2,
    kOptIn = 1u << 3,
    kOptOut = 1u << 4,
    kOptSpec = 1u << 5,
    kOptKeyFile = 1u << 6,
    kOptYes = 1u << 7,
    kOptPrivate = 1u << 8,
    kOptPem = 1u << 9,
    kOptSo = 1u << 10,
    kOptPid = 1u << 11,
    kOptInitArgs = 1u << 12,    // --arg1, --arg2, --arg5
    kOptInRequired = 1u << 13,  // with kOptIn: the verb needs a file, not standard input
    kOptFirst = 1u << 14,       // init-token --first
    kOptStrict = 1u << 15,      // params --strict
    kOptPkcs1 = 1u << 16,       // export-pubkey --pkcs1
};

using kavotools::OptionDef;

// Every option of every verb, in the order help shows them.
const std::vector<OptionDef> &OptionTable();

// Which token a verb works on: --label L, --index N, or the only one.
struct CardChoice {
    std::string label;
    int index = -1;
};

// What the command line asked for, checked.
struct Args {
    CardChoice card;
    bool help = false;
    bool json = false;
    bool pinsFromStdin = false;
    bool yes = false;
    bool isPrivate = false;
    bool pem = false;
    bool so = false;
    bool first = false;
    bool strict = false;
    bool pkcs1 = false;
    std::string in = "-";
    std::string out = "-";
    std::string keyFile;
    int keySpec = KEY_SPEC_EXCHANGE;
    unsigned long pid = 0;
    long arg1 = 1, arg2 = 1, arg5 = 1;
    std::vector<std::string> operands;
    // Run after a login's "--", in its process.
    bool chained = false;
    // login: each "-- VERB ARGS..." after its own arguments
    std::vector<std::vector<std::string>> chain;
};

// Parses the arguments after the verb name with the options in mask.
// False with a one-line reason in error (an unknown option, a missing or
// bad value).
bool ParseOptions(const std::vector<std::string> &argv, unsigned mask, Args &args,
                  std::string &error);

// Whole decimal number in [min, max]; false for anything else.
bool ParseInteger(const std::string &text, long min, long max, long &value);

}  // namespace kavokey
