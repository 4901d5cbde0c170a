#include "provision/KeyParam.h"

#include <cstring>

#include "provision/ParamAnswer.h"

namespace provision {

namespace {

int Failed(unsigned int *outLen, int result) {
    *outLen = 0;
    return result;
}

int PutDecimal(char *out, unsigned int *outLen, CK_ULONG value) {
    AnswerText text = DecimalText(value);
    return PutAnswer(out, outLen, text.text, text.length, true);
}

int PutLabel(CDeviceList &devices, CK_SESSION_HANDLE hWork, const CK_TOKEN_INFO &info, char *out,
             unsigned int *outLen) {
    const size_t length = TrimmedLength(info.label, sizeof(info.label));
    // A token that holds nothing yet answers its maker's blank label as
    // empty. A failed count leaves the total as far as it got.
    CK_ULONG total = 0;
    devices.CountTokenObjects(hWork, &total);
    if (total == 0 && IsBlankTokenLabel(info.label, length)) {
        PutEmptyAnswer(out, outLen);
        return KEY_OK;
    }
    return PutAnswer(out, outLen, info.label, length, false);
}

int PutSerial(const CK_TOKEN_INFO &info, char *out, unsigned int *outLen) {
    const size_t width = sizeof(info.serialNumber);
    if (std::memcmp(info.serialNumber + width - 4, "0000", 4) == 0) {
        return PutAnswer(out, outLen, info.serialNumber, width - 4, false);
    }
    unsigned char padded[2 * sizeof(info.serialNumber)] = {};
    std::memcpy(padded, info.serialNumber, width);
    return PutAnswer(out, outLen, padded, sizeof(padded), false);
}

}  // namespace

int AnswerKeyParam(CDeviceList &devices, const SlotEntry *card, CK_SESSION_HANDLE hWork,
                   unsigned int selector, char *out, unsigned int *outLen) {
    CK_TOKEN_INFO info = {};
    int rc = devices.GetTokenInfo(card->slotId, &info);
    if (rc == static_cast<int>(CKR_TOKEN_NOT_RECOGNIZED)) {
        // An unrecognised token is no error here: every answer is empty.
        PutEmptyAnswer(out, outLen);
        return KEY_OK;
    }
    if (rc != KEY_OK) return Failed(outLen, rc);

    CK_ULONG certCount = 0;
    unsigned char record[KAVO_AUX_RECORD_SIZE] = {};
    if (selector == KAVO_PARAM_CERT_COUNT || selector == KAVO_PARAM_AUX_BYTE3 ||
        selector == KAVO_PARAM_AUX_BYTE2) {
        rc = devices.GetTokenAuxInfo(card, &certCount, record);
        if (rc != KEY_OK) return Failed(outLen, rc);
    }

    switch (selector) {
        case KAVO_PARAM_LABEL:
            return PutLabel(devices, hWork, info, out, outLen);
        case KAVO_PARAM_FREE_MEMORY:
            return PutDecimal(out, outLen, info.ulFreePublicMemory + info.ulFreePrivateMemory);
        case KAVO_PARAM_SERIAL:
            return PutSerial(info, out, outLen);
        case KAVO_PARAM_MANUFACTURER:
            return PutAnswer(out, outLen, info.manufacturerID,
                             TrimmedLength(info.manufacturerID, sizeof(info.manufacturerID)),
                             false);
        case KAVO_PARAM_CERT_COUNT:
            return PutDecimal(out, outLen, certCount);
        case KAVO_PARAM_AUX_BYTE3:
            return PutDecimal(out, outLen, record[3]);
        case KAVO_PARAM_TOTAL_PUBLIC_MEMORY:
            return PutDecimal(out, outLen, info.ulTotalPublicMemory);
        case KAVO_PARAM_FREE_PUBLIC_MEMORY:
            return PutDecimal(out, outLen, info.ulFreePublicMemory);
        case KAVO_PARAM_TOTAL_PRIVATE_MEMORY:
            return PutDecimal(out, outLen, info.ulTotalPrivateMemory);
        case KAVO_PARAM_FREE_PRIVATE_MEMORY:
            return PutDecimal(out, outLen, info.ulFreePrivateMemory);
        case KAVO_PARAM_HARDWARE_VERSION: {
            AnswerText text = VersionText(info.hardwareVersion);
            return PutAnswer(out, outLen, text.text, text.length, true);
        }
        case KAVO_PARAM_FREE_RSA_PAIRS: {
            CK_ULONG freePairs = 0;
            rc = devices.GetFreeRsanum(card, &freePairs);
            if (rc != KEY_OK) return Failed(outLen, rc);
            return PutDecimal(out, outLen, freePairs);
        }
        case KAVO_PARAM_AUX_BYTE2:
            return PutDecimal(out, outLen, record[2]);
        default:
            return KEY_ERR_PARAM;
    }
}

}  // namespace provision
