// Certificate objects of a key container, built from a parsed X.509
// certificate: its names, its re-encoding, its serial number and a label
// made of the subject's and the issuer's common names.
#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "common/OsslPtr.h"
#include "keys/CertFields.h"
#include "keys/ContainerNaming.h"
#include "token/Pkcs11Layer.h"

namespace {

using keys::NameParts;

bool ReadName(CPkcs11Layer &layer, const X509_NAME *name, NameParts &parts) {
    const unsigned char *der = nullptr;
    size_t derLen = 0;
    if (name == nullptr || X509_NAME_get0_der(name, &der, &derLen) != 1 || der == nullptr)
        return false;
    parts.der.assign(der, der + derLen);

    int cnLen = 0;
    int nid = OBJ_txt2nid("CN");
    if (layer.GetCommonName(name, nid, nullptr, &cnLen) <= 0) return false;
    std::vector<unsigned char> cn(static_cast<size_t>(cnLen));
    if (layer.GetCommonName(name, nid, cn.data(), &cnLen) <= 0) return false;
    parts.commonName.assign(cn.begin(), std::find(cn.begin(), cn.end(), 0));
    return true;
}

}  // namespace

// With a null out, only *outLen is set (the length the value needs). With a
// buffer, *outLen is its capacity on entry: a longer value is not copied and
// the result is 0.
int CPkcs11Layer::GetCommonName(const X509_NAME *name, int nid, unsigned char *out, int *outLen) {
    if (name == nullptr || nid == 0 || outLen == nullptr) return 0;
    int count = X509_NAME_entry_count(name);
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY *entry = X509_NAME_get_entry(name, i);
        if (entry == nullptr || OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)) != nid) continue;
        const ASN1_STRING *value = X509_NAME_ENTRY_get_data(entry);
        int len = value != nullptr ? ASN1_STRING_length(value) : 0;
        if (out == nullptr) {
            *outLen = len;
            return len;
        }
        if (len > *outLen) {
            *outLen = len;
            return 0;
        }
        std::copy_n(ASN1_STRING_get0_data(value), len, out);
        *outLen = len;
        return len;
    }
    return 0;
}

int keys::ReadCertFields(CPkcs11Layer &layer, X509 *cert, CertFields &fields) {
    if (cert == nullptr) return LAYER_ERR_BAD_CERT;
    int valueLen = i2d_X509(cert, nullptr);
    if (valueLen <= 0) return LAYER_ERR_BAD_CERT;
    fields.value.resize(static_cast<size_t>(valueLen));
    unsigned char *out = fields.value.data();
    if (i2d_X509(cert, &out) != valueLen) return LAYER_ERR_BAD_CERT;

    if (!ReadName(layer, X509_get_subject_name(cert), fields.subject) ||
        !ReadName(layer, X509_get_issuer_name(cert), fields.issuer))
        return LAYER_ERR_BAD_CERT;
    fields.label = fields.subject.commonName + "'s " + fields.issuer.commonName + " ID";

    // The serial number is stored least significant byte first.
    const ASN1_INTEGER *serialNumber = X509_get0_serialNumber(cert);
    if (serialNumber == nullptr) return LAYER_ERR_BAD_CERT;
    const unsigned char *serialBytes = ASN1_STRING_get0_data(serialNumber);
    fields.serial.assign(serialBytes, serialBytes + ASN1_STRING_length(serialNumber));
    std::reverse(fields.serial.begin(), fields.serial.end());
    return KEY_OK;
}

int CPkcs11Layer::CreateCertObject(CK_SESSION_HANDLE hSession, int keySpec,
                                   const char *containerName, int containerNameLen, X509 *cert) {
    return LayerOp([&]() -> int {
        if (!EnsureFunctionLists()) return LAYER_ERR_NO_MODULE;
        if (!keys::IsValidContainer(containerName, containerNameLen)) return KEY_ERR_PARAM;
        if (cert == nullptr) return LAYER_ERR_BAD_CERT;

        // Everything the object needs is taken from the certificate before the
        // old certificate of the container goes, so a certificate that cannot be
        // stored leaves the container as it was.
        keys::CertFields fields;
        int read = keys::ReadCertFields(*this, cert, fields);
        if (read != KEY_OK) return read;

        int rv = DeleteSameCertObject(hSession, keySpec, containerName, containerNameLen);
        if (rv != KEY_OK) return rv;

        keys::ExternId id(containerName, keySpec);
        CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
        CK_CERTIFICATE_TYPE certType = CKC_X_509;
        CK_ATTRIBUTE tmpl[] = {
            {CKA_CLASS, &cls, sizeof(cls)},
            {CKA_TOKEN, &m_bTrue, sizeof(m_bTrue)},
            {CKA_PRIVATE, &m_bFalse, sizeof(m_bFalse)},
            {CKA_ID, id.Value(), id.Length()},
            {CKA_LABEL, &fields.label[0], static_cast<CK_ULONG>(fields.label.size())},
            {CKA_SUBJECT, fields.subject.der.data(),
             static_cast<CK_ULONG>(fields.subject.der.size())},
            {CKA_ISSUER, fields.issuer.der.data(), static_cast<CK_ULONG>(fields.issuer.der.size())},
            {CKA_VALUE, fields.value.data(), static_cast<CK_ULONG>(fields.value.size())},
            {CKA_SERIAL_NUMBER, fields.serial.data(), static_cast<CK_ULONG>(fields.serial.size())},
            {CKA_CERTIFICATE_TYPE, &certType, sizeof(certType)},
            keys::ContainerAttribute(containerName, containerNameLen),
        };
        CK_OBJECT_HANDLE hObject = CK_INVALID_HANDLE;
        return static_cast<int>(m_module.C_CreateObject(hSession, tmpl, std::size(tmpl), &hObject));
    });
}

int CPkcs11Layer::ImportCertData(CK_SESSION_HANDLE hSession, int keySpec, const char *containerName,
                                 int containerNameLen, const unsigned char *cert, int certLen) {
    return LayerOp([&]() -> int {
        if (cert == nullptr) return KEY_ERR_PARAM;
        if (certLen <= 0) return LAYER_ERR_BAD_CERT;
        const unsigned char *p = cert;
        common::X509Ptr parsed(d2i_X509(nullptr, &p, certLen));
        if (!parsed) {
            ERR_clear_error();
            return LAYER_ERR_BAD_CERT;
        }
        return CreateCertObject(hSession, keySpec, containerName, containerNameLen, parsed.get());
    });
}
