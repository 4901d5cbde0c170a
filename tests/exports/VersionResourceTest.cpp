// The version resources of the shipped Windows binaries, both
// architectures, read back from the built files: the project's version in
// the fixed part and the strings, the product and company, a description
// and each file's own name.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "tests/exports/BinaryExports.h"

namespace kavo::test {
namespace {

struct WindowsBuild {
    const char *architecture;
    const char *binDir;
    bool required;
};

const WindowsBuild kBuilds[] = {
    {"Win32", KAVO_WIN32_BIN_DIR, KAVO_DLL32_REQUIRED != 0},
    {"Win64", KAVO_WIN64_BIN_DIR, KAVO_DLL64_REQUIRED != 0},
};

const char *const kShippedFiles[] = {"kavokey_mp.dll", "kavocsp11_mp.dll", "kavobridge.dll",
                                     "kavokey.exe", "kavotoken.exe"};

class VersionResource : public testing::TestWithParam<std::tuple<WindowsBuild, const char *>> {};

TEST_P(VersionResource, CarriesTheProjectsVersionAndItsOwnName) {
    const auto &[c, file] = GetParam();
    std::string path = std::string(c.binDir) + "/" + file;
    if (!std::filesystem::exists(path)) {
        if (c.required) {
            FAIL() << path << " missing";
        }
        GTEST_SKIP() << "no " << c.architecture << " Windows build at " << c.binDir;
    }
    PeVersionInfo info = ReadPeVersionInfo(ReadWholeFile(path));
    const std::uint32_t ms = KAVO_VERSION_MAJOR << 16 | KAVO_VERSION_MINOR;
    const std::uint32_t ls = KAVO_VERSION_PATCH << 16;
    EXPECT_EQ(info.fileVersionMS, ms);
    EXPECT_EQ(info.fileVersionLS, ls);
    EXPECT_EQ(info.productVersionMS, ms);
    EXPECT_EQ(info.productVersionLS, ls);
    bool exe = std::string(file).find(".exe") != std::string::npos;
    EXPECT_EQ(info.fileType, exe ? 1U : 2U) << "VFT_APP for programs, VFT_DLL for libraries";
    EXPECT_EQ(info.strings["FileVersion"], KAVO_VERSION);
    EXPECT_EQ(info.strings["ProductVersion"], KAVO_VERSION);
    EXPECT_EQ(info.strings["ProductName"], "kavokey");
    EXPECT_EQ(info.strings["CompanyName"], "kavokey maintainers");
    EXPECT_EQ(info.strings["OriginalFilename"], file);
    EXPECT_NE(info.strings["FileDescription"], "");
}

INSTANTIATE_TEST_SUITE_P(
    Shipped, VersionResource,
    testing::Combine(testing::ValuesIn(kBuilds), testing::ValuesIn(kShippedFiles)),
    [](const testing::TestParamInfo<std::tuple<WindowsBuild, const char *>> &info) {
        std::string name =
            std::string(std::get<0>(info.param).architecture) + "_" + std::get<1>(info.param);
        for (char &ch : name) {
            if (ch == '.') ch = '_';
        }
        return name;
    });

// A version resource cut off, or a file without one, is reported.
TEST(VersionResourceReader, RejectsFilesWithoutAWholeResource) {
    std::string dll = std::string(KAVO_WIN32_BIN_DIR) + "/kavokey_mp.dll";
    if (!std::filesystem::exists(dll)) {
        dll = std::string(KAVO_WIN64_BIN_DIR) + "/kavokey_mp.dll";
    }
    if (!std::filesystem::exists(dll)) {
        GTEST_SKIP() << "no Windows build";
    }
    std::vector<std::uint8_t> bytes = ReadWholeFile(dll);
    std::vector<std::uint8_t> headersOnly(bytes.begin(), bytes.begin() + 4096);
    EXPECT_THROW(ReadPeVersionInfo(headersOnly), std::runtime_error) << "headers only";
    std::vector<std::uint8_t> empty;
    EXPECT_THROW(ReadPeVersionInfo(empty), std::runtime_error) << "empty";
}

}  // namespace
}  // namespace kavo::test
