// Readers for the export tables of the built binaries (the dynamic symbol
// table of an ELF shared object, the export directory of a PE DLL) and for
// the version resource of a PE file. All check every offset against the
// file and throw std::runtime_error on a malformed file, so a damaged
// binary never reads as "exports nothing".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kavo::test {

// Defined global and weak symbols of an ELF64 file's .dynsym.
std::vector<std::string> ReadElfExports(const std::vector<std::uint8_t> &file);

struct PeExport {
    std::string name;  // empty for an export by ordinal only
    unsigned ordinal;
};

struct PeExports {
    std::uint16_t machine = 0;
    std::uint16_t optionalMagic = 0;  // 0x10B: PE32, 0x20B: PE32+
    std::string moduleName;
    std::vector<PeExport> exports;  // every non-empty slot of the address table
};

PeExports ReadPeExports(const std::vector<std::uint8_t> &file);

// The version resource (RT_VERSION) of a PE file: its fixed part and the
// values of its StringFileInfo (ASCII; other characters read as '?').
struct PeVersionInfo {
    std::uint32_t fileVersionMS = 0, fileVersionLS = 0;
    std::uint32_t productVersionMS = 0, productVersionLS = 0;
    std::uint32_t fileType = 0;  // VFT_APP 1, VFT_DLL 2
    std::map<std::string, std::string> strings;
};

// Throws std::runtime_error when the file has no version resource.
PeVersionInfo ReadPeVersionInfo(const std::vector<std::uint8_t> &file);

std::vector<std::uint8_t> ReadWholeFile(const std::string &path);

}  // namespace kavo::test
