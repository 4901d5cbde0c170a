/*
 * Checks PINs against the store and builds the records that tie a PIN to a key. The user's PIN
 * record holds the token key itself; the SO's holds a private key that opens a sealed copy of the
 * token key, so either login ends with the same key. VerifyPin runs its own transaction and saves
 * the failure count, whereas the two setters change just the row in memory and leave saving to
 * their caller.
 */
#include "softtoken/core/Pins.h"

#include "softtoken/crypto/Ossl.h"
#include "softtoken/crypto/Secrets.h"

namespace kst {

// With a limit of 3, no failures give no flags, 1 gives COUNT_LOW, 2 adds FINAL_TRY, and 3 gives
// COUNT_LOW with LOCKED. A limit of 0 means the PIN never locks.
CK_FLAGS PinFlags(const SlotRow &row, bool so) {
    CK_ULONG fails = so ? row.soFail : row.userFail;
    CK_ULONG limit = row.token.pinRetries;
    CK_FLAGS flags = 0;
    // As PKCS#11 v2.40 defines them: COUNT_LOW once a wrong PIN was given
    // since the last right one (a lock included), FINAL_TRY when the next
    // wrong PIN locks, LOCKED when the limit is reached.
    if (fails > 0) flags |= so ? CKF_SO_PIN_COUNT_LOW : CKF_USER_PIN_COUNT_LOW;
    if (limit == 0) return flags;
    if (fails >= limit) return flags | (so ? CKF_SO_PIN_LOCKED : CKF_USER_PIN_LOCKED);
    if (fails + 1 == limit) flags |= so ? CKF_SO_PIN_FINAL_TRY : CKF_USER_PIN_FINAL_TRY;
    return flags;
}

bool PinLengthOk(size_t n) { return n >= kMinPinLen && n <= kMaxPinLen; }

CK_RV VerifyPin(Store &store, SlotRow &row, bool so, const unsigned char *pin, size_t len,
                Bytes &tokenKey, Bytes *soPrivate) {
    SqlTxn txn(store.Db());
    if (txn.Started() != SQLITE_OK) return Store::Rv(txn.Started());
    bool found = false;
    SlotRow fresh;
    CK_RV rv = store.LoadSlot(row.id, fresh, found);
    if (rv != CKR_OK) return rv;
    if (!found) return CKR_DEVICE_REMOVED;
    // The caller's row may be older than the store, so its counts are brought up to date even when
    // the check then fails.
    row.soFail = fresh.soFail;
    row.userFail = fresh.userFail;
    const Bytes &record = so ? fresh.soPin : fresh.userPin;
    if (record.empty()) return CKR_USER_PIN_NOT_INITIALIZED;
    CK_ULONG fails = so ? fresh.soFail : fresh.userFail;
    CK_ULONG limit = fresh.token.pinRetries;
    // Tested before the PIN is compared, so a locked PIN is refused even when it is right, and the
    // count stays put.
    if (limit && fails >= limit) return CKR_PIN_LOCKED;
    Bytes secret;
    PinMatch match = CheckPin(record, pin, len, secret);
    if (match == PinMatch::kDamaged) return CKR_DEVICE_ERROR;
    // A right PIN clears the count and a wrong one adds 1; a damaged record has already returned
    // and costs no try. The count is committed before the result is given. At limit 3 with 2
    // failures, another wrong PIN stores 3 and returns CKR_PIN_LOCKED.
    CK_ULONG now = match == PinMatch::kYes ? 0 : fails + 1;
    if (now != fails) {
        rv = store.SaveFailCount(row.id, so, now);
        if (rv != CKR_OK) return rv;
        rv = Store::Rv(txn.Commit());
        if (rv != CKR_OK) return rv;
        (so ? row.soFail : row.userFail) = now;
    }
    if (match == PinMatch::kNo) return limit && now >= limit ? CKR_PIN_LOCKED : CKR_PIN_INCORRECT;
    if (!so) {
        tokenKey = std::move(secret);
        return tokenKey.size() == kTokenKeySize ? CKR_OK : CKR_DEVICE_ERROR;
    }
    bool ok = UnsealWith(secret, fresh.soSealed, tokenKey);
    // The private key is handed out for a caller that must put it into a new SO record, and has to
    // be copied before the wipe.
    if (soPrivate) *soPrivate = secret;
    Wipe(secret);
    return ok && tokenKey.size() == kTokenKeySize ? CKR_OK : CKR_DEVICE_ERROR;
}

// Gives the token a fresh key, so whatever was sealed under the old one can no longer be opened.
// Without soPin the existing SO record stays, since sealing the new key needs only the SO's public
// key. The store writes at the end open no transaction here, so the caller must hold one to make
// them a single change. After a failure, row and tokenKey may be half updated and must not be
// used.
CK_RV ReinitToken(Store &store, SlotRow &row, const Bytes &label32, const unsigned char *soPin,
                  size_t soLen, const unsigned char *userPin, size_t userLen, Bytes &tokenKey) {
    tokenKey = RandomBytes(kTokenKeySize);
    if (tokenKey.size() != kTokenKeySize) return CKR_FUNCTION_FAILED;
    if (soPin) {
        Bytes pub, priv;
        if (!MakeSealingPair(pub, priv)) return CKR_FUNCTION_FAILED;
        CK_RV rv = SetSoPin(store, row, soPin, soLen, priv);
        Wipe(priv);
        if (rv != CKR_OK) return rv;
        row.soPublic = pub;
    } else if (row.soPin.empty() || row.soPublic.empty()) {
        return CKR_USER_PIN_NOT_INITIALIZED;
    }
    if (!SealTo(row.soPublic, tokenKey, row.soSealed)) return CKR_FUNCTION_FAILED;
    // The old record holds the old token key, so it must go. Until a new user PIN is set,
    // VerifyPin answers CKR_USER_PIN_NOT_INITIALIZED.
    row.userPin.clear();
    row.userFail = 0;
    if (userPin) {
        CK_RV rv = SetUserPin(store, row, userPin, userLen, tokenKey);
        if (rv != CKR_OK) return rv;
    }
    row.initialized = true;
    row.label = label32;
    CK_RV rv = store.WipeObjects(row.id);
    if (rv == CKR_OK) rv = store.SaveTokenState(row, true);
    int64_t gen = 0;
    if (rv == CKR_OK) rv = store.BumpObjGen(row.id, gen);
    if (rv == CKR_OK) row.objGen = gen;
    return rv;
}

// Replacing the record also resets the failure count, which lifts a lock. On failure the row keeps
// its old PIN and count.
CK_RV SetUserPin(Store &store, SlotRow &row, const unsigned char *pin, size_t len,
                 const Bytes &tokenKey) {
    Bytes record;
    if (!MakePinRecord(pin, len, tokenKey, record)) return CKR_FUNCTION_FAILED;
    row.userPin = record;
    row.userFail = 0;
    return CKR_OK;
}

CK_RV SetSoPin(Store &store, SlotRow &row, const unsigned char *pin, size_t len,
               const Bytes &soPrivate) {
    Bytes record;
    if (!MakePinRecord(pin, len, soPrivate, record)) return CKR_FUNCTION_FAILED;
    row.soPin = record;
    row.soFail = 0;
    return CKR_OK;
}

}  // namespace kst
