// PIN entry: a terminal prompt without echo, or lines of standard input.
#include "PinInput.h"

#include <algorithm>
#include <cstdio>

#include "common/Secret.h"
#include "platform/ConsoleInput.h"

namespace kavokey {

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

bool ReadPin(PinSource source, const char *prompt, PinBuffer &pin, std::string &error) {
    if (source == PinSource::Stdin) return ReadPinLine(pin, error);
    if (!platform::StdinIsTerminal()) {
        error = "standard input is not a terminal; give --stdin to read PINs from it";
        return false;
    }
    std::fprintf(stderr, "%s", prompt);
    std::fflush(stderr);
    bool ok = false;
    {
        platform::StdinEchoOff quiet;
        ok = ReadPinLine(pin, error);
    }
    std::fprintf(stderr, "\n");
    return ok;
}

bool ReadNewPin(PinSource source, const char *prompt, PinBuffer &pin, std::string &error) {
    if (!ReadPin(source, prompt, pin, error)) return false;
    if (source == PinSource::Stdin) return true;
    PinBuffer again;
    if (!ReadPin(source, "Repeat to confirm: ", again, error)) {
        pin.Clear();
        return false;
    }
    if (!pin.Equals(again)) {
        pin.Clear();
        error = "the two PINs differ";
        return false;
    }
    return true;
}

}  // namespace kavokey
