// The soft token's PKCS#11 surface as call programs: each input is a
// sequence of calls into the module's function list, with mechanisms from
// its table, templates of every attribute kind, lengths and null pointers
// as the caller may give them, and handles from earlier calls. After each
// call the rules of hidden values are checked, and after each program the
// store must still open and pass SQLite's integrity check. A broken rule
// aborts, which libFuzzer reports as a crash.
#include <dlfcn.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <p11-kit/pkcs11.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kavocsp11/module_ext.h"
#include "tests/fuzz/FuzzStore.h"

namespace {

using Bytes = std::vector<unsigned char>;

CK_FUNCTION_LIST *g_f = nullptr;
std::string g_dir;
std::set<CK_OBJECT_HANDLE> g_baseline;  // the objects every program starts with
// A read-write session kept open across programs with the user logged in,
// so that most programs need no PIN derivation (the slowest step there is);
// a program that logs out or closes it gets it back at its end.
CK_SESSION_HANDLE g_keeper = 0;
// Class and key type of each baseline object, so that a keyed call can be
// given a key that fits its mechanism.
std::map<CK_OBJECT_HANDLE, std::pair<CK_ULONG, CK_ULONG>> g_kinds;

const char kUser[] = "123456";
const char kSo[] = "12345678";

void Check(bool ok, const char *rule) {
    if (ok) return;
    std::fprintf(stderr, "rule broken: %s\n", rule);
    std::abort();
}

CK_UTF8CHAR_PTR Utf8(const char *s) {
    return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(s));
}

// ---- What a program may name ----

const CK_ATTRIBUTE_TYPE kAttrTypes[] = {CKA_CLASS,
                                        CKA_TOKEN,
                                        CKA_PRIVATE,
                                        CKA_LABEL,
                                        CKA_VALUE,
                                        CKA_KEY_TYPE,
                                        CKA_ID,
                                        CKA_SENSITIVE,
                                        CKA_ENCRYPT,
                                        CKA_DECRYPT,
                                        CKA_WRAP,
                                        CKA_UNWRAP,
                                        CKA_SIGN,
                                        CKA_VERIFY,
                                        CKA_DERIVE,
                                        CKA_MODULUS,
                                        CKA_MODULUS_BITS,
                                        CKA_PUBLIC_EXPONENT,
                                        CKA_PRIVATE_EXPONENT,
                                        CKA_PRIME_1,
                                        CKA_PRIME_2,
                                        CKA_EXPONENT_1,
                                        CKA_EXPONENT_2,
                                        CKA_COEFFICIENT,
                                        CKA_VALUE_LEN,
                                        CKA_EXTRACTABLE,
                                        CKA_LOCAL,
                                        CKA_NEVER_EXTRACTABLE,
                                        CKA_ALWAYS_SENSITIVE,
                                        CKA_KEY_GEN_MECHANISM,
                                        CKA_MODIFIABLE,
                                        CKA_COPYABLE,
                                        CKA_DESTROYABLE,
                                        CKA_EC_PARAMS,
                                        CKA_EC_POINT,
                                        CKA_TRUSTED,
                                        CKA_WRAP_WITH_TRUSTED,
                                        CKA_WRAP_TEMPLATE,
                                        CKA_UNWRAP_TEMPLATE,
                                        CKA_ALWAYS_AUTHENTICATE,
                                        CKA_CERTIFICATE_TYPE,
                                        CKA_SUBJECT,
                                        CKA_ISSUER,
                                        CKA_SERIAL_NUMBER,
                                        CKA_APPLICATION,
                                        CKA_OBJECT_ID,
                                        CKA_START_DATE,
                                        CKA_VENDOR_CONTAINER,
                                        CKA_VENDOR_DEFINED + 5};

const CK_ULONG kNumbers[] = {CKO_DATA,
                             CKO_CERTIFICATE,
                             CKO_PUBLIC_KEY,
                             CKO_PRIVATE_KEY,
                             CKO_SECRET_KEY,
                             CKK_RSA,
                             CKK_EC,
                             CKK_DES,
                             CKK_DES2,
                             CKK_DES3,
                             CKK_AES,
                             CKK_GENERIC_SECRET,
                             0,
                             1,
                             8,
                             16,
                             24,
                             32,
                             64,
                             512,
                             1024,
                             2048,
                             CKC_X_509,
                             CK_UNAVAILABLE_INFORMATION};

const CK_MECHANISM_TYPE kMechs[] = {CKM_RSA_PKCS_KEY_PAIR_GEN,
                                    CKM_RSA_PKCS,
                                    CKM_SHA1_RSA_PKCS,
                                    CKM_SHA256_RSA_PKCS,
                                    CKM_SHA512_RSA_PKCS,
                                    CKM_RSA_PKCS_PSS,
                                    CKM_SHA256_RSA_PKCS_PSS,
                                    CKM_RSA_PKCS_OAEP,
                                    CKM_EC_KEY_PAIR_GEN,
                                    CKM_ECDSA,
                                    CKM_ECDSA_SHA256,
                                    CKM_ECDSA_SHA384,
                                    CKM_DES_KEY_GEN,
                                    CKM_DES_ECB,
                                    CKM_DES_CBC,
                                    CKM_DES_CBC_PAD,
                                    CKM_DES2_KEY_GEN,
                                    CKM_DES3_KEY_GEN,
                                    CKM_DES3_ECB,
                                    CKM_DES3_CBC,
                                    CKM_DES3_CBC_PAD,
                                    CKM_AES_KEY_GEN,
                                    CKM_AES_ECB,
                                    CKM_AES_CBC,
                                    CKM_AES_CBC_PAD,
                                    CKM_AES_CTR,
                                    CKM_AES_KEY_WRAP,
                                    CKM_AES_KEY_WRAP_PAD,
                                    CKM_MD5,
                                    CKM_SHA_1,
                                    CKM_SHA224,
                                    CKM_SHA256,
                                    CKM_SHA384,
                                    CKM_SHA512,
                                    CKM_GENERIC_SECRET_KEY_GEN,
                                    CKM_SHA_1_HMAC,
                                    CKM_SHA256_HMAC,
                                    CKM_SHA512_HMAC,
                                    CKM_KAVO_SSF_TYPE,
                                    CKM_KAVO_SSF_ECB,
                                    CKM_SHA224_RSA_PKCS,
                                    CKM_SHA384_RSA_PKCS_PSS,
                                    CKM_ECDSA_SHA1,
                                    CKM_SHA224_HMAC};

const CK_ULONG kHashes[] = {CKM_SHA_1, CKM_SHA224, CKM_SHA256, CKM_SHA384, CKM_SHA512, CKM_MD5};
const CK_ULONG kMgfs[] = {CKG_MGF1_SHA1,   CKG_MGF1_SHA224, CKG_MGF1_SHA256,
                          CKG_MGF1_SHA384, CKG_MGF1_SHA512, 0};

// DER of the named curves the token has, and one it lacks.
const Bytes kCurves[] = {{0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07},
                         {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22},
                         {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x23}};

bool IsHiddenType(CK_ATTRIBUTE_TYPE t) {
    return t == CKA_VALUE || t == CKA_PRIVATE_EXPONENT || t == CKA_PRIME_1 || t == CKA_PRIME_2 ||
           t == CKA_EXPONENT_1 || t == CKA_EXPONENT_2 || t == CKA_COEFFICIENT;
}

// The key type a mechanism takes (CKK_VENDOR_DEFINED: none known).
CK_KEY_TYPE KeyTypeFor(CK_MECHANISM_TYPE m) {
    switch (m) {
        case CKM_RSA_PKCS:
        case CKM_SHA1_RSA_PKCS:
        case CKM_SHA224_RSA_PKCS:
        case CKM_SHA256_RSA_PKCS:
        case CKM_SHA512_RSA_PKCS:
        case CKM_RSA_PKCS_PSS:
        case CKM_SHA256_RSA_PKCS_PSS:
        case CKM_SHA384_RSA_PKCS_PSS:
        case CKM_RSA_PKCS_OAEP:
            return CKK_RSA;
        case CKM_ECDSA:
        case CKM_ECDSA_SHA1:
        case CKM_ECDSA_SHA256:
        case CKM_ECDSA_SHA384:
            return CKK_EC;
        case CKM_DES_ECB:
        case CKM_DES_CBC:
        case CKM_DES_CBC_PAD:
            return CKK_DES;
        case CKM_DES3_ECB:
        case CKM_DES3_CBC:
        case CKM_DES3_CBC_PAD:
            return CKK_DES3;
        case CKM_AES_ECB:
        case CKM_AES_CBC:
        case CKM_AES_CBC_PAD:
        case CKM_AES_CTR:
        case CKM_AES_KEY_WRAP:
        case CKM_AES_KEY_WRAP_PAD:
            return CKK_AES;
        case CKM_SHA_1_HMAC:
        case CKM_SHA224_HMAC:
        case CKM_SHA256_HMAC:
        case CKM_SHA512_HMAC:
            return CKK_GENERIC_SECRET;
        case CKM_KAVO_SSF_ECB:
            return CKK_KAVO_SSF;
        default:
            return CKK_VENDOR_DEFINED;
    }
}

size_t IvLength(CK_MECHANISM_TYPE m) {
    switch (m) {
        case CKM_DES_CBC:
        case CKM_DES_CBC_PAD:
        case CKM_DES3_CBC:
        case CKM_DES3_CBC_PAD:
            return 8;
        case CKM_AES_CBC:
        case CKM_AES_CBC_PAD:
            return 16;
        default:
            return 0;
    }
}

// ---- A program's state: its sessions, handles and the memory it lends ----

class Program {
public:
    explicit Program(FuzzedDataProvider &in) : m_in(in) {
        if (g_keeper) m_sessions.push_back(g_keeper);
    }

    void Run() {
        int steps = 0;
        while (m_in.remaining_bytes() > 0 && steps++ < 64) Step();
        End();
    }

private:
    // A pick among the handles seen, or now and then any number.
    CK_SESSION_HANDLE Session() {
        if (m_sessions.empty() || m_in.ConsumeIntegralInRange(0, 15) == 0)
            return m_in.ConsumeIntegral<uint8_t>();
        return m_sessions[m_in.ConsumeIntegralInRange<size_t>(0, m_sessions.size() - 1)];
    }
    CK_OBJECT_HANDLE Object() {
        if (m_objects.empty() || m_in.ConsumeIntegralInRange(0, 15) == 0)
            return m_in.ConsumeIntegral<uint16_t>();
        return m_objects[m_in.ConsumeIntegralInRange<size_t>(0, m_objects.size() - 1)];
    }
    void Note(CK_OBJECT_HANDLE h) { m_objects.push_back(h); }
    // Mostly a baseline key that fits the mechanism (the private half for
    // signing, decrypting and unwrapping), else any handle.
    CK_OBJECT_HANDLE KeyFor(const CK_MECHANISM &m, bool privateHalf) {
        CK_KEY_TYPE type = KeyTypeFor(m.mechanism);
        if (type == CKK_VENDOR_DEFINED || m_in.ConsumeIntegralInRange(0, 3) == 0) return Object();
        bool pair = type == CKK_RSA || type == CKK_EC;
        CK_ULONG cls = !pair ? CKO_SECRET_KEY : privateHalf ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY;
        std::vector<CK_OBJECT_HANDLE> fits;
        for (const auto &k : g_kinds)
            if (k.second.first == cls && k.second.second == type) fits.push_back(k.first);
        if (fits.empty()) return Object();
        return fits[m_in.ConsumeIntegralInRange<size_t>(0, fits.size() - 1)];
    }

    // A baseline key of the class and type; 0 when there is none.
    CK_OBJECT_HANDLE Fit(CK_ULONG cls, CK_KEY_TYPE type) {
        std::vector<CK_OBJECT_HANDLE> fits;
        for (const auto &k : g_kinds)
            if (k.second.first == cls && k.second.second == type) fits.push_back(k.first);
        return fits.empty() ? 0 : fits[m_in.ConsumeIntegralInRange<size_t>(0, fits.size() - 1)];
    }
    void RoundTrip();

    Bytes &Keep(Bytes b) {
        m_kept.push_back(std::move(b));
        return m_kept.back();
    }
    Bytes &RandomBytes(size_t max) {
        return Keep(m_in.ConsumeBytes<unsigned char>(m_in.ConsumeIntegralInRange<size_t>(0, max)));
    }

    // A template: each attribute a boolean, a number, bytes, a curve, or a
    // length probe with no buffer.
    std::vector<CK_ATTRIBUTE> &Template() {
        m_templates.emplace_back();
        std::vector<CK_ATTRIBUTE> &t = m_templates.back();
        size_t n = m_in.ConsumeIntegralInRange<size_t>(0, 8);
        for (size_t i = 0; i < n; ++i) {
            CK_ATTRIBUTE a;
            a.type = m_in.PickValueInArray(kAttrTypes);
            switch (m_in.ConsumeIntegralInRange(0, 5)) {
                case 0:
                case 1: {
                    Bytes &v = Keep(Bytes(1, m_in.ConsumeBool() ? CK_TRUE : CK_FALSE));
                    a.pValue = v.data();
                    a.ulValueLen = 1;
                    break;
                }
                case 2: {
                    CK_ULONG num = m_in.PickValueInArray(kNumbers);
                    Bytes &v = Keep(Bytes(sizeof num));
                    std::memcpy(v.data(), &num, sizeof num);
                    a.pValue = v.data();
                    a.ulValueLen = sizeof num;
                    break;
                }
                case 3: {
                    Bytes &v = Keep(m_in.PickValueInArray(kCurves));
                    a.pValue = v.data();
                    a.ulValueLen = v.size();
                    break;
                }
                case 4: {
                    a.pValue = nullptr;
                    a.ulValueLen = m_in.ConsumeBool() ? 0 : m_in.ConsumeIntegral<uint8_t>();
                    break;
                }
                default: {
                    Bytes &v = RandomBytes(80);
                    a.pValue = v.empty() ? nullptr : v.data();
                    a.ulValueLen = v.size();
                    break;
                }
            }
            t.push_back(a);
        }
        return t;
    }
    CK_ATTRIBUTE_PTR Ptr(std::vector<CK_ATTRIBUTE> &t) { return t.empty() ? nullptr : t.data(); }

    // A mechanism with a parameter block of the kind it takes, or another.
    CK_MECHANISM Mechanism() {
        CK_MECHANISM m = {m_in.PickValueInArray(kMechs), nullptr, 0};
        if (m_in.ConsumeIntegralInRange(0, 31) == 0) m.mechanism = m_in.ConsumeIntegral<uint32_t>();
        int kind = m_in.ConsumeIntegralInRange(0, 6);
        // Mostly the parameter block the mechanism takes.
        if (kind >= 5) {
            if (IvLength(m.mechanism)) {
                Bytes &iv = Keep(m_in.ConsumeBytes<unsigned char>(IvLength(m.mechanism)));
                iv.resize(IvLength(m.mechanism));
                m.pParameter = iv.data();
                m.ulParameterLen = iv.size();
                return m;
            }
            kind = m.mechanism == CKM_RSA_PKCS_OAEP                                    ? 2
                   : m.mechanism == CKM_AES_CTR                                        ? 4
                   : KeyTypeFor(m.mechanism) == CKK_RSA && m.mechanism != CKM_RSA_PKCS ? 3
                                                                                       : 0;
        }
        switch (kind) {
            case 0:
                break;
            case 1: {
                Bytes &iv = RandomBytes(20);
                m.pParameter = iv.empty() ? nullptr : iv.data();
                m.ulParameterLen = iv.size();
                break;
            }
            case 2: {
                Bytes &b = Keep(Bytes(sizeof(CK_RSA_PKCS_OAEP_PARAMS)));
                CK_RSA_PKCS_OAEP_PARAMS p = {m_in.PickValueInArray(kHashes),
                                             m_in.PickValueInArray(kMgfs), CKZ_DATA_SPECIFIED,
                                             nullptr, 0};
                if (m_in.ConsumeBool()) {
                    Bytes &label = RandomBytes(16);
                    p.pSourceData = label.empty() ? nullptr : label.data();
                    p.ulSourceDataLen = label.size();
                }
                std::memcpy(b.data(), &p, sizeof p);
                m.pParameter = b.data();
                m.ulParameterLen = b.size();
                break;
            }
            case 3: {
                Bytes &b = Keep(Bytes(sizeof(CK_RSA_PKCS_PSS_PARAMS)));
                CK_RSA_PKCS_PSS_PARAMS p = {m_in.PickValueInArray(kHashes),
                                            m_in.PickValueInArray(kMgfs),
                                            m_in.ConsumeIntegralInRange<CK_ULONG>(0, 70)};
                std::memcpy(b.data(), &p, sizeof p);
                m.pParameter = b.data();
                m.ulParameterLen = b.size();
                break;
            }
            default: {
                Bytes &b = Keep(Bytes(sizeof(CK_AES_CTR_PARAMS)));
                CK_AES_CTR_PARAMS p;
                p.ulCounterBits = m_in.ConsumeIntegralInRange<CK_ULONG>(0, 130);
                Bytes cb = m_in.ConsumeBytes<unsigned char>(16);
                cb.resize(16);
                std::memcpy(p.cb, cb.data(), 16);
                std::memcpy(b.data(), &p, sizeof p);
                m.pParameter = b.data();
                m.ulParameterLen = b.size();
                break;
            }
        }
        return m;
    }

    // An output buffer exactly as long as the length told, so a write past
    // it is caught; or none, for a length query.
    struct Out {
        Bytes buf;
        CK_ULONG len = 0;
        unsigned char *Ptr() { return m_null ? nullptr : buf.data(); }
        bool m_null = false;
    };
    Out Output() {
        Out o;
        o.len = m_in.ConsumeIntegralInRange<CK_ULONG>(0, 600);
        o.m_null = m_in.ConsumeIntegralInRange(0, 3) == 0;
        o.buf.resize(o.len ? o.len : 1);
        return o;
    }

    const char *Pin() {
        switch (m_in.ConsumeIntegralInRange(0, 5)) {
            case 0:

                return "000000";
            case 1:
                return kSo;
            default:
                return kUser;
        }
    }

    // What the object's class and flags say about its hidden attributes.
    bool KeepsSecrets(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE h) {
        CK_OBJECT_CLASS cls = 0;
        CK_BBOOL sensitive = CK_FALSE, extractable = CK_TRUE;
        CK_ATTRIBUTE q[] = {{CKA_CLASS, &cls, sizeof cls},
                            {CKA_SENSITIVE, &sensitive, 1},
                            {CKA_EXTRACTABLE, &extractable, 1}};
        if (g_f->C_GetAttributeValue(s, h, q, std::size(q)) != CKR_OK) return false;
        return (cls == CKO_PRIVATE_KEY || cls == CKO_SECRET_KEY) &&
               (sensitive == CK_TRUE || extractable == CK_FALSE);
    }
    static bool NamesHidden(const std::vector<CK_ATTRIBUTE> &t) {
        for (const CK_ATTRIBUTE &a : t)
            if (IsHiddenType(a.type)) return true;
        return false;
    }

    void Step();
    void End();

    FuzzedDataProvider &m_in;
    std::vector<CK_SESSION_HANDLE> m_sessions;
    std::vector<CK_OBJECT_HANDLE> m_objects{g_baseline.begin(), g_baseline.end()};
    std::deque<Bytes> m_kept;  // a deque: what it lends stays where it is
    std::deque<std::vector<CK_ATTRIBUTE>> m_templates;
    Bytes m_wrapped;  // the last key wrapped, for an unwrap to take
    bool m_restarted = false;
};

void Program::Step() {
    CK_RV rv = CKR_OK;
    switch (m_in.ConsumeIntegralInRange(0, 50)) {
        case 45:
        case 46:
        case 47:
        case 48:
        case 49:
        case 50:
            RoundTrip();
            break;
        case 0: {
            CK_INFO info;
            g_f->C_GetInfo(m_in.ConsumeBool() ? &info : nullptr);
            break;
        }
        case 1: {
            CK_SLOT_ID slots[4];
            CK_ULONG n = m_in.ConsumeIntegralInRange<CK_ULONG>(0, 4);
            g_f->C_GetSlotList(m_in.ConsumeBool(), m_in.ConsumeBool() ? slots : nullptr, &n);
            break;
        }
        case 2: {
            CK_SLOT_INFO si;
            CK_TOKEN_INFO ti;
            CK_SLOT_ID slot = m_in.ConsumeIntegralInRange<CK_SLOT_ID>(0, 2);
            g_f->C_GetSlotInfo(slot, &si);
            g_f->C_GetTokenInfo(slot, m_in.ConsumeBool() ? &ti : nullptr);
            break;
        }
        case 3: {
            CK_MECHANISM_TYPE list[80];
            CK_ULONG n = m_in.ConsumeIntegralInRange<CK_ULONG>(0, 80);
            g_f->C_GetMechanismList(1, m_in.ConsumeBool() ? list : nullptr, &n);
            CK_MECHANISM_INFO mi;
            g_f->C_GetMechanismInfo(1, Mechanism().mechanism, &mi);
            break;
        }
        case 4:
        case 5: {
            CK_SESSION_HANDLE h = 0;
            CK_FLAGS flags = m_in.ConsumeIntegralInRange(0, 7) ? CKF_SERIAL_SESSION : 0;
            if (m_in.ConsumeBool()) flags |= CKF_RW_SESSION;
            if (g_f->C_OpenSession(m_in.ConsumeIntegralInRange<CK_SLOT_ID>(0, 1) ? 1 : 7, flags,
                                   nullptr, nullptr, &h) == CKR_OK)
                m_sessions.push_back(h);
            break;
        }
        case 6:
            g_f->C_CloseSession(Session());
            break;
        case 7: {
            CK_SESSION_INFO si;
            g_f->C_GetSessionInfo(Session(), m_in.ConsumeBool() ? &si : nullptr);
            break;
        }
        case 8:
        case 9: {
            CK_USER_TYPE who = m_in.ConsumeIntegralInRange(0, 4) ? CKU_USER : CKU_SO;
            if (m_in.ConsumeIntegralInRange(0, 15) == 0) who = CKU_CONTEXT_SPECIFIC;
            const char *pin = Pin();
            g_f->C_Login(Session(), who, Utf8(pin), std::strlen(pin));
            break;
        }
        case 10:
            g_f->C_Logout(Session());
            break;
        case 11:
        case 12: {
            CK_SESSION_HANDLE s = Session();
            std::vector<CK_ATTRIBUTE> &t = Template();
            CK_OBJECT_HANDLE h = 0;
            rv = g_f->C_CreateObject(s, Ptr(t), t.size(),
                                     m_in.ConsumeIntegralInRange(0, 15) ? &h : nullptr);
            if (rv == CKR_OK) Note(h);
            break;
        }
        case 13: {
            CK_SESSION_HANDLE s = Session();
            CK_OBJECT_HANDLE o = Object(), h = 0;
            std::vector<CK_ATTRIBUTE> &t = Template();
            bool hidden = NamesHidden(t) && KeepsSecrets(s, o);
            rv = g_f->C_CopyObject(s, o, Ptr(t), t.size(), &h);
            Check(!(hidden && rv == CKR_OK),
                  "a copy template naming a hidden attribute is refused");
            if (rv == CKR_OK) Note(h);
            break;
        }
        case 14:
            g_f->C_DestroyObject(Session(), Object());
            break;
        case 15: {
            CK_ULONG size = 0;
            g_f->C_GetObjectSize(Session(), Object(), m_in.ConsumeBool() ? &size : nullptr);
            break;
        }
        case 16:
        case 17: {
            CK_SESSION_HANDLE s = Session();
            CK_OBJECT_HANDLE o = Object();
            std::vector<CK_ATTRIBUTE> &t = Template();
            bool secrets = KeepsSecrets(s, o);
            rv = g_f->C_GetAttributeValue(s, o, Ptr(t), t.size());
            if (secrets)
                for (const CK_ATTRIBUTE &a : t)
                    if (IsHiddenType(a.type) && rv != CKR_OBJECT_HANDLE_INVALID &&
                        rv != CKR_ARGUMENTS_BAD && rv != CKR_SESSION_HANDLE_INVALID)
                        Check(a.ulValueLen == CK_UNAVAILABLE_INFORMATION,
                              "a hidden attribute is never read");
            break;
        }
        case 18: {
            CK_SESSION_HANDLE s = Session();
            CK_OBJECT_HANDLE o = Object();
            std::vector<CK_ATTRIBUTE> &t = Template();
            bool hidden = NamesHidden(t) && KeepsSecrets(s, o);
            rv = g_f->C_SetAttributeValue(s, o, Ptr(t), t.size());
            Check(!(hidden && rv == CKR_OK), "a template naming a hidden attribute is refused");
            break;
        }
        case 19:
        case 20: {
            CK_SESSION_HANDLE s = Session();
            std::vector<CK_ATTRIBUTE> &t = Template();
            if (g_f->C_FindObjectsInit(s, Ptr(t), t.size()) != CKR_OK) break;
            CK_OBJECT_HANDLE found[16];
            CK_ULONG n = 0;
            CK_ULONG max = m_in.ConsumeIntegralInRange<CK_ULONG>(0, 16);
            while (g_f->C_FindObjects(s, found, max, &n) == CKR_OK && n > 0) {
                for (CK_ULONG i = 0; i < n; ++i) {
                    Check(!(NamesHidden(t) && KeepsSecrets(s, found[i])),
                          "a search never matches on a hidden attribute");
                    if (m_objects.size() < 256) Note(found[i]);
                }
                if (m_in.ConsumeBool()) break;
            }
            if (m_in.ConsumeIntegralInRange(0, 7)) g_f->C_FindObjectsFinal(s);
            break;
        }
        case 21:
        case 22:
        case 23:
        case 24: {
            // Init of one of the four keyed operations, then some of its steps.
            CK_SESSION_HANDLE s = Session();
            CK_MECHANISM m = Mechanism();
            int kind = m_in.ConsumeIntegralInRange(0, 3);
            CK_OBJECT_HANDLE key = KeyFor(m, kind == 1 || kind == 2);
            rv = kind == 0   ? g_f->C_EncryptInit(s, &m, key)
                 : kind == 1 ? g_f->C_DecryptInit(s, &m, key)
                 : kind == 2 ? g_f->C_SignInit(s, &m, key)
                             : g_f->C_VerifyInit(s, &m, key);
            int parts = m_in.ConsumeIntegralInRange(0, 3);
            for (int i = 0; i < parts; ++i) {
                Bytes &in = RandomBytes(300);
                unsigned char *ip = in.empty() ? nullptr : in.data();
                Out o = Output();
                if (kind == 0)
                    g_f->C_EncryptUpdate(s, ip, in.size(), o.Ptr(), &o.len);
                else if (kind == 1)
                    g_f->C_DecryptUpdate(s, ip, in.size(), o.Ptr(), &o.len);
                else if (kind == 2)
                    g_f->C_SignUpdate(s, ip, in.size());
                else
                    g_f->C_VerifyUpdate(s, ip, in.size());
            }
            Bytes &in = RandomBytes(520);
            unsigned char *ip = in.empty() ? nullptr : in.data();
            Out o = Output();
            bool once = m_in.ConsumeBool();
            if (kind == 0)
                once ? g_f->C_Encrypt(s, ip, in.size(), o.Ptr(), &o.len)
                     : g_f->C_EncryptFinal(s, o.Ptr(), &o.len);
            else if (kind == 1)
                once ? g_f->C_Decrypt(s, ip, in.size(), o.Ptr(), &o.len)
                     : g_f->C_DecryptFinal(s, o.Ptr(), &o.len);
            else if (kind == 2)
                once ? g_f->C_Sign(s, ip, in.size(), o.Ptr(), &o.len)
                     : g_f->C_SignFinal(s, o.Ptr(), &o.len);
            else
                once ? g_f->C_Verify(s, ip, in.size(), o.buf.data(), o.len)
                     : g_f->C_VerifyFinal(s, o.buf.data(), o.len);
            break;
        }
        case 25: {
            CK_SESSION_HANDLE s = Session();
            CK_MECHANISM m = Mechanism();
            g_f->C_DigestInit(s, &m);
            if (m_in.ConsumeBool()) {
                Bytes &in = RandomBytes(200);
                g_f->C_DigestUpdate(s, in.empty() ? nullptr : in.data(), in.size());
            }
            if (m_in.ConsumeBool()) {
                CK_OBJECT_HANDLE key = Object();
                bool secrets = KeepsSecrets(s, key);
                rv = g_f->C_DigestKey(s, key);
                Check(!(secrets && rv == CKR_OK), "a hidden key is not digested");
            }
            Out o = Output();
            if (m_in.ConsumeBool()) {
                Bytes &in = RandomBytes(200);
                g_f->C_Digest(s, in.empty() ? nullptr : in.data(), in.size(), o.Ptr(), &o.len);
            } else {
                g_f->C_DigestFinal(s, o.Ptr(), &o.len);
            }
            break;
        }
        case 26:
        case 27: {
            CK_SESSION_HANDLE s = Session();
            CK_MECHANISM m = Mechanism();
            std::vector<CK_ATTRIBUTE> &t = Template();
            CK_OBJECT_HANDLE h = 0;
            if (g_f->C_GenerateKey(s, &m, Ptr(t), t.size(), &h) == CKR_OK) Note(h);
            break;
        }
        case 28: {
            // Key pairs are slow to make: only now and then.
            if (m_in.ConsumeIntegralInRange(0, 3)) break;
            CK_SESSION_HANDLE s = Session();
            CK_MECHANISM m = Mechanism();
            std::vector<CK_ATTRIBUTE> &pub = Template();
            std::vector<CK_ATTRIBUTE> &priv = Template();
            CK_OBJECT_HANDLE hp = 0, hs = 0;
            if (g_f->C_GenerateKeyPair(s, &m, Ptr(pub), pub.size(), Ptr(priv), priv.size(), &hp,
                                       &hs) == CKR_OK)
                Note(hp), Note(hs);
            break;
        }
        case 29: {
            CK_SESSION_HANDLE s = Session();
            CK_MECHANISM m = Mechanism();
            CK_OBJECT_HANDLE wrapping = KeyFor(m, false), key = Object();
            Out o = Output();
            rv = g_f->C_WrapKey(s, &m, wrapping, key, o.Ptr(),
                                m_in.ConsumeIntegralInRange(0, 15) ? &o.len : nullptr);
            if (rv == CKR_OK && o.Ptr() && o.len > 0)
                m_wrapped = Bytes(o.buf.begin(), o.buf.begin() + o.len);
            break;
        }
        case 30: {
            CK_SESSION_HANDLE s = Session();
            CK_MECHANISM m = Mechanism();
            Bytes &in =
                m_in.ConsumeBool() && !m_wrapped.empty() ? Keep(m_wrapped) : RandomBytes(300);
            std::vector<CK_ATTRIBUTE> &t = Template();
            CK_OBJECT_HANDLE h = 0;
            if (g_f->C_UnwrapKey(s, &m, KeyFor(m, true), in.empty() ? nullptr : in.data(),
                                 in.size(), Ptr(t), t.size(), &h) == CKR_OK)
                Note(h);
            break;
        }
        case 31: {
            Bytes buf(m_in.ConsumeIntegralInRange<size_t>(0, 64) + 1);
            g_f->C_GenerateRandom(Session(), m_in.ConsumeBool() ? buf.data() : nullptr,
                                  buf.size() - 1);
            Bytes &seed = RandomBytes(16);
            g_f->C_SeedRandom(Session(), seed.empty() ? nullptr : seed.data(), seed.size());
            break;
        }
        case 32: {
            CK_MECHANISM m = Mechanism();
            std::vector<CK_ATTRIBUTE> &t = Template();
            CK_OBJECT_HANDLE h = 0;
            g_f->C_DeriveKey(Session(), &m, Object(), Ptr(t), t.size(), &h);
            break;
        }
        case 33: {
            Out o = Output();
            g_f->C_GetOperationState(Session(), o.Ptr(), &o.len);
            Bytes &state = RandomBytes(32);
            g_f->C_SetOperationState(Session(), state.empty() ? nullptr : state.data(),
                                     state.size(), 0, 0);
            break;
        }
        case 34:
            g_f->C_CloseAllSessions(m_in.ConsumeBool() ? 1 : 3);
            break;
        case 35: {
            // PIN changes keep the PINs the next program expects.
            CK_SESSION_HANDLE s = Session();
            const char *old = Pin();
            if (m_in.ConsumeBool())
                g_f->C_SetPIN(s, Utf8(old), std::strlen(old), Utf8(old), std::strlen(old));
            else
                g_f->C_InitPIN(s, Utf8(kUser), std::strlen(kUser));
            break;
        }
        case 36: {
            // A wrong SO PIN only: the right one would wipe the token.

            g_f->C_InitToken(1, Utf8("99999999"), 8, Utf8("Fuzzed label                    "));
            break;
        }
        case 37: {
            CK_SLOT_ID slot = 0;
            g_f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr);
            g_f->C_GetFunctionStatus(Session());
            g_f->C_CancelFunction(Session());
            break;
        }
        case 38: {
            // A new run of an application: the token is read back from the store.
            if (m_restarted || m_in.ConsumeIntegralInRange(0, 3)) break;
            m_restarted = true;
            g_f->C_Finalize(nullptr);
            m_sessions.clear();
            Check(g_f->C_Initialize(nullptr) == CKR_OK, "the module starts again on its store");
            break;
        }
        case 39: {
            CK_MECHANISM m = Mechanism();
            CK_SESSION_HANDLE s = Session();
            CK_OBJECT_HANDLE key = Object();
            Bytes &in = RandomBytes(128);
            Out o = Output();
            if (m_in.ConsumeBool()) {
                g_f->C_SignRecoverInit(s, &m, key);
                g_f->C_SignRecover(s, in.empty() ? nullptr : in.data(), in.size(), o.Ptr(), &o.len);
            } else {
                g_f->C_VerifyRecoverInit(s, &m, key);
                g_f->C_VerifyRecover(s, in.empty() ? nullptr : in.data(), in.size(), o.Ptr(),
                                     &o.len);
            }
            break;
        }
        case 40: {
            CK_SESSION_HANDLE s = Session();
            Bytes &in = RandomBytes(64);
            Out o = Output();
            unsigned char *ip = in.empty() ? nullptr : in.data();
            switch (m_in.ConsumeIntegralInRange(0, 3)) {
                case 0:
                    g_f->C_DigestEncryptUpdate(s, ip, in.size(), o.Ptr(), &o.len);
                    break;
                case 1:
                    g_f->C_DecryptDigestUpdate(s, ip, in.size(), o.Ptr(), &o.len);
                    break;
                case 2:
                    g_f->C_SignEncryptUpdate(s, ip, in.size(), o.Ptr(), &o.len);
                    break;
                default:
                    g_f->C_DecryptVerifyUpdate(s, ip, in.size(), o.Ptr(), &o.len);
                    break;
            }
            break;
        }
        default: {
            // The keys the program starts with, by a template search that
            // names their class.
            CK_SESSION_HANDLE s = Session();
            CK_OBJECT_CLASS cls =
                m_in.PickValueInArray({CKO_SECRET_KEY, CKO_PRIVATE_KEY, CKO_PUBLIC_KEY, CKO_DATA});
            CK_ATTRIBUTE t = {CKA_CLASS, &cls, sizeof cls};
            if (g_f->C_FindObjectsInit(s, &t, 1) != CKR_OK) break;
            CK_OBJECT_HANDLE found[8];
            CK_ULONG n = 0;
            if (g_f->C_FindObjects(s, found, 8, &n) == CKR_OK)
                for (CK_ULONG i = 0; i < n; ++i) Note(found[i]);
            g_f->C_FindObjectsFinal(s);
            break;
        }
    }
}

// Back to the state every program starts from: no sessions, no objects
// but the baseline, PIN counters reset; then the store is checked.
// A whole use of a mechanism with a key that fits it and data of a length
// it takes: encrypt then decrypt, sign then verify (and verify a changed
// signature), wrap then unwrap. What comes back must be what went in.
void Program::RoundTrip() {
    CK_SESSION_HANDLE s = m_in.ConsumeIntegralInRange(0, 7) && g_keeper ? g_keeper : Session();
    CK_MECHANISM m = Mechanism();
    CK_KEY_TYPE type = KeyTypeFor(m.mechanism);
    if (type == CKK_VENDOR_DEFINED) return;
    bool pair = type == CKK_RSA || type == CKK_EC;
    CK_OBJECT_HANDLE priv = Fit(pair ? CKO_PRIVATE_KEY : CKO_SECRET_KEY, type);
    CK_OBJECT_HANDLE pub = pair ? Fit(CKO_PUBLIC_KEY, type) : priv;
    if (!priv || !pub) return;
    size_t block = type == CKK_AES ? 16 : type == CKK_DES || type == CKK_DES3 ? 8 : 1;
    size_t n = m_in.ConsumeIntegralInRange<size_t>(0, 8) * block;
    if (block == 1) n = m_in.ConsumeIntegralInRange<size_t>(0, 130);
    if (m_in.ConsumeIntegralInRange(0, 7) == 0) n += m_in.ConsumeIntegralInRange<size_t>(0, 15);
    Bytes data = m_in.ConsumeBytes<unsigned char>(n);
    data.resize(n);
    unsigned char *dp = data.empty() ? nullptr : data.data();
    bool parts = m_in.ConsumeBool();
    Bytes out(600), back(600), sig(600);
    CK_ULONG outLen = out.size(), backLen = back.size(), sigLen = sig.size();

    if (g_f->C_EncryptInit(s, &m, pub) == CKR_OK) {
        CK_RV rv;
        if (!parts) {
            rv = g_f->C_Encrypt(s, dp, n, out.data(), &outLen);
        } else {
            CK_ULONG first = out.size();
            rv = g_f->C_EncryptUpdate(s, dp, n / 2, out.data(), &first);
            CK_ULONG rest = out.size() - first;
            if (rv == CKR_OK)
                rv = g_f->C_EncryptUpdate(s, dp ? dp + n / 2 : nullptr, n - n / 2,
                                          out.data() + first, &rest);
            CK_ULONG last = out.size() - first - rest;
            if (rv == CKR_OK) rv = g_f->C_EncryptFinal(s, out.data() + first + rest, &last);
            outLen = first + rest + last;
        }
        if (rv == CKR_OK && g_f->C_DecryptInit(s, &m, priv) == CKR_OK) {
            rv = g_f->C_Decrypt(s, out.data(), outLen, back.data(), &backLen);
            Check(rv == CKR_OK && Bytes(back.begin(), back.begin() + backLen) == data,
                  "what is encrypted decrypts back");
        }
    }
    if (g_f->C_SignInit(s, &m, priv) == CKR_OK) {
        CK_RV rv = parts ? g_f->C_SignUpdate(s, dp, n) : CKR_OK;
        if (rv == CKR_OK)
            rv = parts ? g_f->C_SignFinal(s, sig.data(), &sigLen)
                       : g_f->C_Sign(s, dp, n, sig.data(), &sigLen);
        if (rv == CKR_OK && g_f->C_VerifyInit(s, &m, pub) == CKR_OK) {
            CK_RV vr = g_f->C_Verify(s, dp, n, sig.data(), sigLen);
            Check(vr == CKR_OK, "a signature verifies");
            if (sigLen > 0 && g_f->C_VerifyInit(s, &m, pub) == CKR_OK) {
                sig[m_in.ConsumeIntegralInRange<size_t>(0, sigLen - 1)] ^= 0x01;
                Check(g_f->C_Verify(s, dp, n, sig.data(), sigLen) != CKR_OK,
                      "a changed signature does not verify");
            }
        }
    }
    CK_OBJECT_HANDLE target = Fit(
        CKO_SECRET_KEY, m_in.PickValueInArray({CKK_AES, CKK_DES3, CKK_DES, CKK_GENERIC_SECRET}));
    Bytes wrapped(600);
    CK_ULONG wrappedLen = wrapped.size();
    if (target && g_f->C_WrapKey(s, &m, pub, target, wrapped.data(), &wrappedLen) == CKR_OK) {
        CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
        CK_KEY_TYPE keyType = 0;
        CK_ATTRIBUTE q = {CKA_KEY_TYPE, &keyType, sizeof keyType};
        g_f->C_GetAttributeValue(s, target, &q, 1);
        CK_BBOOL no = CK_FALSE;
        CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                            {CKA_KEY_TYPE, &keyType, sizeof keyType},
                            {CKA_TOKEN, &no, 1}};
        CK_OBJECT_HANDLE h = 0;
        if (g_f->C_UnwrapKey(s, &m, priv, wrapped.data(), wrappedLen, t, std::size(t), &h) ==
            CKR_OK)
            Note(h);
    }
}

void Classify() {
    g_kinds.clear();
    CK_SESSION_HANDLE s = 0;
    if (g_f->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &s) != CKR_OK) return;
    g_f->C_Login(s, CKU_USER, Utf8(kUser), std::strlen(kUser));
    for (CK_OBJECT_HANDLE h : g_baseline) {
        CK_ULONG cls = 0, type = 0;
        CK_ATTRIBUTE q[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type}};
        if (g_f->C_GetAttributeValue(s, h, q, std::size(q)) == CKR_OK) g_kinds[h] = {cls, type};
    }
    g_f->C_CloseSession(s);
}

void Program::End() {
    for (CK_SESSION_HANDLE h : m_sessions)
        if (h != g_keeper) g_f->C_CloseSession(h);
    CK_SESSION_INFO info;
    bool keeperIn = g_keeper && g_f->C_GetSessionInfo(g_keeper, &info) == CKR_OK &&
                    info.state == CKS_RW_USER_FUNCTIONS;
    // Wrong PINs are not made up for: the token allows a million of them.
    if (!keeperIn) {
        g_f->C_CloseAllSessions(1);
        g_keeper = 0;
        Check(g_f->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                 &g_keeper) == CKR_OK,
              "a session opens after any program");
        Check(g_f->C_Login(g_keeper, CKU_USER, Utf8(kUser), std::strlen(kUser)) == CKR_OK,
              "the user logs in after any program");
    }
    CK_SESSION_HANDLE s = g_keeper;
    {
        std::vector<CK_OBJECT_HANDLE> extra;
        size_t kept = 0;
        if (g_f->C_FindObjectsInit(s, nullptr, 0) == CKR_OK) {
            CK_OBJECT_HANDLE found[32];
            CK_ULONG n = 0;
            while (g_f->C_FindObjects(s, found, 32, &n) == CKR_OK && n > 0)
                for (CK_ULONG i = 0; i < n; ++i)
                    if (g_baseline.count(found[i]))
                        ++kept;
                    else
                        extra.push_back(found[i]);
            g_f->C_FindObjectsFinal(s);
        }
        // Objects made undestroyable, or a baseline object gone, go with a
        // fresh store.
        bool fresh = kept != g_baseline.size();
        for (CK_OBJECT_HANDLE h : extra)
            if (!fresh && g_f->C_DestroyObject(s, h) != CKR_OK) fresh = true;
        if (fresh) {
            g_f->C_Finalize(nullptr);
            Check(kavofuzz::RestoreStore(g_dir), "the store as it was made");
            Check(g_f->C_Initialize(nullptr) == CKR_OK, "the module starts on a fresh store");
            g_keeper = 0;
        }
    }
    Check(kavofuzz::StoreIntact(g_dir), "the store opens and passes its integrity check");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_dir = kavofuzz::TempDir("kavo-fuzz-p11");
    if (!kavofuzz::MakeStore(g_dir)) std::abort();
    setenv("KAVO_SOFTTOKEN_DIR", g_dir.c_str(), 1);
    void *module = dlopen(KST_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "%s\n", dlerror());
        std::abort();
    }
    auto get =
        reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST_PTR_PTR)>(dlsym(module, "C_GetFunctionList"));
    if (!get || get(&g_f) != CKR_OK || g_f->C_Initialize(nullptr) != CKR_OK) std::abort();
    g_baseline = kavofuzz::MakeBaseline(g_f);
    Classify();
    g_f->C_Finalize(nullptr);
    if (!kavofuzz::SaveStore(g_dir) || g_f->C_Initialize(nullptr) != CKR_OK) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    Program(in).Run();
    return 0;
}
