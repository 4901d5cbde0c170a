#include "common/InitBlock.h"

#include <cstddef>
#include <type_traits>

namespace common {

namespace {

// One place per field: the encoder and the decoder walk the same list, so
// the two cannot disagree on an offset or a width.
template <typename Visit>
void EachField(Visit &&visit, TokenInitFields &f, uintptr_t &pinAddress) {
    visit(KAVO_INIT_OFF(0), f.leadIn);
    visit(KAVO_INIT_OFF(1), f.reserved1);
    visit(KAVO_INIT_OFF(2), f.initArg5);
    visit(KAVO_INIT_OFF(6), f.reserved6);
    visit(KAVO_INIT_OFF(10), f.initArg1);
    visit(KAVO_INIT_OFF(14), pinAddress);
    visit(KAVO_INIT_OFF(18), f.fixed18);
    visit(KAVO_INIT_OFF(19), f.fixed19);
    visit(KAVO_INIT_OFF(20), f.profileByte);
    visit(KAVO_INIT_OFF(21), f.fixed21);
    visit(KAVO_INIT_OFF(22), f.publicMemory);
    visit(KAVO_INIT_OFF(26), f.privateMemory);
    visit(KAVO_INIT_OFF(30), f.reserved30);
    visit(KAVO_INIT_OFF(34), f.reserved34);
    visit(KAVO_INIT_OFF(35), f.fixed35);
    visit(KAVO_INIT_OFF(36), f.reserved36);
}

static_assert(sizeof(uintptr_t) == KAVO_INIT_ADDR_WIDTH, "the address field is pointer-wide");

}  // namespace

TokenInitBlock EncodeTokenInit(const TokenInitFields &fields) {
    TokenInitBlock block{};
    TokenInitFields f = fields;
    uintptr_t pin = reinterpret_cast<uintptr_t>(f.userPin);
    EachField(
        [&block](size_t offset, auto value) {
            for (size_t i = 0; i < sizeof value; ++i)
                block[offset + i] =
                    static_cast<unsigned char>(static_cast<uint64_t>(value) >> (8 * i));
        },
        f, pin);
    return block;
}

TokenInitFields DecodeTokenInit(const unsigned char *block) {
    TokenInitFields f;
    uintptr_t pin = 0;
    EachField(
        [block](size_t offset, auto &value) {
            uint64_t v = 0;
            for (size_t i = 0; i < sizeof value; ++i)
                v |= static_cast<uint64_t>(block[offset + i]) << (8 * i);
            value = static_cast<std::remove_reference_t<decltype(value)>>(v);
        },
        f, pin);
    f.userPin = reinterpret_cast<const unsigned char *>(pin);
    return f;
}

}  // namespace common
