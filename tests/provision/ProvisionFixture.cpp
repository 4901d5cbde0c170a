/*
 * Reaches the token by two routes: the library's own calls open a card and read key parameters,
 * while the module's function list reports token figures and creates objects. Failures are
 * recorded as gtest expectations inside the helpers, so a caller may go on with a null card or
 * zeroed token info. QueryParam fills a ParamAnswer, and UntouchedFrom later inspects the same
 * buffer for stray writes.
 */
#include "tests/provision/ProvisionFixture.h"

#include <cstring>

#include "token/DeviceList.h"

namespace kavotest {

CardPtr OpenOnlyCard() {
    CardHandle card = nullptr;
    EXPECT_EQ(KEY_OK, OpenCard(&card));
    return CardPtr(card);
}

CK_TOKEN_INFO ModuleTokenInfo() {
    CK_TOKEN_INFO info = {};
    CK_FUNCTION_LIST_PTR f = GetDeviceList()->Functions();
    EXPECT_NE(nullptr, f);
    if (f != nullptr) {
        EXPECT_EQ(CKR_OK, f->C_GetTokenInfo(1, &info));
    }
    return info;
}

// Returns void because the ASSERT macros need it; a failed one leaves this helper, not the calling
// test.
void CreateObject(CK_OBJECT_CLASS cls) {
    GetDeviceList()->EnsureFunctionLists();
    CK_FUNCTION_LIST_PTR f = GetDeviceList()->Functions();
    ASSERT_NE(nullptr, f);
    CK_SESSION_HANDLE hSession = 0;
    ASSERT_EQ(CKR_OK, f->C_OpenSession(1, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr,
                                       &hSession));
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    CK_UTF8CHAR label[] = "provision test object";
    unsigned char value[64];
    std::memset(value, 0x30, sizeof(value));
    std::vector<CK_ATTRIBUTE> tmpl = {
        {CKA_CLASS, &cls, sizeof(cls)},
        {CKA_TOKEN, &yes, sizeof(yes)},
        {CKA_PRIVATE, &no, sizeof(no)},
        {CKA_LABEL, label, sizeof(label) - 1},
    };
    // The template stores pointers, so these locals sit outside the branches to stay alive until
    // C_CreateObject.
    CK_CERTIFICATE_TYPE certType = CKC_X_509;
    CK_KEY_TYPE keyType = CKK_RSA;
    unsigned char modulus[128];
    std::memset(modulus, 0xC3, sizeof(modulus));
    unsigned char exponent[] = {0x01, 0x00, 0x01};
    if (cls == CKO_CERTIFICATE) {
        tmpl.push_back({CKA_CERTIFICATE_TYPE, &certType, sizeof(certType)});
        tmpl.push_back({CKA_SUBJECT, value, 16});
        tmpl.push_back({CKA_VALUE, value, sizeof(value)});
    } else if (cls == CKO_PUBLIC_KEY) {
        tmpl.push_back({CKA_KEY_TYPE, &keyType, sizeof(keyType)});
        tmpl.push_back({CKA_MODULUS, modulus, sizeof(modulus)});
        tmpl.push_back({CKA_PUBLIC_EXPONENT, exponent, sizeof(exponent)});
    } else {
        tmpl.push_back({CKA_VALUE, value, sizeof(value)});
    }
    CK_OBJECT_HANDLE hObject = 0;
    EXPECT_EQ(CKR_OK, f->C_CreateObject(hSession, tmpl.data(), tmpl.size(), &hObject));
    f->C_CloseSession(hSession);
}

bool ParamAnswer::UntouchedFrom(size_t offset) const {
    // An offset at or past the buffer's end leaves nothing to compare and yields true.
    for (size_t i = offset; i < buffer.size(); ++i) {
        if (buffer[i] != kFill) return false;
    }
    return true;
}

ParamAnswer QueryParam(CardHandle card, unsigned int selector, unsigned int capacity) {
    ParamAnswer answer;
    answer.capacity = capacity;
    answer.buffer.assign(ParamAnswer::kBufferSize, ParamAnswer::kFill);
    // The length goes in as the capacity, not the real size: with 32 of 96 bytes declared, 64
    // filled bytes remain to show an overrun.
    answer.length = capacity;
    answer.result = GetKavoKeyParam(card, selector, reinterpret_cast<char *>(answer.buffer.data()),
                                    &answer.length, 0);
    return answer;
}

}  // namespace kavotest
