#include "Reporter.h"

#include <utility>

#include "common/Pkcs11Names.h"
#include "softtoken/store/Store.h"
#include "softtoken/sys/SysFiles.h"
#include "tools/common/Words.h"

namespace kavotoken {

Reporter::Reporter(std::string verb, std::string dir, std::string origin)
    : kavotools::Reporter("kavotoken", std::move(verb)),
      m_dir(std::move(dir)),
      m_origin(std::move(origin)) {}

// The store answers CKR_DEVICE_ERROR for a directory it cannot use or that
// holds none: said in words naming the directory.
int Reporter::Fail(const std::string &what, CK_RV rv) const {
    const char *name = common::CkrName(rv);
    const char *words = common::CkrWords(rv);
    std::string text = words ? words : "the store refused it";
    if (rv == CKR_DEVICE_ERROR) {
        const bool creating = Verb() == "create";
        const std::string problem = kavotools::StoreDirProblem(
            m_dir, m_origin.empty() ? "the store directory" : m_origin.c_str(),
            kavotools::PathRule::AnyPath);
        // create makes a missing directory; one it cannot write stays a
        // problem.
        if (!problem.empty() && !(creating && !kst::sys::FileExists(m_dir)))
            text = problem;
        else if (!creating &&
                 !kst::sys::FileExists(kst::sys::JoinPath(m_dir, kst::Store::FileName())))
            text = "no store in " + m_dir + " (kavotoken create makes one)";
    }
    return Failure(what, text, rv, name);
}

}  // namespace kavotoken
