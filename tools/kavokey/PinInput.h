// PIN entry for the kavokey verbs. PINs never come from the command line,
// where other users can read them: they are typed at a terminal prompt
// without echo, or read line by line from standard input (--stdin) when a
// script drives the tool. Both forms take the same entries in the same
// order: each PIN the token holds once, each new PIN twice (the PIN, then
// its repeat).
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

// A PIN may not be empty (the token would count it as a wrong try); a
// PKCS#12 password may.
enum class SecretKind { Pin, Password };

// Removes every "--stdin" from args; the source they ask for.
PinSource TakePinSource(std::vector<std::string> &args);

// Reads one line of standard input into pin, the line end (\n or \r\n)
// removed. False, with a message in error, at end of input or when the line
// is longer than the buffer.
bool ReadPinLine(PinBuffer &pin, std::string &error);

// Reads one secret; role names it in the prompt and the messages ("user
// PIN", "SO PIN", "PFX password"). Terminal: shows the prompt on standard
// error and reads with echo off; standard input must be a terminal. Stdin:
// reads the next line, no prompt. False, with a message naming the role in
// error, when none was read or a PIN is empty.
bool ReadPin(PinSource source, const char *role, PinBuffer &pin, std::string &error,
             SecretKind kind = SecretKind::Pin);

// Reads a new PIN and its repeat, in either form; false when they differ.
bool ReadNewPin(PinSource source, const char *role, PinBuffer &pin, std::string &error);

// After the last entry read from standard input: false, with a message in
// error, when more input follows (entries the verb does not take, which
// would otherwise be dropped without a word).
bool NoInputLeft(std::string &error);

// What --stdin reads, for the help: "one a line: ...".
extern const char kStdinFormat[];

}  // namespace kavokey
