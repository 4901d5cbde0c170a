// The answer of one selector of the key parameter query.
#pragma once

#include <p11-kit/pkcs11.h>

#include "token/DeviceList.h"

namespace provision {

// Answers the selector for the card into out (capacity in *outLen, length
// out), reading the token in the working session hWork where objects are
// counted. Failures leave length 0, except an unknown selector, which
// leaves the length as it was.
int AnswerKeyParam(CDeviceList &devices, const SlotEntry *card, CK_SESSION_HANDLE hWork,
                   unsigned int selector, char *out, unsigned int *outLen);

}  // namespace provision
