// The table below is the one place where an option of kavokey is named;
// each row sets its own value, so parsing is one pass over the table.
#include "Options.h"

#include <cerrno>
#include <cstdlib>

namespace kavokey {

namespace {

using Row = kavotools::Option<Args>;

bool Refuse(std::string &error, const std::string &reason) {
    error = reason;
    return false;
}

template <bool Args::*flag>
bool SetFlag(Args &args, const std::string &, std::string &) {
    args.*flag = true;
    return true;
}

template <std::string Args::*text>
bool SetText(Args &args, const std::string &value, std::string &) {
    args.*text = value;
    return true;
}

bool SetLabel(Args &args, const std::string &value, std::string &error) {
    if (value.empty()) return Refuse(error, "--label needs a value");
    args.card.label = value;
    return true;
}

bool SetIndex(Args &args, const std::string &value, std::string &error) {
    long n = 0;
    if (!ParseInteger(value, 0, 0x7FFFFFFF, n))
        return Refuse(error, "bad index '" + value + "': a token position 0, 1, 2...");
    args.card.index = static_cast<int>(n);
    return true;
}

bool SetKeySpec(Args &args, const std::string &value, std::string &error) {
    if (value == "1" || value == "exchange") {
        args.keySpec = KEY_SPEC_EXCHANGE;
    } else if (value == "2" || value == "signature") {
        args.keySpec = KEY_SPEC_SIGNATURE;
    } else {
        return Refuse(error, "bad key spec '" + value + "': 1 (exchange) or 2 (signature)");
    }
    return true;
}

bool SetPid(Args &args, const std::string &value, std::string &error) {
    long n = 0;
    if (!ParseInteger(value, 1, 0x7FFFFFFF, n))
        return Refuse(error, "bad process id '" + value + "'");
    args.pid = static_cast<unsigned long>(n);
    return true;
}

// --arg1, --arg2, --arg5: any int, passed to InitCard as it stands.
bool SetInitArgument(const char *option, long &into, const std::string &value, std::string &error) {
    if (!ParseInteger(value, -0x7FFFFFFF, 0x7FFFFFFF, into))
        return Refuse(error, std::string("--") + option + " takes a number");
    return true;
}

const std::vector<Row> &Rows() {
    static const std::vector<Row> rows = {
        {{kOptCard, "label", 'l', "LABEL", "the token with this label"}, SetLabel},
        {{kOptCard, "index", 'n', "N", "the token at position N (0 first, as 'cards' lists)"},
         SetIndex},
        {{kOptIn, "in", 'i', "FILE", "read the input from FILE ('-': standard input)"},
         SetText<&Args::in>},
        {{kOptOut, "out", 'o', "FILE", "write the output to FILE ('-': standard output)"},
         SetText<&Args::out>},
        {{kOptSpec, "spec", 's', "SPEC",
          "key spec of the container: 1 or exchange (default), 2 or signature"},
         SetKeySpec},
        {{kOptKeyFile, "key-file", 'k', "FILE", "the key comes from FILE ('-': standard input)"},
         SetText<&Args::keyFile>},
        {{kOptStdin, "stdin", 0, nullptr,
          "read PINs and passwords from standard input, one a line, in the order the terminal "
          "asks them (each new PIN twice), instead of the terminal"},
         SetFlag<&Args::pinsFromStdin>},
        {{kOptYes, "yes", 'y', nullptr, "do not ask before erasing"}, SetFlag<&Args::yes>},
        {{kOptPrivate, "private", 'p', nullptr, "a private file (readable after a login only)"},
         SetFlag<&Args::isPrivate>},
        {{kOptPem, "pem", 0, nullptr,
          "write PEM (SubjectPublicKeyInfo, \"PUBLIC KEY\") instead of DER (also for a name "
          "ending in .pem)"},
         SetFlag<&Args::pem>},
        {{kOptPkcs1, "pkcs1", 0, nullptr,
          "write the PKCS#1 RSAPublicKey as PEM (\"RSA PUBLIC KEY\"), the form the export gives"},
         SetFlag<&Args::pkcs1>},
        {{kOptFirst, "first", 0, nullptr,
          "with several tokens present: yes, the first one (InitCard takes no other)"},
         SetFlag<&Args::first>},
        {{kOptStrict, "strict", 0, nullptr, "fail (exit 1) when any parameter cannot be read"},
         SetFlag<&Args::strict>},
        {{kOptSo, "so", 0, nullptr, "log in as the security officer instead of the user"},
         SetFlag<&Args::so>},
        {{kOptPid, "pid", 0, "PID", "only the traces of this process"}, SetPid},
        {{kOptInitArgs, "arg1", 0, "N",
          "InitCard's first argument (default 1, not 0): a value for the token maker's "
          "initialisation block, which the soft token and the bridge ignore"},
         [](Args &args, const std::string &value, std::string &error) {
             return SetInitArgument("arg1", args.arg1, value, error);
         }},
        {{kOptInitArgs, "arg2", 0, "N",
          "InitCard's second argument (default 1, not 0): checked, then not used"},
         [](Args &args, const std::string &value, std::string &error) {
             return SetInitArgument("arg2", args.arg2, value, error);
         }},
        {{kOptInitArgs, "arg5", 0, "N",
          "InitCard's fifth argument (default 1, not 0): a value for the maker's block, "
          "ignored as --arg1 is"},
         [](Args &args, const std::string &value, std::string &error) {
             return SetInitArgument("arg5", args.arg5, value, error);
         }},
        {{kOptJson, "json", 0, nullptr, "one JSON document on standard output"},
         SetFlag<&Args::json>},
        {{0, "help", 'h', nullptr, "show this help and exit"}, SetFlag<&Args::help>},
    };
    return rows;
}

}  // namespace

const std::vector<OptionDef> &OptionTable() {
    static const std::vector<OptionDef> table = kavotools::Definitions(Rows());
    return table;
}

bool ParseInteger(const std::string &text, long min, long max, long &value) {
    if (text.empty() || (text[0] != '-' && (text[0] < '0' || text[0] > '9'))) return false;
    errno = 0;
    char *end = nullptr;
    long n = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || n < min || n > max) return false;
    value = n;
    return true;
}

bool ParseOptions(const std::vector<std::string> &argv, unsigned mask, Args &args,
                  std::string &error) {
    if (!kavotools::ParseOptions(Rows(), mask, argv, args, error)) return false;
    if (!args.card.label.empty() && args.card.index >= 0)
        return Refuse(error, "--label and --index both name a token: give one");
    return true;
}

}  // namespace kavokey
