// PIN entry for the kavokey verbs. PINs never come from the command line,
// where other users can read them: they are typed at a terminal prompt
// without echo, or read line by line from standard input (--stdin) when a
// script drives the tool.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kavokey {

// One PIN held for the length of a call; its bytes are wiped when it goes.
class PinBuffer {
public:
    static constexpr int kCapacity = 4096;

    PinBuffer();
    ~PinBuffer();
    PinBuffer(const PinBuffer &) = delete;
    PinBuffer &operator=(const PinBuffer &) = delete;

    const unsigned char *Data() const { return m_bytes; }
    int Length() const { return m_length; }
    bool Equals(const PinBuffer &other) const;
    void Clear();

private:
    friend bool ReadPinLine(PinBuffer &pin, std::string &error);
    unsigned char m_bytes[kCapacity];
    int m_length;
};

enum class PinSource { Terminal, Stdin };

// Removes every "--stdin" from args; the source they ask for.
PinSource TakePinSource(std::vector<std::string> &args);

// Reads one line of standard input into pin, the line end (\n or \r\n)
// removed. False, with a message in error, at end of input or when the line
// is longer than the buffer.
bool ReadPinLine(PinBuffer &pin, std::string &error);

// Reads one PIN. Terminal: shows prompt on standard error and reads with
// echo off; standard input must be a terminal. Stdin: reads the next line,
// no prompt. False, with a message in error, when no PIN was read.
bool ReadPin(PinSource source, const char *prompt, PinBuffer &pin, std::string &error);

// Reads a new PIN: at a terminal it is typed twice and both must agree; from
// standard input it is one line.
bool ReadNewPin(PinSource source, const char *prompt, PinBuffer &pin, std::string &error);

}  // namespace kavokey
