// kavokey verbs for the token's data files: list, create, write, read and
// delete. Every verb opens the card (--label or --index picks the token).
// Private files need a user login: run the verb under "kavokey login -- ...",
// or the library's own PIN prompt appears when one is needed.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Verb.h"
#include "VerbSupport.h"
#include "kavokey_mp.h"

namespace {

using kavokey::Fail;

struct FileVerbOptions {
    kavokey::CardChoice card;
    bool isPrivate = false;
    std::vector<std::string> operands;
};

// Splits the options off the operands; false on an unknown option.
bool ParseOptions(std::vector<std::string> args, FileVerbOptions &options) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        const kavokey::OptionTaken taken = kavokey::TakeCardOption(args, i, options.card);
        if (taken == kavokey::OptionTaken::Bad) return false;
        if (taken == kavokey::OptionTaken::Yes) continue;
        if (a == "--private") {
            options.isPrivate = true;
        } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            std::fprintf(stderr, "kavokey: unknown option '%s'\n", a.c_str());
            return false;
        } else {
            options.operands.push_back(a);
        }
    }
    return true;
}

// Opens the card the options name.
bool OpenFileCard(const FileVerbOptions &options, CardHandle &card) {
    int rc = kavokey::OpenChosenCard(options.card, &card);
    if (rc != KEY_OK) {
        Fail("opening the token", rc);
        return false;
    }
    return true;
}

bool ExpectOperands(const FileVerbOptions &options, size_t min, size_t max, const char *usage) {
    if (options.operands.size() < min || options.operands.size() > max) {
        std::fprintf(stderr, "usage: kavokey %s\n", usage);
        return false;
    }
    return true;
}

// File names are byte strings: printable ASCII as it is, the rest escaped.
std::string Printable(const unsigned char *bytes, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = bytes[i];
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char esc[5];
            std::snprintf(esc, sizeof(esc), "\\x%02X", c);
            out += esc;
        }
    }
    return out;
}

const char kFilesUsage[] = "files [--label L|--index N]";
const char kCreateUsage[] = "file-create NAME SIZE [--private] [--label L|--index N]";
const char kWriteUsage[] = "file-write NAME [FILE|-] [--label L|--index N]";
const char kReadUsage[] = "file-read NAME [FILE|-] [--label L|--index N]";
const char kDeleteUsage[] = "file-delete NAME [--label L|--index N]";

int FilesVerb(const std::vector<std::string> &args) {
    FileVerbOptions options;
    kavokey::OwnedCard owned;
    CardHandle &card = owned.handle;
    if (!ParseOptions(args, options) || !ExpectOperands(options, 0, 0, kFilesUsage)) return 2;
    if (!OpenFileCard(options, card)) return 1;
    FileListEntry entries[KAVO_FILE_LIST_MAX];
    unsigned long count = KAVO_FILE_LIST_MAX;
    int rc = KavoKeyListFile(card, entries, &count);
    if (rc != KEY_OK) return Fail("listing the files", rc);
    for (unsigned long i = 0; i < count && i < KAVO_FILE_LIST_MAX; ++i) {
        const FileListEntry &e = entries[i];
        size_t shown = e.nameLen < sizeof(e.name) ? e.nameLen : sizeof(e.name);
        std::string name = Printable(e.name, shown);
        if (e.nameLen > sizeof(e.name)) name += "...";
        std::printf("%-8s %8u  %s\n", e.type == FILE_TYPE_PRIVATE ? "private" : "public", e.size,
                    name.c_str());
    }
    return 0;
}

int FileCreateVerb(const std::vector<std::string> &args) {
    FileVerbOptions options;
    kavokey::OwnedCard owned;
    CardHandle &card = owned.handle;
    if (!ParseOptions(args, options) || !ExpectOperands(options, 2, 2, kCreateUsage)) return 2;
    const std::string &name = options.operands[0];
    errno = 0;
    char *end = nullptr;
    unsigned long size = std::strtoul(options.operands[1].c_str(), &end, 10);
    if (errno != 0 || end == options.operands[1].c_str() || *end != '\0' ||
        options.operands[1][0] == '-') {
        std::fprintf(stderr, "kavokey: size must be a number of bytes\n");
        return 2;
    }
    if (!OpenFileCard(options, card)) return 1;
    int rc = KavoKeyCreateFile(card, name.data(), name.size(), size,
                               options.isPrivate ? FILE_TYPE_PRIVATE : FILE_TYPE_PUBLIC);
    return rc == KEY_OK ? 0 : Fail("creating the file", rc);
}

int FileWriteVerb(const std::vector<std::string> &args) {
    FileVerbOptions options;
    kavokey::OwnedCard owned;
    CardHandle &card = owned.handle;
    if (!ParseOptions(args, options) || !ExpectOperands(options, 1, 2, kWriteUsage)) return 2;
    const std::string &name = options.operands[0];
    std::string source = options.operands.size() > 1 ? options.operands[1] : "-";
    if (!OpenFileCard(options, card)) return 1;
    // Under "kavokey login --stdin", the PIN line has been read already;
    // the rest of standard input is the content.
    std::vector<unsigned char> data;
    FILE *in = kavokey::OpenInput(source);
    if (in == nullptr) {
        std::fprintf(stderr, "kavokey: cannot open '%s': %s\n", source.c_str(),
                     std::strerror(errno));
        return 1;
    }
    if (!kavokey::ReadToEnd(in, data)) {
        std::fprintf(stderr, "kavokey: cannot read '%s'\n", source.c_str());
        return 1;
    }
    static const unsigned char kEmpty[1] = {0};
    int rc = KavoKeyWriteData(card, name.data(), name.size(), data.empty() ? kEmpty : data.data(),
                              data.size());
    return rc == KEY_OK ? 0 : Fail("writing the file", rc);
}

int FileReadVerb(const std::vector<std::string> &args) {
    FileVerbOptions options;
    kavokey::OwnedCard owned;
    CardHandle &card = owned.handle;
    if (!ParseOptions(args, options) || !ExpectOperands(options, 1, 2, kReadUsage)) return 2;
    const std::string &name = options.operands[0];
    std::string target = options.operands.size() > 1 ? options.operands[1] : "-";
    if (!OpenFileCard(options, card)) return 1;
    unsigned long length = 0;
    int rc = KavoKeyReadData(card, name.data(), name.size(), nullptr, &length);
    if (rc != KEY_OK) return Fail("reading the file", rc);
    std::vector<unsigned char> data(length + 1);
    rc = KavoKeyReadData(card, name.data(), name.size(), data.data(), &length);
    if (rc != KEY_OK) return Fail("reading the file", rc);
    FILE *out = kavokey::OpenOutput(target);
    if (out == nullptr) {
        std::fprintf(stderr, "kavokey: cannot open '%s': %s\n", target.c_str(),
                     std::strerror(errno));
        return 1;
    }
    if (!kavokey::WriteAndClose(out, data.data(), length)) {
        std::fprintf(stderr, "kavokey: cannot write '%s'\n", target.c_str());
        return 1;
    }
    return 0;
}

int FileDeleteVerb(const std::vector<std::string> &args) {
    FileVerbOptions options;
    kavokey::OwnedCard owned;
    CardHandle &card = owned.handle;
    if (!ParseOptions(args, options) || !ExpectOperands(options, 1, 1, kDeleteUsage)) return 2;
    const std::string &name = options.operands[0];
    if (!OpenFileCard(options, card)) return 1;
    int rc = KavoKeyDelFile(card, name.data(), name.size());
    return rc == KEY_OK ? 0 : Fail("deleting the file", rc);
}

}  // namespace

KAVOKEY_VERB("files", "[--label L|--index N]  list the data files with type and size", FilesVerb);
KAVOKEY_VERB("file-create",
             "NAME SIZE [--private] [--label L|--index N]  create a file of SIZE bytes of 0x01",
             FileCreateVerb);
KAVOKEY_VERB("file-write",
             "NAME [FILE|-] [--label L|--index N]  replace a file's content (default: stdin)",
             FileWriteVerb);
KAVOKEY_VERB("file-read",
             "NAME [FILE|-] [--label L|--index N]  write a file's content out (default: stdout)",
             FileReadVerb);
KAVOKEY_VERB("file-delete", "NAME [--label L|--index N]  delete a file", FileDeleteVerb);
