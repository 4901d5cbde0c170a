// Pieces the kavokey verbs share: the card handle a verb owns, opening the
// token the options name, and reading and writing files or the standard
// streams ("-").
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Options.h"
#include "Reporter.h"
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

// GetKavoKeyParam's last argument, which the library does not read.
constexpr int kParamUnused = 0;

// Opens the token the choice names; the library's result.
int OpenChosenCard(const CardChoice &choice, CardHandle *card);

// Opens the token the options name into card; false after reporting the
// failure.
bool OpenCardOrReport(const Args &args, const Reporter &report, OwnedCard &card);

// The slot of an opened card (the handle is a copy of the library's slot
// entry).
unsigned long CardSlot(CardHandle card);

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

// Reads a whole file, or standard input for "-"; false after reporting.
bool ReadAll(const std::string &path, std::vector<unsigned char> &data, const Reporter &report);
// Writes a whole file, or standard output for "-"; false after reporting.
bool WriteAll(const std::string &path, const unsigned char *data, size_t len,
              const Reporter &report);

// The token's label as both tools print it (its blank padding removed),
// and its serial number; "?" when the library cannot tell.
std::string CardLabel(CardHandle card);
std::string CardSerial(CardHandle card);

// For a verb that reads its PINs from standard input and runs alone: false
// after reporting when lines are left over once it read its entries.
bool NoInputLeftOrReport(const Args &args, const Reporter &report);

// "'NAME'" for messages: a name as the user typed it.
std::string Quoted(const std::string &name);

}  // namespace kavokey
