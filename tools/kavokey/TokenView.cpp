#include "TokenView.h"

#include <iterator>

#include "common/Guards.h"
#include "platform/ModuleLoader.h"

namespace kavokey {

namespace {

// Longer than any label or file content a token holds.
constexpr CK_ULONG kMaxLength = 1u << 20;

}  // namespace

TokenView::TokenView() {
    // The same file the library loads, so the same module instance.
    m_module = platform::LoadModule(platform::TokenModuleToLoad());
    auto getList =
        reinterpret_cast<CK_C_GetFunctionList>(platform::GetSymbol(m_module, "C_GetFunctionList"));
    if (getList == nullptr || getList(&m_functions) != CKR_OK) m_functions = nullptr;
}

TokenView::~TokenView() { platform::FreeModule(m_module); }

bool TokenView::PinStates(unsigned long slot, PinState &user, PinState &so) const {
    if (m_functions == nullptr) return false;
    CK_TOKEN_INFO info{};
    if (m_functions->C_GetTokenInfo(slot, &info) != CKR_OK) return false;
    user.countLow = (info.flags & CKF_USER_PIN_COUNT_LOW) != 0;
    user.finalTry = (info.flags & CKF_USER_PIN_FINAL_TRY) != 0;
    user.locked = (info.flags & CKF_USER_PIN_LOCKED) != 0;
    so.countLow = (info.flags & CKF_SO_PIN_COUNT_LOW) != 0;
    so.finalTry = (info.flags & CKF_SO_PIN_FINAL_TRY) != 0;
    so.locked = (info.flags & CKF_SO_PIN_LOCKED) != 0;
    return true;
}

bool TokenView::Files(unsigned long slot, std::vector<TokenFile> &files) const {
    files.clear();
    if (m_functions == nullptr) return false;
    // A read-only session of its own and a search, each ended with the scope.
    common::SessionGuard<common::ListCalls> session{common::ListCalls(m_functions)};
    if (session.Open(slot, 0) != CKR_OK) return false;
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    CK_BBOOL onToken = CK_TRUE;
    CK_ATTRIBUTE tmpl[] = {
        {CKA_CLASS, &dataClass, sizeof dataClass},
        {CKA_TOKEN, &onToken, sizeof onToken},
    };
    common::FindGuard<common::ListCalls> search(common::ListCalls(m_functions), session.Get(), tmpl,
                                                std::size(tmpl));
    if (!search.Started()) return false;
    for (;;) {
        CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
        CK_ULONG found = 0;
        if (search.Next(&object, 1, &found) != CKR_OK) return false;
        if (found == 0) return true;
        CK_BBOOL isPrivate = CK_FALSE;
        CK_ATTRIBUTE sizes[] = {
            {CKA_LABEL, nullptr, 0},
            {CKA_VALUE, nullptr, 0},
            {CKA_PRIVATE, &isPrivate, sizeof isPrivate},
        };
        if (m_functions->C_GetAttributeValue(session.Get(), object, sizes, std::size(sizes)) !=
            CKR_OK)
            return false;
        // A length the module cannot tell (CK_UNAVAILABLE_INFORMATION) counts
        // as nothing rather than as a huge allocation.
        for (CK_ATTRIBUTE &a : sizes) {
            if (a.pValue == nullptr && a.ulValueLen > kMaxLength) a.ulValueLen = 0;
        }
        TokenFile file;
        std::string label(sizes[0].ulValueLen, '\0');
        CK_ATTRIBUTE name[] = {{CKA_LABEL, &label[0], sizes[0].ulValueLen}};
        if (!label.empty() && m_functions->C_GetAttributeValue(session.Get(), object, name,
                                                               std::size(name)) != CKR_OK)
            return false;
        file.name = label;
        file.isPrivate = isPrivate == CK_TRUE;
        file.size = static_cast<unsigned long>(sizes[1].ulValueLen);
        files.push_back(file);
    }
}

}  // namespace kavokey
