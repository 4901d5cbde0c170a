#include "tests/exports/BinaryExports.h"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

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

namespace {

// The headers of a PE file: its machine, image format, data directories
// and sections.
struct PeHeaders {
    std::uint16_t machine = 0;
    std::uint16_t optionalMagic = 0;
    std::uint64_t directories = 0;  // file offset of the data directory table
    std::uint32_t directoryCount = 0;
};

PeHeaders ReadPeHeaders(const Bytes &bytes, PeImage &image) {
    if (bytes.U16(0) != 0x5A4D) {
        throw std::runtime_error("no MZ header");
    }
    std::uint32_t pe = bytes.U32(0x3C);
    if (bytes.U32(pe) != 0x00004550) {
        throw std::runtime_error("no PE signature");
    }
    PeHeaders h;
    std::uint64_t coff = pe + 4;
    h.machine = bytes.U16(coff);
    unsigned sectionCount = bytes.U16(coff + 2);
    unsigned optionalSize = bytes.U16(coff + 16);
    std::uint64_t optional = coff + 20;
    h.optionalMagic = bytes.U16(optional);
    if (h.optionalMagic != 0x10B && h.optionalMagic != 0x20B) {
        throw std::runtime_error("unknown optional header");
    }
    h.directories = optional + (h.optionalMagic == 0x20B ? 112 : 96);
    if (h.directories > optional + optionalSize) {
        throw std::runtime_error("optional header too short");
    }
    h.directoryCount = std::min<std::uint32_t>(
        bytes.U32(h.directories - 4),
        static_cast<std::uint32_t>((optional + optionalSize - h.directories) / 8));
    std::uint64_t table = optional + optionalSize;
    for (unsigned i = 0; i < sectionCount; ++i) {
        std::uint64_t s = table + i * 40ULL;
        image.AddSection(
            {bytes.U32(s + 12), bytes.U32(s + 8), bytes.U32(s + 20), bytes.U32(s + 16)});
    }
    return h;
}

}  // namespace

PeExports ReadPeExports(const std::vector<std::uint8_t> &file) {
    Bytes bytes(file);
    PeImage image(bytes);
    PeHeaders headers = ReadPeHeaders(bytes, image);
    PeExports result;
    result.machine = headers.machine;
    result.optionalMagic = headers.optionalMagic;
    if (headers.directoryCount < 1) {
        throw std::runtime_error("no export directory entry");
    }
    std::uint32_t exportRva = bytes.U32(headers.directories);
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

namespace {

std::uint64_t Align4(std::uint64_t offset) { return (offset + 3) & ~std::uint64_t{3}; }

// One node of a version resource (VS_VERSIONINFO, StringFileInfo,
// StringTable, String, ...): length, value length, type, UTF-16 key, value
// and children, each at a 32-bit boundary.
struct VersionNode {
    std::string key;
    std::uint64_t value = 0, valueLength = 0;  // offset; bytes, or UTF-16 units for text
    bool text = false;
    std::uint64_t children = 0, end = 0;
};

VersionNode ReadVersionNode(const Bytes &bytes, std::uint64_t offset, std::uint64_t limit) {
    VersionNode n;
    std::uint16_t length = bytes.U16(offset);
    if (length < 6 || offset + length > limit) {
        throw std::runtime_error("version node outside its parent");
    }
    n.end = offset + length;
    n.valueLength = bytes.U16(offset + 2);
    n.text = bytes.U16(offset + 4) == 1;
    std::uint64_t at = offset + 6;
    for (;; at += 2) {
        if (at + 2 > n.end) {
            throw std::runtime_error("unterminated version key");
        }
        std::uint16_t c = bytes.U16(at);
        if (c == 0) {
            break;
        }
        n.key.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    n.value = Align4(at + 2);
    std::uint64_t valueBytes = n.text ? 2 * n.valueLength : n.valueLength;
    if (n.value + valueBytes > n.end) {
        throw std::runtime_error("version value outside its node");
    }
    n.children = Align4(n.value + valueBytes);
    return n;
}

template <typename F>
void ForEachChild(const Bytes &bytes, const VersionNode &parent, F f) {
    for (std::uint64_t at = parent.children; at + 6 <= parent.end;) {
        VersionNode child = ReadVersionNode(bytes, at, parent.end);
        f(child);
        at = Align4(child.end);
    }
}

// The data of the first resource of a type: root, then the type's first
// name and its first language.
std::pair<std::uint64_t, std::uint32_t> FirstResource(const Bytes &bytes, const PeImage &image,
                                                      std::uint32_t rootRva, std::uint32_t type) {
    std::uint64_t root = image.Offset(rootRva);
    auto entryFor = [&](std::uint64_t dir, bool anyId, std::uint32_t id) -> std::uint32_t {
        unsigned count = bytes.U16(dir + 12) + bytes.U16(dir + 14);
        for (unsigned i = 0; i < count; ++i) {
            std::uint64_t e = dir + 16 + 8ULL * i;
            if (anyId || bytes.U32(e) == id) {
                return bytes.U32(e + 4);
            }
        }
        throw std::runtime_error("no resource of type " + std::to_string(type));
    };
    std::uint32_t names = entryFor(root, false, type);
    std::uint32_t languages = entryFor(root + (names & 0x7FFFFFFF), true, 0);
    std::uint32_t data = entryFor(root + (languages & 0x7FFFFFFF), true, 0);
    if ((names & languages & 0x80000000) == 0 || (data & 0x80000000) != 0) {
        throw std::runtime_error("malformed resource directory");
    }
    std::uint64_t entry = root + data;
    std::uint32_t size = bytes.U32(entry + 4);
    std::uint64_t offset = image.Offset(bytes.U32(entry));
    bytes.Need(offset, size);
    return {offset, size};
}

}  // namespace

PeVersionInfo ReadPeVersionInfo(const std::vector<std::uint8_t> &file) {
    Bytes bytes(file);
    PeImage image(bytes);
    PeHeaders headers = ReadPeHeaders(bytes, image);
    if (headers.directoryCount < 3 || bytes.U32(headers.directories + 16) == 0) {
        throw std::runtime_error("no resource directory");
    }
    constexpr std::uint32_t kRtVersion = 16;
    auto [offset, size] =
        FirstResource(bytes, image, bytes.U32(headers.directories + 16), kRtVersion);
    VersionNode root = ReadVersionNode(bytes, offset, offset + size);
    if (root.key != "VS_VERSION_INFO" || root.valueLength < 52 ||
        bytes.U32(root.value) != 0xFEEF04BD) {
        throw std::runtime_error("no VS_FIXEDFILEINFO");
    }
    PeVersionInfo info;
    info.fileVersionMS = bytes.U32(root.value + 8);
    info.fileVersionLS = bytes.U32(root.value + 12);
    info.productVersionMS = bytes.U32(root.value + 16);
    info.productVersionLS = bytes.U32(root.value + 20);
    info.fileType = bytes.U32(root.value + 36);
    ForEachChild(bytes, root, [&](const VersionNode &block) {
        if (block.key != "StringFileInfo") {
            return;
        }
        ForEachChild(bytes, block, [&](const VersionNode &table) {
            ForEachChild(bytes, table, [&](const VersionNode &entry) {
                std::string value;
                for (std::uint64_t i = 0; i < entry.valueLength; ++i) {
                    std::uint16_t c = bytes.U16(entry.value + 2 * i);
                    if (c == 0) {
                        break;
                    }
                    value.push_back(c < 0x80 ? static_cast<char>(c) : '?');
                }
                info.strings[entry.key] = value;
            });
        });
    });
    return info;
}

}  // namespace kavo::test
