// docs/result-codes.md against the library: the generated tables are what
// the library's code table gives now, and every code of the header is in
// them with its value and the message GetLastErrorMsg returns for it.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "common/Pkcs11Names.h"
#include "common/ResultTable.h"
#include "kavokey_mp.h"
#include "tests/docs/ResultCodeTable.h"
#include "tests/support/TestStore.h"
#include "token/DeviceList.h"

namespace {

std::string ReadSource(const char *relative) {
    std::ifstream in(std::string(KAVO_SOURCE_DIR) + "/" + relative, std::ios::binary);
    EXPECT_TRUE(in.good()) << relative;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ResultCodeTable, DocumentHoldsTheTablesTheLibraryGives) {
    const std::string doc = ReadSource("docs/result-codes.md");
    const size_t begin = doc.find(docs::kTableBegin);
    const size_t end = doc.find(docs::kTableEnd);
    ASSERT_NE(begin, std::string::npos) << "marker missing";
    ASSERT_NE(end, std::string::npos) << "marker missing";
    const std::string inDoc = doc.substr(begin, end - begin + std::strlen(docs::kTableEnd) + 1);
    EXPECT_EQ(inDoc, docs::ResultCodeMarkdown())
        << "docs/result-codes.md is out of date: cmake --build <build dir> --target "
           "result_codes_doc";
}

TEST(ResultCodeTable, EveryCodeOfTheHeaderIsListedWithItsValue) {
    const std::string header = ReadSource("include/kavokey_mp.h");
    std::map<std::string, int> defined;
    const std::regex code("#define ((KEY|LAYER_ERR)_[A-Z_]+) (0x[0-9A-Fa-f]+)");
    for (std::sregex_iterator it(header.begin(), header.end(), code), last; it != last; ++it) {
        defined[(*it)[1]] = static_cast<int>(std::stoul((*it)[3], nullptr, 16));
    }
    ASSERT_GE(defined.size(), 16u);
    std::map<std::string, int> listed;
    for (const common::ResultRow &row : common::AllResults())
        if (row.library) listed[row.name] = row.code;
    EXPECT_EQ(listed, defined);
}

TEST(ResultCodeTable, MessageColumnIsWhatGetLastErrorMsgReturns) {
    kavotest::TestStore store;
    CDeviceList &devices = *GetDeviceList();
    for (const common::ResultRow &row : common::AllResults()) {
        SCOPED_TRACE(row.name);
        devices.SetLayerError(row.code);
        const std::string expected = std::string("\"") + GetLastErrorMsg() + "\"";
        std::ostringstream cell;
        cell << "`" << row.name << "` | " << expected << " |";
        EXPECT_NE(docs::ResultCodeMarkdown().find(cell.str()), std::string::npos);
    }
}

// The module's rows are named as the PKCS#11 names table names them, so a
// report names a code the same way whichever table it reads.
TEST(ResultCodeTable, ModuleRowsCarryThePkcs11Names) {
    for (const common::ResultRow &row : common::AllResults()) {
        if (row.library) continue;
        SCOPED_TRACE(row.name);
        const char *name = common::CkrName(static_cast<unsigned long>(row.code));
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, row.name);
        EXPECT_EQ(row.message, nullptr) << "the library has no message of its own for it";
    }
}

}  // namespace
