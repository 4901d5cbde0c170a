// The export tables of the built binaries against the library's fixed
// export table, for the exports built so far (the folders' exports.txt).
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "kavokey_mp.h"
#include "tests/exports/BinaryExports.h"
#include "tests/exports/ExportTable.h"

namespace kavo::test {
namespace {

// The public header declares every export with the argument count of the
// table: a wrong count breaks the __stdcall contract of the Windows DLL.
template <typename F>
struct ArgCount;
template <typename R, typename... A>
struct ArgCount<R(A...)> {
    static constexpr unsigned value = sizeof...(A);
};

constexpr unsigned TableArguments(const char *name) {
    for (const ExportEntry &e : kExportTable) {
        const char *a = e.name;
        const char *b = name;
        while (*a != 0 && *a == *b) {
            ++a;
            ++b;
        }
        if (*a == *b) {
            return e.arguments;
        }
    }
    return ~0U;
}

#define KAVO_CHECK_DECLARATION(fn) \
    static_assert(ArgCount<decltype(fn)>::value == TableArguments(#fn), #fn " argument count")
KAVO_CHECK_DECLARATION(GetLastErrorMsg);
KAVO_CHECK_DECLARATION(InitCard);
KAVO_CHECK_DECLARATION(OpenCard);
KAVO_CHECK_DECLARATION(CloseCard);
KAVO_CHECK_DECLARATION(VerifyPIN);
KAVO_CHECK_DECLARATION(ResetPIN);
KAVO_CHECK_DECLARATION(ChangePIN);
KAVO_CHECK_DECLARATION(UnLock);
KAVO_CHECK_DECLARATION(IsUserPINVerified);
KAVO_CHECK_DECLARATION(ImportCertFromFile);
KAVO_CHECK_DECLARATION(ExportPubKey);
KAVO_CHECK_DECLARATION(ImportCert);
KAVO_CHECK_DECLARATION(ImportPubKey);
KAVO_CHECK_DECLARATION(ImportPriKey);
KAVO_CHECK_DECLARATION(ImportRSAKey);
KAVO_CHECK_DECLARATION(DecryptData);
KAVO_CHECK_DECLARATION(EncryptData);
KAVO_CHECK_DECLARATION(ImportSymKey);
KAVO_CHECK_DECLARATION(SymEncryptData);
KAVO_CHECK_DECLARATION(SymDecryptData);
KAVO_CHECK_DECLARATION(GetKavoKeyParam);
KAVO_CHECK_DECLARATION(KavoKeyBlank);
KAVO_CHECK_DECLARATION(OpenSpecCard);
KAVO_CHECK_DECLARATION(KavoKeyCreateFile);
KAVO_CHECK_DECLARATION(KavoKeyWriteData);
KAVO_CHECK_DECLARATION(KavoKeyReadData);
KAVO_CHECK_DECLARATION(KavoKeyDelFile);
KAVO_CHECK_DECLARATION(KavoKeyListFile);
KAVO_CHECK_DECLARATION(ImportSsfEncPriKey);
KAVO_CHECK_DECLARATION(GetCardCount);
KAVO_CHECK_DECLARATION(OpenCardByIndex);
KAVO_CHECK_DECLARATION(InitCardSpace);
KAVO_CHECK_DECLARATION(InitCardEx);
#undef KAVO_CHECK_DECLARATION

std::map<std::string, unsigned> TableOrdinals() {
    std::map<std::string, unsigned> ordinals;
    for (const ExportEntry &e : kExportTable) {
        ordinals[e.name] = e.ordinal;
    }
    return ordinals;
}

// Names listed in the exports.txt of every top-level folder.
std::vector<std::string> ListedExports() {
    std::vector<std::string> names;
    for (const auto &dir : std::filesystem::directory_iterator(KAVO_SOURCE_DIR)) {
        std::ifstream list(dir.path() / "exports.txt");
        std::string line;
        while (std::getline(list, line)) {
            if (!line.empty() &&
                (std::isalpha(static_cast<unsigned char>(line[0])) || line[0] == '_')) {
                names.push_back(line.substr(0, line.find_first_of(" \t\r")));
            }
        }
    }
    return names;
}

// The built exports with the ordinals of the table.
std::map<std::string, unsigned> BuiltExports() {
    std::map<std::string, unsigned> table = TableOrdinals();
    std::map<std::string, unsigned> built;
    for (const std::string &name : ListedExports()) {
        auto it = table.find(name);
        if (it != table.end()) {
            built[name] = it->second;
        }
    }
    return built;
}

TEST(ExportTable, OrdinalsFileMatchesTheTable) {
    std::ifstream in(std::string(KAVO_SOURCE_DIR) + "/export/ordinals.txt");
    ASSERT_TRUE(in) << "export/ordinals.txt missing";
    std::map<std::string, unsigned> fromFile;
    unsigned ordinal = 0;
    std::string name;
    while (in >> ordinal >> name) {
        EXPECT_TRUE(fromFile.emplace(name, ordinal).second) << name << " listed twice";
    }
    EXPECT_EQ(fromFile, TableOrdinals());
}

TEST(ExportTable, EveryListedExportIsKnownAndListedOnce) {
    std::map<std::string, unsigned> table = TableOrdinals();
    std::set<std::string> seen;
    for (const std::string &name : ListedExports()) {
        EXPECT_TRUE(table.count(name)) << name << " is not an export of the library";
        EXPECT_TRUE(seen.insert(name).second) << name << " is listed by two folders";
    }
}

TEST(ExportTable, LinuxLibraryExportsExactlyTheBuiltFunctions) {
    std::vector<std::string> symbols = ReadElfExports(ReadWholeFile(KAVO_SO_FILE));
    std::set<std::string> exported(symbols.begin(), symbols.end());
    std::set<std::string> expected;
    for (const auto &[name, ordinal] : BuiltExports()) {
        expected.insert(name);
    }
    EXPECT_EQ(exported, expected);
}

// The DLL of each Windows architecture: the same undecorated names at the
// same ordinals, under the same module name.
struct WindowsDll {
    const char *architecture;
    const char *path;
    bool required;
    std::uint16_t machine;        // IMAGE_FILE_MACHINE_I386, _AMD64
    std::uint16_t optionalMagic;  // PE32, PE32+
};

const WindowsDll kWindowsDlls[] = {
    {"32-bit", KAVO_DLL32_FILE, KAVO_DLL32_REQUIRED != 0, 0x14C, 0x10B},
    {"64-bit", KAVO_DLL64_FILE, KAVO_DLL64_REQUIRED != 0, 0x8664, 0x20B},
};

class WindowsDllExports : public testing::TestWithParam<WindowsDll> {};

TEST_P(WindowsDllExports, TheBuiltFunctionsAtTheirOrdinals) {
    const WindowsDll &c = GetParam();
    if (!std::filesystem::exists(c.path)) {
        if (c.required) {
            FAIL() << c.path << " missing";
        }
        GTEST_SKIP() << "no " << c.architecture << " Windows build at " << c.path;
    }
    PeExports dll = ReadPeExports(ReadWholeFile(c.path));
    EXPECT_EQ(dll.machine, c.machine) << "not the " << c.architecture << " machine";
    EXPECT_EQ(dll.optionalMagic, c.optionalMagic)
        << "not the " << c.architecture << " image format";
    EXPECT_EQ(dll.moduleName, "kavokey_mp.dll");
    std::map<std::string, unsigned> exported;
    for (const PeExport &e : dll.exports) {
        EXPECT_FALSE(e.name.empty()) << "ordinal " << e.ordinal << " is exported without a name";
        EXPECT_TRUE(exported.emplace(e.name, e.ordinal).second) << e.name << " exported twice";
    }
    EXPECT_EQ(exported, BuiltExports());
}

INSTANTIATE_TEST_SUITE_P(Architectures, WindowsDllExports, testing::ValuesIn(kWindowsDlls),
                         [](const testing::TestParamInfo<WindowsDll> &info) {
                             return std::string(info.param.architecture[0] == '3' ? "Win32"
                                                                                  : "Win64");
                         });

struct DamagedFile {
    const char *name;
    std::vector<std::uint8_t> bytes;
};

std::vector<std::uint8_t> Prefix(const std::string &path, std::size_t length) {
    std::vector<std::uint8_t> bytes = ReadWholeFile(path);
    bytes.resize(std::min(bytes.size(), length));
    return bytes;
}

// A damaged binary must be reported, never read as one that exports nothing.
TEST(ExportReaders, RejectDamagedFiles) {
    std::vector<std::uint8_t> lfanewPastEnd(64, 0);
    lfanewPastEnd[0] = 'M';
    lfanewPastEnd[1] = 'Z';
    lfanewPastEnd[0x3C] = 0xF0;
    const DamagedFile peCases[] = {
        {"empty", {}},
        {"DOS header only", Prefix(KAVO_SO_FILE, 64)},
        {"PE header past the end", lfanewPastEnd},
    };
    for (const DamagedFile &c : peCases) {
        EXPECT_THROW(ReadPeExports(c.bytes), std::runtime_error) << c.name;
    }
    std::vector<std::uint8_t> so = ReadWholeFile(KAVO_SO_FILE);
    const DamagedFile elfCases[] = {
        {"empty", {}},
        {"ELF header only", Prefix(KAVO_SO_FILE, 64)},
        {"first half", Prefix(KAVO_SO_FILE, so.size() / 2)},
    };
    for (const DamagedFile &c : elfCases) {
        EXPECT_THROW(ReadElfExports(c.bytes), std::runtime_error) << c.name;
    }
}

}  // namespace
}  // namespace kavo::test
