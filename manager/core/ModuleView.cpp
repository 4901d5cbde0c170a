#include "ModuleView.h"

#include <algorithm>
#include <iterator>

#include "common/Guards.h"
#include "kavocsp11/module_ext.h"
#include "platform/ModuleLoader.h"

namespace manager {

namespace {

// Longer than any name, key or file content a token holds.
constexpr CK_ULONG kMaxLength = 1u << 20;
constexpr int kExchange = 1;   // KEY_SPEC_EXCHANGE
constexpr int kSignature = 2;  // KEY_SPEC_SIGNATURE

using Session = common::SessionGuard<common::ListCalls>;
using Search = common::FindGuard<common::ListCalls>;

// A blank-padded field of the token information as text.
std::string Field(const CK_UTF8CHAR *bytes, size_t size) {
    std::string text(reinterpret_cast<const char *>(bytes), size);
    const size_t end = text.find_last_not_of(" \0", std::string::npos, 2);
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

std::string Version(const CK_VERSION &v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor);
}

// The module's "no figure" values count as nothing.
unsigned long Figure(CK_ULONG value) {
    return value == CK_UNAVAILABLE_INFORMATION || value == CK_EFFECTIVELY_INFINITE
               ? 0
               : static_cast<unsigned long>(value);
}

// Every handle a search over the template finds; false when the search fails.
bool FindAll(CK_FUNCTION_LIST *functions, CK_SESSION_HANDLE session, CK_ATTRIBUTE *tmpl,
             CK_ULONG count, std::vector<CK_OBJECT_HANDLE> &objects) {
    Search search(common::ListCalls(functions), session, tmpl, count);
    if (!search.Started()) return false;
    for (;;) {
        CK_OBJECT_HANDLE batch[32];
        CK_ULONG found = 0;
        if (search.Next(batch, std::size(batch), &found) != CKR_OK) return false;
        if (found == 0) break;
        objects.insert(objects.end(), batch, batch + found);
    }
    return search.Finish() == CKR_OK;
}

// One attribute's bytes; false when the object has no such attribute or the
// module cannot tell its length.
bool ReadBytes(CK_FUNCTION_LIST *functions, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
               CK_ATTRIBUTE_TYPE type, std::vector<unsigned char> &value) {
    CK_ATTRIBUTE size[] = {{type, nullptr, 0}};
    if (functions->C_GetAttributeValue(session, object, size, std::size(size)) != CKR_OK ||
        size[0].ulValueLen > kMaxLength)
        return false;
    value.assign(size[0].ulValueLen, 0);
    if (value.empty()) return true;
    CK_ATTRIBUTE read[] = {{type, value.data(), static_cast<CK_ULONG>(value.size())}};
    return functions->C_GetAttributeValue(session, object, read, std::size(read)) == CKR_OK;
}

// The key spec an object's CKA_ID names: the one-byte StandedID, or the
// last digit of the ExternID "<name><spec>\0"; 0 for neither.
int KeySpecOf(const std::vector<unsigned char> &id) {
    if (id.size() == 1) return id[0];
    if (id.size() >= 2 && id.back() == 0) {
        const unsigned char digit = id[id.size() - 2];
        if (digit >= '0' && digit <= '9') return digit - '0';
    }
    return 0;
}

Container &Named(std::vector<Container> &containers, const std::string &name) {
    for (Container &c : containers)
        if (c.name == name) return c;
    containers.push_back(Container{name, {}, {}});
    return containers.back();
}

}  // namespace

ModuleView::ModuleView() {
    // The file the library loads, so the same module instance and its state.
    m_module = platform::LoadModule(platform::TokenModuleToLoad());
    auto getList =
        reinterpret_cast<CK_C_GetFunctionList>(platform::GetSymbol(m_module, "C_GetFunctionList"));
    if (getList == nullptr || getList(&m_functions) != CKR_OK) m_functions = nullptr;
}

ModuleView::~ModuleView() { platform::FreeModule(m_module); }

CK_RV ModuleView::Facts(unsigned long slot, TokenFacts &facts) const {
    if (m_functions == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
    CK_TOKEN_INFO info{};
    const CK_RV rv = m_functions->C_GetTokenInfo(slot, &info);
    if (rv != CKR_OK) return rv;
    facts.label = Field(info.label, sizeof info.label);
    facts.manufacturer = Field(info.manufacturerID, sizeof info.manufacturerID);
    facts.model = Field(info.model, sizeof info.model);
    facts.serial = Field(info.serialNumber, sizeof info.serialNumber);
    facts.hardwareVersion = Version(info.hardwareVersion);
    facts.firmwareVersion = Version(info.firmwareVersion);
    facts.totalPublic = Figure(info.ulTotalPublicMemory);
    facts.freePublic = Figure(info.ulFreePublicMemory);
    facts.totalPrivate = Figure(info.ulTotalPrivateMemory);
    facts.freePrivate = Figure(info.ulFreePrivateMemory);
    facts.initialised = (info.flags & CKF_TOKEN_INITIALIZED) != 0;
    facts.user.countLow = (info.flags & CKF_USER_PIN_COUNT_LOW) != 0;
    facts.user.finalTry = (info.flags & CKF_USER_PIN_FINAL_TRY) != 0;
    facts.user.locked = (info.flags & CKF_USER_PIN_LOCKED) != 0;
    facts.so.countLow = (info.flags & CKF_SO_PIN_COUNT_LOW) != 0;
    facts.so.finalTry = (info.flags & CKF_SO_PIN_FINAL_TRY) != 0;
    facts.so.locked = (info.flags & CKF_SO_PIN_LOCKED) != 0;
    return CKR_OK;
}

CK_RV ModuleView::Files(unsigned long slot, std::vector<FileEntry> &files) const {
    files.clear();
    if (m_functions == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
    Session session{common::ListCalls(m_functions)};
    const CK_RV opened = session.Open(slot, 0);
    if (opened != CKR_OK) return opened;
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    CK_BBOOL onToken = CK_TRUE;
    CK_ATTRIBUTE tmpl[] = {
        {CKA_CLASS, &dataClass, sizeof dataClass},
        {CKA_TOKEN, &onToken, sizeof onToken},
    };
    std::vector<CK_OBJECT_HANDLE> objects;
    if (!FindAll(m_functions, session.Get(), tmpl, std::size(tmpl), objects))
        return CKR_FUNCTION_FAILED;
    for (CK_OBJECT_HANDLE object : objects) {
        std::vector<unsigned char> label;
        CK_BBOOL isPrivate = CK_FALSE;
        CK_ATTRIBUTE facts[] = {
            {CKA_VALUE, nullptr, 0},
            {CKA_PRIVATE, &isPrivate, sizeof isPrivate},
        };
        if (!ReadBytes(m_functions, session.Get(), object, CKA_LABEL, label) ||
            m_functions->C_GetAttributeValue(session.Get(), object, facts, std::size(facts)) !=
                CKR_OK)
            continue;  // gone since the search, or not one of ours
        FileEntry file;
        file.name.assign(label.begin(), label.end());
        file.size =
            facts[0].ulValueLen > kMaxLength ? 0 : static_cast<unsigned long>(facts[0].ulValueLen);
        file.isPrivate = isPrivate == CK_TRUE;
        files.push_back(file);
    }
    std::sort(files.begin(), files.end(),
              [](const FileEntry &a, const FileEntry &b) { return a.name < b.name; });
    return CKR_OK;
}

CK_RV ModuleView::Containers(unsigned long slot, std::vector<Container> &containers) const {
    containers.clear();
    if (m_functions == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
    Session session{common::ListCalls(m_functions)};
    const CK_RV opened = session.Open(slot, 0);
    if (opened != CKR_OK) return opened;
    const CK_OBJECT_CLASS classes[] = {CKO_CERTIFICATE, CKO_PUBLIC_KEY, CKO_PRIVATE_KEY};
    for (CK_OBJECT_CLASS cls : classes) {
        CK_OBJECT_CLASS wanted = cls;
        CK_BBOOL onToken = CK_TRUE;
        CK_ATTRIBUTE tmpl[] = {
            {CKA_CLASS, &wanted, sizeof wanted},
            {CKA_TOKEN, &onToken, sizeof onToken},
        };
        std::vector<CK_OBJECT_HANDLE> objects;
        if (!FindAll(m_functions, session.Get(), tmpl, std::size(tmpl), objects))
            return CKR_FUNCTION_FAILED;
        for (CK_OBJECT_HANDLE object : objects) {
            std::vector<unsigned char> name, id;
            // Objects without the container attribute are not a container's.
            if (!ReadBytes(m_functions, session.Get(), object, CKA_VENDOR_CONTAINER, name) ||
                !ReadBytes(m_functions, session.Get(), object, CKA_ID, id))
                continue;
            const int spec = KeySpecOf(id);
            if (spec != kExchange && spec != kSignature) continue;
            // The attribute holds the name and its terminating zero.
            std::string text(name.begin(), std::find(name.begin(), name.end(), 0));
            Container &c = Named(containers, text);
            KeySide &side = spec == kExchange ? c.exchange : c.signature;
            if (cls == CKO_CERTIFICATE) {
                ReadBytes(m_functions, session.Get(), object, CKA_VALUE, side.certificate);
            } else if (cls == CKO_PUBLIC_KEY) {
                side.publicKey = true;
                std::vector<unsigned char> modulus;
                if (ReadBytes(m_functions, session.Get(), object, CKA_MODULUS, modulus)) {
                    size_t lead = 0;
                    while (lead < modulus.size() && modulus[lead] == 0) ++lead;
                    side.modulusBits = static_cast<unsigned long>(modulus.size() - lead) * 8;
                }
            } else {
                side.privateKey = true;
            }
        }
    }
    std::sort(containers.begin(), containers.end(),
              [](const Container &a, const Container &b) { return a.name < b.name; });
    return CKR_OK;
}

}  // namespace manager
