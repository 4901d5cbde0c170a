// The store's record codec: any bytes either fail to decode or decode to
// attributes (or token figures) that encode and decode back the same.
#include <cstdlib>

#include "softtoken/store/Codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    kst::Bytes in(data + 1, data + size);
    if (data[0] & 1) {
        kst::TokenSettings t;
        if (!kst::DecodeToken(in, t)) return 0;
        kst::TokenSettings again;
        if (!kst::DecodeToken(kst::EncodeToken(t), again) ||
            kst::EncodeToken(again) != kst::EncodeToken(t))
            std::abort();
        return 0;
    }
    kst::AttrMap attrs;
    if (!kst::DecodeAttrs(in, attrs)) return 0;
    kst::AttrMap again;
    if (!kst::DecodeAttrs(kst::EncodeAttrs(attrs), again) || !(again == attrs)) std::abort();
    return 0;
}
