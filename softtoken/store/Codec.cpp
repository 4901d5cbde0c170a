#include "softtoken/store/Codec.h"

#include <algorithm>

namespace kst {

namespace {
const uint32_t kTokenFormat = 1;
}

void ByteWriter::U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) U8((v >> (8 * i)) & 0xFF);
}

void ByteWriter::U64(uint64_t v) {
    for (int i = 0; i < 8; ++i) U8(static_cast<unsigned>((v >> (8 * i)) & 0xFF));
}

void ByteWriter::Blob(const unsigned char *p, size_t n) {
    U32(static_cast<uint32_t>(n));
    if (n) m_out.insert(m_out.end(), p, p + n);
}

bool ByteReader::U8(unsigned &v) {
    if (m_pos >= m_n) return false;
    v = m_p[m_pos++];
    return true;
}

bool ByteReader::U32(uint32_t &v) {
    if (m_n - m_pos < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(m_p[m_pos + i]) << (8 * i);
    m_pos += 4;
    return true;
}

bool ByteReader::U64(uint64_t &v) {
    if (m_n - m_pos < 8) return false;
    v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(m_p[m_pos + i]) << (8 * i);
    m_pos += 8;
    return true;
}

bool ByteReader::Blob(Bytes &b) {
    uint32_t n = 0;
    if (!U32(n) || m_n - m_pos < n) return false;
    b.assign(m_p + m_pos, m_p + m_pos + n);
    m_pos += n;
    return true;
}

bool ByteReader::Str(std::string &s) {
    Bytes b;
    if (!Blob(b)) return false;
    s.assign(b.begin(), b.end());
    return true;
}

Bytes EncodeAttrs(const AttrMap &attrs) {
    ByteWriter w;
    w.U32(static_cast<uint32_t>(attrs.size()));
    for (const auto &a : attrs) {
        w.U64(a.first);
        w.Blob(a.second);
    }
    return w.Out();
}

bool DecodeAttrs(const unsigned char *p, size_t len, AttrMap &out) {
    ByteReader r(p, len);
    uint32_t n = 0;
    if (!r.U32(n)) return false;
    out.clear();
    // Every entry takes at least 12 bytes: a damaged count reserves no more
    // than the input could hold.
    out.reserve(std::min<size_t>(n, len / 12));
    for (uint32_t i = 0; i < n; ++i) {
        uint64_t type = 0;
        Bytes v;
        if (!r.U64(type) || !r.Blob(v)) return false;
        out[static_cast<CK_ATTRIBUTE_TYPE>(type)] = std::move(v);
    }
    return r.AtEnd();
}

Bytes EncodeToken(const TokenSettings &t) {
    ByteWriter w;
    w.U32(kTokenFormat);
    w.Str(t.label);
    w.Str(t.manufacturer);
    w.Str(t.model);
    w.Str(t.serial);
    w.U8(t.hardware.major);
    w.U8(t.hardware.minor);
    w.U8(t.firmware.major);
    w.U8(t.firmware.minor);
    w.U64(t.totalPublicMemory);
    w.U64(t.totalPrivateMemory);
    w.U32(static_cast<uint32_t>(t.extraMechanisms.size()));
    for (CK_MECHANISM_TYPE m : t.extraMechanisms) w.U64(m);
    w.U8(t.listSsf ? 1 : 0);
    w.Blob(t.auxRecord.data(), t.auxRecord.size());
    w.U64(t.rsaCapacity);
    w.U64(t.pinRetries);
    return w.Out();
}

bool DecodeToken(const Bytes &in, TokenSettings &t) {
    ByteReader r(in);
    uint32_t format = 0, mechs = 0;
    unsigned hwMaj = 0, hwMin = 0, fwMaj = 0, fwMin = 0, ssf = 0;
    uint64_t pub = 0, priv = 0, cap = 0, retries = 0;
    Bytes aux;
    if (!r.U32(format) || format != kTokenFormat) return false;
    if (!r.Str(t.label) || !r.Str(t.manufacturer) || !r.Str(t.model) || !r.Str(t.serial))
        return false;
    if (!r.U8(hwMaj) || !r.U8(hwMin) || !r.U8(fwMaj) || !r.U8(fwMin)) return false;
    if (!r.U64(pub) || !r.U64(priv) || !r.U32(mechs) || mechs > 1024) return false;
    t.extraMechanisms.clear();
    for (uint32_t i = 0; i < mechs; ++i) {
        uint64_t m = 0;
        if (!r.U64(m)) return false;
        t.extraMechanisms.push_back(static_cast<CK_MECHANISM_TYPE>(m));
    }
    if (!r.U8(ssf) || !r.Blob(aux) || aux.size() != t.auxRecord.size()) return false;
    if (!r.U64(cap) || !r.U64(retries) || !r.AtEnd()) return false;
    t.hardware = CK_VERSION{static_cast<CK_BYTE>(hwMaj), static_cast<CK_BYTE>(hwMin)};
    t.firmware = CK_VERSION{static_cast<CK_BYTE>(fwMaj), static_cast<CK_BYTE>(fwMin)};
    t.totalPublicMemory = static_cast<CK_ULONG>(pub);
    t.totalPrivateMemory = static_cast<CK_ULONG>(priv);
    t.listSsf = ssf != 0;
    std::copy(aux.begin(), aux.end(), t.auxRecord.begin());
    t.rsaCapacity = static_cast<CK_ULONG>(cap);
    t.pinRetries = static_cast<CK_ULONG>(retries);
    return true;
}

}  // namespace kst
