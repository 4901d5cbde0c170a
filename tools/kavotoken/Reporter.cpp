#include "Reporter.h"

#include <utility>

#include "common/Pkcs11Names.h"
#include "softtoken/store/Store.h"
#include "softtoken/sys/SysFiles.h"

namespace kavotoken {

Reporter::Reporter(std::string verb, std::string dir)
    : kavotools::Reporter("kavotoken", std::move(verb)), m_dir(std::move(dir)) {}

// The store answers CKR_DEVICE_ERROR for a directory that holds none: said
// so, except while the command makes one.
int Reporter::Fail(const std::string &what, CK_RV rv) const {
    const char *name = common::CkrName(rv);
    const char *words = common::CkrWords(rv);
    std::string text = words ? words : "the store refused it";
    if (rv == CKR_DEVICE_ERROR && Verb() != "create" &&
        !kst::sys::FileExists(kst::sys::JoinPath(m_dir, kst::Store::FileName())))
        text = "no store in " + m_dir + " (kavotoken create makes one)";
    return Failure(what, text, rv, name);
}

}  // namespace kavotoken
