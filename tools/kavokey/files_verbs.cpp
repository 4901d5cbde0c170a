// kavokey verbs for the token's data files: list, create, write, read and
// delete. Private files need a user login: run the verb under "kavokey
// login -- ...", or the library's own PIN dialog appears when one is needed.
#include <cstdio>
#include <string>
#include <vector>

#include "TokenView.h"
#include "VerbSupport.h"
#include "Verbs.h"
#include "kavokey_mp.h"
#include "tools/common/Json.h"

namespace kavokey {

namespace {

// File names are byte strings: printable ASCII as it is, the rest escaped.
std::string Printable(const std::string &bytes) {
    std::string out;
    // Taking the bytes as unsigned char keeps those from 0x80 up out of the negative range, so
    // they fail the 0x7F test and print as two hex digits.
    for (unsigned char c : bytes) {
        // The backslash is escaped too, otherwise a name holding the four characters \x0A would
        // look the same as one holding a line feed. A line feed prints as \x0A, a backslash as
        // \x5C.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            // Four characters and the terminating zero.
            char esc[5];
            std::snprintf(esc, sizeof(esc), "\\x%02X", c);
            out += esc;
        }
    }
    return out;
}

std::string FileWhat(const char *action, const std::string &name) {
    return std::string(action) + " file " + Quoted(name);
}

bool UserLoggedIn(CardHandle card) { return IsUserPINVerified(card) == KEY_OK; }

// A file the token does not show: without the user's login a private one
// is hidden, which the words say.
int FailFile(const Reporter &report, CardHandle card, const char *action, const std::string &name,
             int rc) {
    if (rc == LAYER_ERR_NO_FILE && !UserLoggedIn(card))
        return report.FailWith(FileWhat(action, name),
                               ResultWords(rc) +
                                   "; nobody is logged in, and private files need "
                                   "the user's login: " +
                                   report.LoginHint(),
                               rc);
    return report.Fail(FileWhat(action, name), rc);
}

// Codes with which tokens that keep no data files of a kind refuse to make
// one: tpm2-pkcs11 keeps only private ones (a public one is refused as an
// attribute value, or without a login as a read-only session), NSS's soft
// token none at all.
bool RefusesDataObjects(int rc) {
    return rc == static_cast<int>(CKR_ATTRIBUTE_VALUE_INVALID) ||
           rc == static_cast<int>(CKR_ATTRIBUTE_TYPE_INVALID) ||
           rc == static_cast<int>(CKR_TEMPLATE_INCONSISTENT) ||
           rc == static_cast<int>(CKR_SESSION_READ_ONLY);
}

// A file the token refuses to make is most likely a kind of file the token
// does not keep: the words say so, with the way to the other kind.
int FailCreate(const Reporter &report, const std::string &name, bool isPrivate, int rc) {
    if (!RefusesDataObjects(rc)) return report.Fail(FileWhat("creating", name), rc);
    const std::string words =
        isPrivate ? "this token keeps no data files (" + ResultWords(rc) + ")"
                  : "this token keeps no public data files (" + ResultWords(rc) +
                        "); some tokens keep only private ones: file-create --private";
    return report.FailWith(FileWhat("creating", name), words, rc);
}

// The library's list, the count asked first so that the buffer fits it.
int LibraryList(CardHandle card, std::vector<TokenFile> &files) {
    // With a null buffer the call only fills in the count.
    unsigned long count = 0;
    int rc = KavoKeyListFile(card, nullptr, &count);
    if (rc != KEY_OK) return rc;
    // At least one entry, because data() of an empty vector may be null and the second call would
    // then be another count query.
    std::vector<FileListEntry> entries(count > 0 ? count : 1);
    rc = KavoKeyListFile(card, entries.data(), &count);
    if (rc != KEY_OK) return rc;
    // Keeps the loop inside the buffer should the second call report more files than the first one
    // did.
    if (count > entries.size()) count = entries.size();
    // Reached only after both calls succeeded, so on an error the caller's list is left as it was.
    files.clear();
    for (unsigned long i = 0; i < count; ++i) {
        const FileListEntry &e = entries[i];
        // The name is taken by length, not up to a zero byte, and a length larger than the field
        // is cut to the field's size so that nothing past it is read.
        const size_t shown = e.nameLen < sizeof(e.name) ? e.nameLen : sizeof(e.name);
        TokenFile file;
        file.name.assign(reinterpret_cast<const char *>(e.name), shown);
        file.isPrivate = e.type == FILE_TYPE_PRIVATE;
        file.size = e.size;
        files.push_back(file);
    }
    return KEY_OK;
}

}  // namespace

int FilesVerb(const Args &args, const Reporter &report) {
    OwnedCard owned;
    if (!OpenCardOrReport(args, report, owned)) return kExitFailure;
    std::vector<TokenFile> files;
    const int rc = LibraryList(owned.handle, files);
    if (rc != KEY_OK) return report.Fail("listing the files", rc);
    // The library stops at KAVO_FILE_LIST_MAX files and cuts names to 20
    // bytes; the module it loaded lists them all, whole.
    if (files.size() >= KAVO_FILE_LIST_MAX) {
        std::vector<TokenFile> all;
        if (TokenView().Files(CardSlot(owned.handle), all) && all.size() >= files.size()) {
            files = all;
        } else {
            report.Warn("the library lists at most " + std::to_string(KAVO_FILE_LIST_MAX) +
                        " files; there may be more");
        }
    }
    // Private files are listed only with the user logged in.
    const bool all = UserLoggedIn(owned.handle);
    if (args.json) {
        kavotools::JsonWriter json;
        json.BeginObject()
            .Number("count", static_cast<long long>(files.size()))
            .Bool("private_listed", all)
            .BeginArray("files");
        for (const TokenFile &f : files) {
            json.BeginObject()
                .String("name", f.name)
                .String("type", f.isPrivate ? "private" : "public")
                .Number("size", static_cast<long long>(f.size))
                .EndObject();
        }
        json.EndArray().EndObject();
        std::fputs(json.Text().c_str(), stdout);
        return kExitOk;
    }
    for (const TokenFile &f : files)
        std::printf("%-8s %8lu  %s\n", f.isPrivate ? "private" : "public", f.size,
                    Printable(f.name).c_str());
    std::printf("%zu file%s%s\n", files.size(), files.size() == 1 ? "" : "s",
                all ? "" : "; private files are listed after a login: kavokey login -- files");
    return kExitOk;
}

// Both bounds are allowed, so 0 makes an empty file and 65536 is the largest size.
bool CheckFileCreate(const Args &args, std::string &error) {
    long size = 0;
    if (ParseInteger(args.operands[1], 0, 65536, size)) return true;
    error = "bad size '" + args.operands[1] + "': a number of bytes from 0 to 65536";
    return false;
}

int FileCreateVerb(const Args &args, const Reporter &report) {
    const std::string &name = args.operands[0];
    long size = 0;
    ParseInteger(args.operands[1], 0, 65536, size);
    OwnedCard owned;
    if (!OpenCardOrReport(args, report, owned)) return kExitFailure;
    const int rc =
        KavoKeyCreateFile(owned.handle, name.data(), name.size(), static_cast<unsigned long>(size),
                          args.isPrivate ? FILE_TYPE_PRIVATE : FILE_TYPE_PUBLIC);
    if (rc != KEY_OK) return FailCreate(report, name, args.isPrivate, rc);
    std::printf("created %s file %s of %ld bytes\n", args.isPrivate ? "private" : "public",
                Quoted(name).c_str(), size);
    return kExitOk;
}

int FileWriteVerb(const Args &args, const Reporter &report) {
    const std::string &name = args.operands[0];
    OwnedCard owned;
    if (!OpenCardOrReport(args, report, owned)) return kExitFailure;
    // Under "kavokey login --stdin", the PIN line has been read already;
    // the rest of standard input is the content.
    std::vector<unsigned char> data;
    if (!ReadAll(args.in, data, report)) return kExitFailure;
    static const unsigned char kEmpty[1] = {0};
    const int rc = KavoKeyWriteData(owned.handle, name.data(), name.size(),
                                    data.empty() ? kEmpty : data.data(), data.size());
    if (rc != KEY_OK) return FailFile(report, owned.handle, "writing", name, rc);
    std::printf("wrote %zu bytes to file %s\n", data.size(), Quoted(name).c_str());
    return kExitOk;
}

int FileReadVerb(const Args &args, const Reporter &report) {
    const std::string &name = args.operands[0];
    OwnedCard owned;
    if (!OpenCardOrReport(args, report, owned)) return kExitFailure;
    unsigned long length = 0;
    int rc = KavoKeyReadData(owned.handle, name.data(), name.size(), nullptr, &length);
    if (rc != KEY_OK) return FailFile(report, owned.handle, "reading", name, rc);
    std::vector<unsigned char> data(length + 1);
    rc = KavoKeyReadData(owned.handle, name.data(), name.size(), data.data(), &length);
    if (rc != KEY_OK) return FailFile(report, owned.handle, "reading", name, rc);
    if (!WriteAll(args.out, data.data(), length, report)) return kExitFailure;
    if (args.out != "-")
        std::printf("read %lu bytes of file %s into %s\n", length, Quoted(name).c_str(),
                    Quoted(args.out).c_str());
    return kExitOk;
}

int FileDeleteVerb(const Args &args, const Reporter &report) {
    const std::string &name = args.operands[0];
    OwnedCard owned;
    if (!OpenCardOrReport(args, report, owned)) return kExitFailure;
    const int rc = KavoKeyDelFile(owned.handle, name.data(), name.size());
    if (rc != KEY_OK) return FailFile(report, owned.handle, "deleting", name, rc);
    std::printf("deleted file %s\n", Quoted(name).c_str());
    return kExitOk;
}

}  // namespace kavokey
