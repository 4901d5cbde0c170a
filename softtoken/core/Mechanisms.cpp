#include "softtoken/core/Mechanisms.h"

#include <algorithm>

#include "kavocsp11/module_ext.h"

namespace kst {

namespace {

struct Mech {
    CK_MECHANISM_TYPE type;
    CK_ULONG minKey, maxKey;
    CK_FLAGS flags;
    bool maker;
};

const Mech kMechs[] = {
    {CKM_RSA_PKCS_KEY_PAIR_GEN, 1024, 4096, CKF_GENERATE_KEY_PAIR, false},
    {CKM_RSA_PKCS, 512, 4096, CKF_ENCRYPT | CKF_DECRYPT | CKF_SIGN | CKF_VERIFY, false},
    {CKM_DES_KEY_GEN, 8, 8, CKF_GENERATE, false},
    {CKM_DES_ECB, 8, 8, CKF_ENCRYPT | CKF_DECRYPT, false},
    {CKM_DES2_KEY_GEN, 16, 16, CKF_GENERATE, false},
    {CKM_DES3_KEY_GEN, 24, 24, CKF_GENERATE, false},
    {CKM_DES3_ECB, 16, 24, CKF_ENCRYPT | CKF_DECRYPT, false},
    {CKM_KAVO_SSF_TYPE, 16, 16, CKF_GENERATE, true},
    {CKM_KAVO_SSF_ECB, 16, 16, CKF_ENCRYPT | CKF_DECRYPT, true},
};

const Mech *Implemented(const TokenSettings &t, CK_MECHANISM_TYPE type) {
    for (const Mech &m : kMechs)
        if (m.type == type && (t.listSsf || !m.maker)) return &m;
    return nullptr;
}

}  // namespace

std::vector<CK_MECHANISM_TYPE> TokenMechanisms(const TokenSettings &t) {
    std::vector<CK_MECHANISM_TYPE> out;
    for (const Mech &m : kMechs)
        if (t.listSsf || !m.maker) out.push_back(m.type);
    for (CK_MECHANISM_TYPE extra : t.extraMechanisms)
        if (std::find(out.begin(), out.end(), extra) == out.end()) out.push_back(extra);
    return out;
}

bool MechanismInfo(const TokenSettings &t, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO &info) {
    info = CK_MECHANISM_INFO{};
    if (const Mech *m = Implemented(t, type)) {
        info.ulMinKeySize = m->minKey;
        info.ulMaxKeySize = m->maxKey;
        info.flags = m->flags;
        return true;
    }
    // Listed only: the token names it but offers no operation with it.
    return std::find(t.extraMechanisms.begin(), t.extraMechanisms.end(), type) !=
           t.extraMechanisms.end();
}

bool MechanismAllows(const TokenSettings &t, CK_MECHANISM_TYPE type, CK_FLAGS use) {
    const Mech *m = Implemented(t, type);
    return m && (m->flags & use) != 0;
}

}  // namespace kst
