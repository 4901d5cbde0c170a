// Block padding of the symmetric ciphers: p = B - (L mod B) bytes of value p,
// always added, so a whole block is appended to data of a block multiple.
#include <cstring>

#include "token/Pkcs11Layer.h"

int CPkcs11Layer::PadData(unsigned long blockSize, const unsigned char *in, unsigned long inLen,
                          unsigned char *out, unsigned long *outLen) {
    return LayerOp([&]() -> int {
        if (in == nullptr || out == nullptr || outLen == nullptr || blockSize == 0 ||
            blockSize > 255)
            return KEY_ERR_PARAM;
        const unsigned long pad = blockSize - inLen % blockSize;
        if (inLen > static_cast<unsigned long>(-1) - pad) return KEY_ERR_PARAM;
        const unsigned long padded = inLen + pad;
        if (*outLen < padded) return KEY_ERR_PARAM;
        if (inLen) std::memmove(out, in, inLen);
        std::memset(out + inLen, static_cast<int>(pad), pad);
        *outLen = padded;
        return KEY_OK;
    });
}

int CPkcs11Layer::UnpadData(unsigned long blockSize, const unsigned char *in, unsigned long inLen,
                            unsigned char *out, unsigned long *outLen) {
    return LayerOp([&]() -> int {
        if (in == nullptr || blockSize == 0 || inLen == 0 || inLen % blockSize != 0)
            return KEY_ERR_PARAM;
        // Only the last byte is consulted; a value of 0 removes nothing.
        const unsigned long pad = in[inLen - 1];
        if (pad > inLen) return KEY_ERR_PARAM;
        const unsigned long plain = inLen - pad;
        if (out == nullptr || outLen == nullptr || *outLen < plain) return KEY_ERR_PARAM;
        if (plain) std::memmove(out, in, plain);
        *outLen = plain;
        return KEY_OK;
    });
}
