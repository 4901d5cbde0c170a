// Names and plain-word meanings of the PKCS#11 result values (CKR_...), in
// one table that every report of the project prints from.
#pragma once

namespace common {

// "CKR_PIN_INCORRECT" for 0xA0; null for a value the table does not hold.
const char *CkrName(unsigned long rv);
// What the value means, in a few words ("wrong PIN"); null when unknown.
const char *CkrWords(unsigned long rv);

}  // namespace common
