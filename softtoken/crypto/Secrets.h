// Protection of the token's secrets at rest. PINs are kept as salted
// PBKDF2 records; each record also wraps a secret under a key derived from
// its PIN (the token key for the user PIN, the SO's private sealing key for
// the SO PIN). Private objects are sealed with AES-256-GCM under the token
// key. The token key is also sealed to the SO's public key, so that a new
// token key can be handed to the SO without knowing the SO PIN.
#pragma once

#include <string>

#include "softtoken/store/Sql.h"

namespace kst {

constexpr size_t kTokenKeySize = 32;

enum class PinMatch { kYes, kNo, kDamaged };

// record receives salt, verifier and the wrapped secret.
bool MakePinRecord(const unsigned char *pin, size_t pinLen, const Bytes &secret, Bytes &record);
// On kYes, secret receives the wrapped secret.
PinMatch CheckPin(const Bytes &record, const unsigned char *pin, size_t pinLen, Bytes &secret);

bool Seal(const Bytes &key, const std::string &aad, const Bytes &plain, Bytes &out);
bool Unseal(const Bytes &key, const std::string &aad, const Bytes &sealed, Bytes &plain);

// X25519 key pair of the SO: raw public and private halves.
bool MakeSealingPair(Bytes &pub, Bytes &priv);
bool SealTo(const Bytes &pub, const Bytes &secret, Bytes &out);
bool UnsealWith(const Bytes &priv, const Bytes &sealed, Bytes &secret);

}  // namespace kst
