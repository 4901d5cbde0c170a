// PIN entry: a terminal prompt without echo, or lines of standard input.
#include "PinInput.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "common/Secret.h"
#include "platform/ConsoleInput.h"

namespace kavokey {

const char kStdinFormat[] =
    "With --stdin the entries come one a line, in the order the terminal asks\n"
    "them: each PIN the token holds once, each new PIN twice (the PIN, then its\n"
    "repeat); a mismatch, an empty PIN or lines left over are refused before the\n"
    "token is asked.";

PinBuffer::PinBuffer() : m_bytes(), m_length(0) {}

PinBuffer::~PinBuffer() { Clear(); }

void PinBuffer::Clear() {
    common::Wipe(m_bytes, sizeof(m_bytes));
    m_length = 0;
}

bool PinBuffer::Equals(const PinBuffer &other) const {
    return m_length == other.m_length && std::equal(m_bytes, m_bytes + m_length, other.m_bytes);
}

PinSource TakePinSource(std::vector<std::string> &args) {
    auto end = std::remove(args.begin(), args.end(), std::string("--stdin"));
    bool found = end != args.end();
    args.erase(end, args.end());
    return found ? PinSource::Stdin : PinSource::Terminal;
}

bool ReadPinLine(PinBuffer &pin, std::string &error) {
    pin.Clear();
    bool tooLong = false;
    int c = 0;
    int length = 0;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n') {
        if (length < PinBuffer::kCapacity) {
            pin.m_bytes[length++] = static_cast<unsigned char>(c);
        } else {
            tooLong = true;  // read on to the line end, keep nothing more
        }
    }
    if (c == EOF && length == 0 && !tooLong) {
        error = "no PIN on standard input";
        return false;
    }
    if (tooLong) {
        pin.Clear();
        error = "PIN too long";
        return false;
    }
    if (length > 0 && pin.m_bytes[length - 1] == '\r') pin.m_bytes[--length] = 0;
    pin.m_length = length;
    return true;
}

namespace {

// "User PIN: " from "user PIN".
std::string Prompt(const std::string &role) {
    std::string text = role + ": ";
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

bool ReadOne(PinSource source, const std::string &role, PinBuffer &pin, std::string &error,
             SecretKind kind) {
    bool ok = false;
    if (source == PinSource::Stdin) {
        ok = ReadPinLine(pin, error);
    } else {
        if (!platform::StdinIsTerminal()) {
            error = "standard input is not a terminal; give --stdin to read PINs from it";
            return false;
        }
        std::fprintf(stderr, "%s", Prompt(role).c_str());
        std::fflush(stderr);
        {
            platform::StdinEchoOff quiet;
            ok = ReadPinLine(pin, error);
        }
        std::fprintf(stderr, "\n");
    }
    if (!ok) {
        // ReadPinLine's words name no role.
        const char *where = source == PinSource::Stdin ? " on standard input" : " given";
        error = error == "PIN too long" ? "the " + role + " is too long" : "no " + role + where;
        return false;
    }
    if (kind == SecretKind::Pin && pin.Length() == 0) {
        error = "the " + role + " is empty; refused before it reaches the token";
        return false;
    }
    return true;
}

}  // namespace

bool ReadPin(PinSource source, const char *role, PinBuffer &pin, std::string &error,
             SecretKind kind) {
    return ReadOne(source, role, pin, error, kind);
}

bool ReadNewPin(PinSource source, const char *role, PinBuffer &pin, std::string &error) {
    if (!ReadOne(source, role, pin, error, SecretKind::Pin)) return false;
    PinBuffer again;
    const std::string repeat = std::string("repeat of the ") + role;
    if (!ReadOne(source, repeat, again, error, SecretKind::Pin)) {
        pin.Clear();
        return false;
    }
    if (!pin.Equals(again)) {
        pin.Clear();
        error = std::string("the ") + role + " and its repeat differ";
        return false;
    }
    return true;
}

bool NoInputLeft(std::string &error) {
    const int c = std::fgetc(stdin);
    if (c == EOF) return true;
    std::ungetc(c, stdin);
    error =
        "standard input holds more lines than the verb takes (each PIN once, each new PIN "
        "twice); nothing was done";
    return false;
}

}  // namespace kavokey
