// PIN checks and token (re)initialisation over the store, shared by the
// PKCS#11 functions, auxiliary entry 0 and the store administration.
#pragma once

#include "softtoken/store/Store.h"

namespace kst {

constexpr size_t kMinPinLen = 4;
constexpr size_t kMaxPinLen = 255;

// PIN lock flags (CKF_USER_PIN_* or CKF_SO_PIN_*) of a token row.
CK_FLAGS PinFlags(const SlotRow &row, bool so);
bool PinLengthOk(size_t n);

// Checks a PIN of the slot's token inside one write transaction and counts
// the result against the retry limit. row is refreshed from the store.
// On success, secret receives what the PIN record wraps: the token key for
// the user, the token key unsealed through the SO's key pair for the SO.
CK_RV VerifyPin(Store &store, SlotRow &row, bool so, const unsigned char *pin, size_t len,
                Bytes &tokenKey, Bytes *soPrivate = nullptr);

// Wipes the token's objects and gives it a new token key, label and PINs,
// in the caller's transaction. soPin null: keep the SO PIN (the token must
// have one). userPin null: no user PIN yet. row must be fresh.
CK_RV ReinitToken(Store &store, SlotRow &row, const Bytes &label32, const unsigned char *soPin,
                  size_t soLen, const unsigned char *userPin, size_t userLen, Bytes &tokenKey);

// Put a new PIN record into row (user: wrapping tokenKey; SO: wrapping
// the private half of its key pair); the caller saves the row.
CK_RV SetUserPin(Store &store, SlotRow &row, const unsigned char *pin, size_t len,
                 const Bytes &tokenKey);
CK_RV SetSoPin(Store &store, SlotRow &row, const unsigned char *pin, size_t len,
               const Bytes &soPrivate);

}  // namespace kst
