#include "TokenView.h"

#include <iterator>

#include "platform/ModuleLoader.h"

namespace kavokey {

namespace {

// A read-only session of its own, closed with the scope.
class ViewSession {
public:
    ViewSession(CK_FUNCTION_LIST *f, CK_SLOT_ID slot) : m_f(f) {
        if (m_f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &m_session) != CKR_OK)
            m_session = CK_INVALID_HANDLE;
    }
    ~ViewSession() {
        if (m_session != CK_INVALID_HANDLE) m_f->C_CloseSession(m_session);
    }
    ViewSession(const ViewSession &) = delete;
    ViewSession &operator=(const ViewSession &) = delete;
    CK_SESSION_HANDLE Handle() const { return m_session; }

private:
    CK_FUNCTION_LIST *m_f;
    CK_SESSION_HANDLE m_session = CK_INVALID_HANDLE;
};

// A search ended with the scope, whatever happens in it.
class ViewSearch {
public:
    ViewSearch(CK_FUNCTION_LIST *f, CK_SESSION_HANDLE s, CK_ATTRIBUTE *tmpl, CK_ULONG n)
        : m_f(f), m_s(s), m_rv(f->C_FindObjectsInit(s, tmpl, n)) {}
    ~ViewSearch() {
        if (m_rv == CKR_OK) m_f->C_FindObjectsFinal(m_s);
    }
    ViewSearch(const ViewSearch &) = delete;
    ViewSearch &operator=(const ViewSearch &) = delete;
    bool Started() const { return m_rv == CKR_OK; }

private:
    CK_FUNCTION_LIST *m_f;
    CK_SESSION_HANDLE m_s;
    CK_RV m_rv;
};

// Longer than any label or file content a token holds.
constexpr CK_ULONG kMaxLength = 1u << 20;

}  // namespace

TokenView::TokenView() {
    // The same file the library loads, so the same module instance.
    m_module = platform::LoadModule(platform::TokenModuleFileName());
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
    ViewSession session(m_functions, slot);
    if (session.Handle() == CK_INVALID_HANDLE) return false;
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    CK_BBOOL onToken = CK_TRUE;
    CK_ATTRIBUTE tmpl[] = {
        {CKA_CLASS, &dataClass, sizeof dataClass},
        {CKA_TOKEN, &onToken, sizeof onToken},
    };
    ViewSearch search(m_functions, session.Handle(), tmpl, std::size(tmpl));
    if (!search.Started()) return false;
    for (;;) {
        CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
        CK_ULONG found = 0;
        if (m_functions->C_FindObjects(session.Handle(), &object, 1, &found) != CKR_OK)
            return false;
        if (found == 0) return true;
        CK_BBOOL isPrivate = CK_FALSE;
        CK_ATTRIBUTE sizes[] = {
            {CKA_LABEL, nullptr, 0},
            {CKA_VALUE, nullptr, 0},
            {CKA_PRIVATE, &isPrivate, sizeof isPrivate},
        };
        if (m_functions->C_GetAttributeValue(session.Handle(), object, sizes, std::size(sizes)) !=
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
        if (!label.empty() && m_functions->C_GetAttributeValue(session.Handle(), object, name,
                                                               std::size(name)) != CKR_OK)
            return false;
        file.name = label;
        file.isPrivate = isPrivate == CK_TRUE;
        file.size = static_cast<unsigned long>(sizes[1].ulValueLen);
        files.push_back(file);
    }
}

}  // namespace kavokey
