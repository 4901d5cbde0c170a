// Byte encodings of what the store keeps in blobs: attribute sets and the
// token figures of a slot. Decoding checks every length and fails on
// damaged input instead of reading past it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "softtoken/admin/StoreAdmin.h"
#include "softtoken/store/AttrMap.h"
#include "softtoken/store/Sql.h"

namespace kst {

class ByteWriter {
public:
    void U8(unsigned v) { m_out.push_back(static_cast<unsigned char>(v)); }
    void U32(uint32_t v);
    void U64(uint64_t v);
    void Blob(const unsigned char *p, size_t n);
    void Blob(const Bytes &b) { Blob(b.data(), b.size()); }
    void Str(const std::string &s) {
        Blob(reinterpret_cast<const unsigned char *>(s.data()), s.size());
    }
    const Bytes &Out() const { return m_out; }

private:
    Bytes m_out;
};

class ByteReader {
public:
    ByteReader(const unsigned char *p, size_t n) : m_p(p), m_n(n) {}
    explicit ByteReader(const Bytes &b) : ByteReader(b.data(), b.size()) {}
    bool U8(unsigned &v);
    bool U32(uint32_t &v);
    bool U64(uint64_t &v);
    bool Blob(Bytes &b);
    bool Str(std::string &s);
    bool AtEnd() const { return m_pos == m_n; }

private:
    const unsigned char *m_p;
    size_t m_n;
    size_t m_pos = 0;
};

Bytes EncodeAttrs(const AttrMap &attrs);
bool DecodeAttrs(const unsigned char *p, size_t n, AttrMap &out);
inline bool DecodeAttrs(const Bytes &in, AttrMap &out) {
    return DecodeAttrs(in.data(), in.size(), out);
}

Bytes EncodeToken(const TokenSettings &t);
bool DecodeToken(const Bytes &in, TokenSettings &out);

}  // namespace kst
