// The PKCS#11 names under the tools' former names, for kavotoken until it
// reports through kavokey's reporter; the table is common/Pkcs11Names.
#pragma once

#include "common/Pkcs11Names.h"

namespace kavotools {

using common::CkrName;
using common::CkrWords;

}  // namespace kavotools
