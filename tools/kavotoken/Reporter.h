// How kavotoken reports: the tools' one-line usage errors and failures,
//   kavotoken COMMAND: what failed: what the code means (0x00000030, CKR_NAME)
// with the module's CKR names and meanings.
#pragma once

#include <p11-kit/pkcs11.h>

#include <string>

#include "tools/common/Reporter.h"

namespace kavotoken {

using kavotools::kExitFailure;
using kavotools::kExitOk;
using kavotools::kExitUsage;

class Reporter : public kavotools::Reporter {
public:
    // verb: the command, empty before it is known; dir: the store directory
    // it works on, and origin how it was given ("--dir",
    // "KAVO_SOFTTOKEN_DIR", "the per-user store directory").
    explicit Reporter(std::string verb, std::string dir = std::string(),
                      std::string origin = std::string());

    // "kavotoken COMMAND: WHAT failed: WORDS (0xCODE, CKR_NAME)";
    // kExitFailure.
    int Fail(const std::string &what, CK_RV rv) const;

private:
    std::string m_dir;
    std::string m_origin;
};

}  // namespace kavotoken
