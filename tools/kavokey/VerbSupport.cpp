#include "VerbSupport.h"

#include <cerrno>
#include <cstring>

#include "PinInput.h"
#include "platform/BinaryStdio.h"
#include "token/SlotEntry.h"
#include "tools/common/Words.h"

namespace kavokey {

int OpenChosenCard(const CardChoice &choice, CardHandle *card) {
    if (!choice.label.empty()) return OpenSpecCard(card, choice.label.c_str());
    if (choice.index >= 0) return OpenCardByIndex(card, choice.index);
    return OpenCard(card);
}

bool OpenCardOrReport(const Args &args, const Reporter &report, OwnedCard &card) {
    const int rc = OpenChosenCard(args.card, &card.handle);
    if (rc == KEY_OK) {
        report.PinOf(CardSlot(card.handle), PinOwner::User);
        return true;
    }
    std::string what = "opening the token";
    if (!args.card.label.empty()) what += " labelled " + Quoted(args.card.label);
    if (args.card.index >= 0) what += " at index " + std::to_string(args.card.index);
    report.FailOpening(what, rc);
    return false;
}

unsigned long CardSlot(CardHandle card) {
    return static_cast<unsigned long>(reinterpret_cast<const SlotEntry *>(card)->slotId);
}

FILE *OpenInput(const std::string &path) {
    if (path != "-") return std::fopen(path.c_str(), "rb");
    platform::SetStdioBinary();
    return stdin;
}

FILE *OpenOutput(const std::string &path) {
    if (path != "-") return std::fopen(path.c_str(), "wb");
    platform::SetStdioBinary();
    return stdout;
}

bool ReadToEnd(FILE *in, std::vector<unsigned char> &data) {
    unsigned char chunk[8192];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof(chunk), in)) > 0)
        data.insert(data.end(), chunk, chunk + n);
    const bool ok = std::ferror(in) == 0;
    if (in != stdin) std::fclose(in);
    return ok;
}

bool WriteAndClose(FILE *out, const unsigned char *data, size_t len) {
    bool ok = std::fwrite(data, 1, len, out) == len;
    return (out == stdout ? std::fflush(out) : std::fclose(out)) == 0 && ok;
}

bool ReadAll(const std::string &path, std::vector<unsigned char> &data, const Reporter &report) {
    FILE *f = OpenInput(path);
    if (f == nullptr) {
        report.Problem("cannot read " + Quoted(path) + ": " + std::strerror(errno));
        return false;
    }
    if (!ReadToEnd(f, data)) {
        report.Problem("cannot read " +
                       (path == "-" ? std::string("standard input") : Quoted(path)));
        return false;
    }
    return true;
}

bool WriteAll(const std::string &path, const unsigned char *data, size_t len,
              const Reporter &report) {
    FILE *f = OpenOutput(path);
    if (f == nullptr) {
        report.Problem("cannot write " + Quoted(path) + ": " + std::strerror(errno));
        return false;
    }
    if (!WriteAndClose(f, data, len)) {
        report.Problem("cannot write " +
                       (path == "-" ? std::string("standard output") : Quoted(path)));
        return false;
    }
    return true;
}

namespace {

std::string Param(CardHandle card, unsigned int selector) {
    char text[64] = {};
    unsigned int length = sizeof text - 1;
    if (GetKavoKeyParam(card, selector, text, &length, kParamUnused) != KEY_OK) return "?";
    std::string value(text, length < sizeof text ? length : sizeof text - 1);
    return value.substr(0, value.find('\0'));
}

}  // namespace

std::string CardLabel(CardHandle card) {
    const std::string label = Param(card, KAVO_PARAM_LABEL);
    return label == "?" ? label : kavotools::LabelText(label);
}

std::string CardSerial(CardHandle card) { return Param(card, KAVO_PARAM_SERIAL); }

bool NoInputLeftOrReport(const Args &args, const Reporter &report) {
    if (!args.pinsFromStdin || args.chained) return true;
    std::string error;
    if (NoInputLeft(error)) return true;
    report.Problem(error);
    return false;
}

std::string Quoted(const std::string &name) { return "'" + name + "'"; }

}  // namespace kavokey
