// The maker's auxiliary function list.
//
// Entry 0 initialises a token from a TokenInitBlock. The module reads:
//   offset 14, pointer-wide: address of the user PIN, a byte string ending
//                            at its first zero byte (1 to 255 bytes);
//   offset 22, 4 bytes:      total public memory of the token;
//   offset 26, 4 bytes:      total private memory of the token.
// Every other field is accepted as it is and ignored. The token is wiped
// and initialised again with its configured label and the user PIN; its
// SO PIN stays as it was. A token that never had an SO PIN gets the user
// PIN as its SO PIN too. Open sessions of the token are closed, so that the
// caller's next C_OpenSession / C_Login with the same user PIN succeed.
//
// Entry 2 fills the 8-byte token record from the token's figures, entry 17
// reports how many RSA key pairs the token can hold. Every other entry
// answers CKR_FUNCTION_NOT_SUPPORTED.
#include <cstdint>
#include <cstring>

#include "common/InitBlock.h"
#include "kavocsp11/module_ext.h"
#include "softtoken/core/Pins.h"
#include "softtoken/crypto/Ossl.h"
#include "softtoken/entry/Entry.h"

#ifndef KAVOST_NO_AUX

using namespace kst;

namespace {

CK_RV InitFromBlock(Module &m, CK_SLOT_ID slot, const unsigned char *block) {
    Token *t = m.SlotToken(slot);
    if (!t) return CKR_SLOT_ID_INVALID;
    if (!t->row.present) return CKR_TOKEN_NOT_PRESENT;
    if (!t->row.settingsOk) return CKR_TOKEN_NOT_RECOGNIZED;
    const common::TokenInitFields fields = common::DecodeTokenInit(block);
    const unsigned char *pin = fields.userPin;
    if (!pin) return CKR_ARGUMENTS_BAD;
    size_t pinLen = 0;
    while (pinLen <= kMaxPinLen && pin[pinLen] != 0) ++pinLen;
    if (!PinLengthOk(pinLen)) return CKR_PIN_LEN_RANGE;

    SqlTxn txn(m.Db().Db());
    if (txn.Started() != SQLITE_OK) return Store::Rv(txn.Started());
    SlotRow row;
    bool found = false;
    CK_RV rv = m.Db().LoadSlot(slot, row, found);
    if (rv != CKR_OK) return rv;
    if (!found) return CKR_SLOT_ID_INVALID;
    row.token.totalPublicMemory = fields.publicMemory;
    row.token.totalPrivateMemory = fields.privateMemory;
    rv = m.Db().SaveSettings(slot, row.token);
    if (rv != CKR_OK) return rv;
    Bytes label(32, ' ');
    std::memcpy(label.data(), row.token.label.data(), std::min<size_t>(32, row.token.label.size()));
    bool keepSo = !row.soPin.empty() && !row.soPublic.empty();
    Bytes key;
    rv = ReinitToken(m.Db(), row, label, keepSo ? nullptr : pin, pinLen, pin, pinLen, key);
    Wipe(key);
    if (rv == CKR_OK) rv = Store::Rv(txn.Commit());
    if (rv != CKR_OK) return rv;
    m.CloseSlotSessions(slot);
    t->row = row;
    t->DropAll();
    return CKR_OK;
}

CK_RV Aux0(CK_SLOT_ID slot, void *arg) {
    return RunEntry("E_Aux0", [&](Module &m) -> CK_RV {
        if (!arg) return CKR_ARGUMENTS_BAD;
        const unsigned char *block = static_cast<const unsigned char *>(arg);
        control::RecordInitBlock(block, KAVO_INIT_BLOCK_SIZE);
        return InitFromBlock(m, slot, block);
    });
}

CK_RV Aux2(CK_SLOT_ID slot, void *arg) {
    return RunEntry("E_Aux2", [&](Module &m) -> CK_RV {
        if (!arg) return CKR_ARGUMENTS_BAD;
        Token *t = m.SlotToken(slot);
        if (!t) return CKR_SLOT_ID_INVALID;
        CK_RV rv = t->Usable();
        if (rv != CKR_OK) return rv;
        std::memcpy(arg, t->row.token.auxRecord.data(), KAVO_AUX_RECORD_SIZE);
        return CKR_OK;
    });
}

CK_RV Aux17(CK_SLOT_ID slot, void *arg) {
    return RunEntry("E_Aux17", [&](Module &m) -> CK_RV {
        if (!arg) return CKR_ARGUMENTS_BAD;
        Token *t = m.SlotToken(slot);
        if (!t) return CKR_SLOT_ID_INVALID;
        CK_RV rv = t->Usable();
        if (rv != CKR_OK) return rv;
        *static_cast<CK_ULONG *>(arg) = t->row.token.rsaCapacity;
        return CKR_OK;
    });
}

CK_RV AuxUnsupported(CK_SLOT_ID, void *) { return CKR_FUNCTION_NOT_SUPPORTED; }

KAVO_AUX_FUNCTION_LIST MakeAuxList() {
    KAVO_AUX_FUNCTION_LIST list{};
    list.version = CK_VERSION{1, 0};
    for (auto &e : list.entries) e = AuxUnsupported;
    list.entries[KAVO_AUX_INIT_TOKEN] = Aux0;
    list.entries[KAVO_AUX_GET_TOKEN_RECORD] = Aux2;
    list.entries[KAVO_AUX_GET_RSA_CAPACITY] = Aux17;
    return list;
}

}  // namespace

extern "C" CK_RV E_GetAuxFunctionList(KAVO_AUX_FUNCTION_LIST **list) {
    return RunEntry("E_GetAuxFunctionList", Needs::kNothing, [&](Module &) -> CK_RV {
        static KAVO_AUX_FUNCTION_LIST aux = MakeAuxList();
        if (!list) return CKR_ARGUMENTS_BAD;
        *list = &aux;
        return CKR_OK;
    });
}

#endif  // KAVOST_NO_AUX
