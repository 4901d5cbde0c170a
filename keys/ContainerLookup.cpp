// Lookups of the certificate, private key and public key object of a key
// container and key spec. Each runs up to two searches with one template:
// first with the ExternID as CKA_ID, then with the StandedID, so an ExternID
// object wins over a StandedID one.
#include <iterator>

#include "keys/ContainerNaming.h"
#include "token/FindGuard.h"
#include "token/Pkcs11Layer.h"

namespace {

// The three lookups below each place CKA_ID third. Reordering a template without changing this
// index would overwrite another attribute's value pointer and length.
constexpr CK_ULONG kIdEntry = 2;  // position of CKA_ID in every lookup template

// What differs between the lookups: two trace formats, each taking the hit count as its one %d,
// and how a failed start of the first search is reported.
struct LookupKind {
    const char *foundByExternId;
    const char *foundByStandedId;
    // The key lookups treat a failing first C_FindObjectsInit as "nothing
    // there", so that an import proceeds as if no old key existed.
    bool initFailureIsNotFound;
};

const LookupKind kCertLookup = {"Cert Objects Are Finded By ExternID: [%d]",
                                "Cert Objects Are Finded By StandedID: [%d]", false};
const LookupKind kPrivateKeyLookup = {"PrivateKey Objects Are Finded By ExternID: [%d]",
                                      "PrivateKey Objects Are Finded By StandedID: [%d]", true};
const LookupKind kPublicKeyLookup = {"PublicKey Objects Are Finded By ExternID: [%d]",
                                     "PublicKey Objects Are Finded By StandedID: [%d]", true};

int FindByContainerIds(const CPkcs11Layer &layer, CK_SESSION_HANDLE hSession, CK_ATTRIBUTE *tmpl,
                       CK_ULONG count, int keySpec, const char *containerName,
                       const LookupKind &kind, CK_OBJECT_HANDLE *phObject) {
    CK_OBJECT_HANDLE handles[2] = {CK_INVALID_HANDLE, CK_INVALID_HANDLE};
    CK_ULONG found = 0;

    keys::ExternId externId(containerName, keySpec);
    tmpl[kIdEntry].pValue = externId.Value();
    tmpl[kIdEntry].ulValueLen = externId.Length();
    {
        CFindGuard search(layer, hSession, tmpl, count);
        if (search.InitResult() != CKR_OK) {
            if (!kind.initFailureIsNotFound) return static_cast<int>(search.InitResult());
            // The key lookups end the search they could not start, as they
            // do on every other path; the module's answer is of no interest.
            layer.Calls().C_FindObjectsFinal(hSession);
            return LAYER_ERR_NOT_FOUND;
        }
        CK_RV rv = search.Next(handles, 2, &found);
        if (rv != CKR_OK) return static_cast<int>(rv);
        if (found > 0) {
            *phObject = handles[0];
            return KEY_OK;
        }
    }

    unsigned char standedId = keys::StandedId(keySpec);
    tmpl[kIdEntry].pValue = &standedId;
    tmpl[kIdEntry].ulValueLen = 1;
    CFindGuard search(layer, hSession, tmpl, count);
    if (search.InitResult() != CKR_OK) return static_cast<int>(search.InitResult());
    CK_RV rv = search.Next(handles, 2, &found);
    if (rv != CKR_OK) return static_cast<int>(rv);
    if (found == 0) return LAYER_ERR_NOT_FOUND;
    *phObject = handles[0];
    return KEY_OK;
}

}  // namespace

int CPkcs11Layer::FindCertObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE *phObject,
                                 int keySpec, const char *containerName, int containerNameLen) {
    return LayerOp([&]() -> int {
        if (!EnsureFunctionLists()) return LAYER_ERR_NO_MODULE;
        if (phObject == nullptr || !keys::IsValidContainer(containerName, containerNameLen))
            return KEY_ERR_PARAM;

        CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
        CK_CERTIFICATE_TYPE certType = CKC_X_509;
        CK_ATTRIBUTE tmpl[] = {
            {CKA_CLASS, &cls, sizeof(cls)},
            {CKA_TOKEN, &m_bTrue, sizeof(m_bTrue)},
            {CKA_ID, nullptr, 0},
            {CKA_CERTIFICATE_TYPE, &certType, sizeof(certType)},
            keys::ContainerAttribute(containerName, containerNameLen),
        };
        return FindByContainerIds(*this, hSession, tmpl, std::size(tmpl), keySpec, containerName,
                                  kCertLookup, phObject);
    });
}

int CPkcs11Layer::FindPrivateKeyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE *phObject,
                                       int keySpec, const char *containerName,
                                       int containerNameLen) {
    return LayerOp([&]() -> int {
        if (!EnsureFunctionLists()) return LAYER_ERR_NO_MODULE;
        if (phObject == nullptr || !keys::IsValidContainer(containerName, containerNameLen))
            return KEY_ERR_PARAM;

        CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
        CK_KEY_TYPE keyType = CKK_RSA;
        CK_ATTRIBUTE tmpl[] = {
            {CKA_CLASS, &cls, sizeof(cls)},
            {CKA_TOKEN, &m_bTrue, sizeof(m_bTrue)},
            {CKA_ID, nullptr, 0},
            {CKA_DECRYPT, keySpec == KEY_SPEC_EXCHANGE ? &m_bTrue : &m_bFalse, sizeof(CK_BBOOL)},
            {CKA_SIGN, &m_bTrue, sizeof(m_bTrue)},
            {CKA_KEY_TYPE, &keyType, sizeof(keyType)},
            keys::ContainerAttribute(containerName, containerNameLen),
        };
        return FindByContainerIds(*this, hSession, tmpl, std::size(tmpl), keySpec, containerName,
                                  kPrivateKeyLookup, phObject);
    });
}

int CPkcs11Layer::FindPublicKeyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE *phObject,
                                      int keySpec, const char *containerName,
                                      int containerNameLen) {
    return LayerOp([&]() -> int {
        if (!EnsureFunctionLists()) return LAYER_ERR_NO_MODULE;
        if (phObject == nullptr || !keys::IsValidContainer(containerName, containerNameLen))
            return KEY_ERR_PARAM;

        CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
        CK_KEY_TYPE keyType = CKK_RSA;
        CK_ATTRIBUTE tmpl[] = {
            {CKA_CLASS, &cls, sizeof(cls)},
            {CKA_TOKEN, &m_bTrue, sizeof(m_bTrue)},
            {CKA_ID, nullptr, 0},
            {CKA_KEY_TYPE, &keyType, sizeof(keyType)},
            keys::ContainerAttribute(containerName, containerNameLen),
            {CKA_ENCRYPT, keySpec == KEY_SPEC_EXCHANGE ? &m_bTrue : &m_bFalse, sizeof(CK_BBOOL)},
            {CKA_VERIFY, &m_bTrue, sizeof(m_bTrue)},
        };
        return FindByContainerIds(*this, hSession, tmpl, std::size(tmpl), keySpec, containerName,
                                  kPublicKeyLookup, phObject);
    });
}
