#include "tests/exports/BinaryExports.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kavo::test {
namespace {

// Bounds-checked little-endian view of a file's bytes.
class Bytes {
public:
    explicit Bytes(const std::vector<std::uint8_t> &data) : m_data(data) {}

    void Need(std::uint64_t offset, std::uint64_t length) const {
        if (offset > m_data.size() || length > m_data.size() - offset) {
            throw std::runtime_error("truncated file: " + std::to_string(length) + " bytes at " +
                                     std::to_string(offset));
        }
    }

    template <typename T>
    T Get(std::uint64_t offset) const {
        Need(offset, sizeof(T));
        T value;
        std::memcpy(&value, m_data.data() + offset, sizeof(T));
        return value;
    }

    std::uint16_t U16(std::uint64_t offset) const {
        Need(offset, 2);
        return static_cast<std::uint16_t>(m_data[offset] | m_data[offset + 1] << 8);
    }

    std::uint32_t U32(std::uint64_t offset) const {
        Need(offset, 4);
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) {
            v = v << 8 | m_data[offset + static_cast<unsigned>(i)];
        }
        return v;
    }

    // A zero-terminated string that must end inside [offset, limit).
    std::string CString(std::uint64_t offset, std::uint64_t limit) const {
        Need(offset, 0);
        limit = std::min<std::uint64_t>(limit, m_data.size());
        for (std::uint64_t end = offset; end < limit; ++end) {
            if (m_data[end] == 0) {
                return std::string(reinterpret_cast<const char *>(m_data.data() + offset),
                                   end - offset);
            }
        }
        throw std::runtime_error("unterminated string at " + std::to_string(offset));
    }

    std::uint64_t Size() const { return m_data.size(); }

private:
    const std::vector<std::uint8_t> &m_data;
};

struct PeSection {
    std::uint32_t virtualAddress, virtualSize, rawOffset, rawSize;
};

// Maps relative virtual addresses of a PE image to file offsets.
class PeImage {
public:
    explicit PeImage(const Bytes &bytes) : m_bytes(bytes) {}

    void AddSection(const PeSection &s) { m_sections.push_back(s); }

    std::uint64_t Offset(std::uint32_t rva) const {
        for (const PeSection &s : m_sections) {
            std::uint32_t extent = std::max(s.virtualSize, s.rawSize);
            if (rva >= s.virtualAddress && rva - s.virtualAddress < extent) {
                std::uint32_t delta = rva - s.virtualAddress;
                if (delta >= s.rawSize) {
                    throw std::runtime_error("address outside the file's data");
                }
                return std::uint64_t{s.rawOffset} + delta;
            }
        }
        throw std::runtime_error("address in no section: " + std::to_string(rva));
    }

    // End of the raw data of the section holding rva: strings stop there.
    std::uint64_t SectionEnd(std::uint32_t rva) const {
        for (const PeSection &s : m_sections) {
            if (rva >= s.virtualAddress && rva - s.virtualAddress < s.rawSize) {
                return std::uint64_t{s.rawOffset} + s.rawSize;
            }
        }
        return m_bytes.Size();
    }

private:
    const Bytes &m_bytes;
    std::vector<PeSection> m_sections;
};

}  // namespace

std::vector<std::uint8_t> ReadWholeFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> ReadElfExports(const std::vector<std::uint8_t> &file) {
    Bytes bytes(file);
    auto header = bytes.Get<Elf64_Ehdr>(0);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr)) {
        throw std::runtime_error("not an ELF64 file");
    }
    auto section = [&](unsigned index) {
        if (index >= header.e_shnum) {
            throw std::runtime_error("bad section index");
        }
        return bytes.Get<Elf64_Shdr>(header.e_shoff + std::uint64_t{index} * sizeof(Elf64_Shdr));
    };
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr symtab = section(i);
        if (symtab.sh_type != SHT_DYNSYM) {
            continue;
        }
        if (symtab.sh_entsize != sizeof(Elf64_Sym)) {
            throw std::runtime_error("bad .dynsym entry size");
        }
        bytes.Need(symtab.sh_offset, symtab.sh_size);
        Elf64_Shdr strtab = section(symtab.sh_link);
        bytes.Need(strtab.sh_offset, strtab.sh_size);
        std::vector<std::string> names;
        for (std::uint64_t off = 0; off + sizeof(Elf64_Sym) <= symtab.sh_size;
             off += sizeof(Elf64_Sym)) {
            auto sym = bytes.Get<Elf64_Sym>(symtab.sh_offset + off);
            unsigned bind = ELF64_ST_BIND(sym.st_info);
            bool visible = bind == STB_GLOBAL || bind == STB_WEAK || bind == STB_GNU_UNIQUE;
            if (sym.st_shndx == SHN_UNDEF || !visible) {
                continue;
            }
            if (sym.st_name >= strtab.sh_size) {
                throw std::runtime_error("symbol name outside the string table");
            }
            names.push_back(
                bytes.CString(strtab.sh_offset + sym.st_name, strtab.sh_offset + strtab.sh_size));
        }
        return names;
    }
    throw std::runtime_error("no dynamic symbol table");
}

PeExports ReadPeExports(const std::vector<std::uint8_t> &file) {
    Bytes bytes(file);
    if (bytes.U16(0) != 0x5A4D) {
        throw std::runtime_error("no MZ header");
    }
    std::uint32_t pe = bytes.U32(0x3C);
    if (bytes.U32(pe) != 0x00004550) {
        throw std::runtime_error("no PE signature");
    }
    PeExports result;
    std::uint64_t coff = pe + 4;
    result.machine = bytes.U16(coff);
    unsigned sectionCount = bytes.U16(coff + 2);
    unsigned optionalSize = bytes.U16(coff + 16);
    std::uint64_t optional = coff + 20;
    std::uint16_t magic = bytes.U16(optional);
    result.optionalMagic = magic;
    std::uint64_t directories = optional + (magic == 0x20B ? 112 : 96);
    if (magic != 0x10B && magic != 0x20B) {
        throw std::runtime_error("unknown optional header");
    }
    if (bytes.U32(directories - 4) < 1 || directories + 8 > optional + optionalSize) {
        throw std::runtime_error("no export directory entry");
    }
    std::uint32_t exportRva = bytes.U32(directories);

    PeImage image(bytes);
    std::uint64_t table = optional + optionalSize;
    for (unsigned i = 0; i < sectionCount; ++i) {
        std::uint64_t s = table + i * 40ULL;
        image.AddSection(
            {bytes.U32(s + 12), bytes.U32(s + 8), bytes.U32(s + 20), bytes.U32(s + 16)});
    }
    if (exportRva == 0) {
        return result;
    }
    std::uint64_t dir = image.Offset(exportRva);
    std::uint32_t nameRva = bytes.U32(dir + 12);
    std::uint32_t base = bytes.U32(dir + 16);
    std::uint32_t functionCount = bytes.U32(dir + 20);
    std::uint32_t nameCount = bytes.U32(dir + 24);
    result.moduleName = bytes.CString(image.Offset(nameRva), image.SectionEnd(nameRva));

    std::vector<std::string> names(functionCount);
    if (nameCount > 0) {
        std::uint64_t namePointers = image.Offset(bytes.U32(dir + 32));
        std::uint64_t nameOrdinals = image.Offset(bytes.U32(dir + 36));
        for (std::uint32_t i = 0; i < nameCount; ++i) {
            std::uint32_t rva = bytes.U32(namePointers + 4ULL * i);
            std::uint16_t index = bytes.U16(nameOrdinals + 2ULL * i);
            if (index >= functionCount) {
                throw std::runtime_error("name refers past the address table");
            }
            names[index] = bytes.CString(image.Offset(rva), image.SectionEnd(rva));
        }
    }
    if (functionCount > 0) {
        std::uint64_t addresses = image.Offset(bytes.U32(dir + 28));
        for (std::uint32_t i = 0; i < functionCount; ++i) {
            if (bytes.U32(addresses + 4ULL * i) != 0) {
                result.exports.push_back({names[i], base + i});
            }
        }
    }
    return result;
}

}  // namespace kavo::test
