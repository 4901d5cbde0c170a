// Pieces the kavokey verbs share: the card handle a verb owns, the token a
// verb works on, the failure line, and reading and writing files or the
// standard streams ("-").
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kavokey_mp.h"

namespace kavokey {

// A card handle the verb owns: the library allocates it and never frees
// it, so the caller does.
struct OwnedCard {
    CardHandle handle = nullptr;
    OwnedCard() = default;
    OwnedCard(const OwnedCard &) = delete;
    OwnedCard &operator=(const OwnedCard &) = delete;
    ~OwnedCard() { std::free(handle); }
};

// Which token a verb works on: "--label L", "--index N", or the only one.
struct CardChoice {
    std::string label;
    int index = -1;
};

enum class OptionTaken { No, Yes, Bad };

// Takes "--label L" or "--index N" at args[i] into choice, moving i onto
// the value. Bad, with a message on standard error, for an index that is
// no number from 0 to 0x7FFFFFFF; No when args[i] is neither option or has
// no value after it.
OptionTaken TakeCardOption(const std::vector<std::string> &args, size_t &i, CardChoice &choice);

// Opens the token the choice names; the library's result.
int OpenChosenCard(const CardChoice &choice, CardHandle *card);

// Prints "kavokey: WHAT failed: 0xRC (message)" on standard error; 1.
int Fail(const char *what, int rc);

// Standard input for "-", else the file opened for binary reading; null
// when it cannot be opened, with errno saying why.
FILE *OpenInput(const std::string &path);
// Standard output for "-", else the file created for binary writing.
FILE *OpenOutput(const std::string &path);

// Reads the stream to its end into data, then closes it unless it is
// standard input. False on a read error.
bool ReadToEnd(FILE *in, std::vector<unsigned char> &data);

// Writes the bytes, then closes the stream, or flushes it when it is
// standard output. False when any of that failed.
bool WriteAndClose(FILE *out, const unsigned char *data, size_t len);

}  // namespace kavokey
