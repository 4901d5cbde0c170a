// The library's block padding, on its own: no token work is involved.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "kavokey_mp.h"
#include "tests/support/TestStore.h"
#include "token/DeviceList.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Rising bytes from 0xA0. At the longest length used here, 17, they end at 0xB0, so no data byte
// can pass for a padding value (at most 16) or for the 0xEE guard.
Bytes Sequence(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(0xA0 + i);
    return b;
}

// n bytes: head, then filler, then last.
Bytes Block(std::initializer_list<unsigned char> head, size_t n, unsigned char last) {
    // n must exceed the size of head, or the resize would cut head short. Block({1, 2, 3}, 8, 1)
    // gives 1, 2, 3, four times 0x11, then 1.
    Bytes b(head);
    b.resize(n - 1, 0x11);
    b.push_back(last);
    return b;
}

TEST(PadData, AppendsPaddingOfItsOwnLengthAlwaysAtLeastOneByte) {
    kavotest::TestStore store;
    struct Case {
        unsigned long block;
        size_t length;
        unsigned long padded;
    } cases[] = {{8, 0, 8},   {8, 1, 8},    {8, 7, 8},    {8, 8, 16},
                 {16, 0, 16}, {16, 15, 16}, {16, 16, 32}, {16, 17, 32}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "block " << c.block << ", length " << c.length);
        const Bytes in = Sequence(c.length);
        // Four guard bytes lie behind the padded length, while outLen names only the padded length
        // as capacity.
        Bytes out(c.padded + 4, 0xEE);
        unsigned long outLen = static_cast<unsigned long>(c.padded);
        // An empty vector may hand out a null pointer, which PadData refuses, so the zero-length
        // cases point at a real byte instead.
        const unsigned char none = 0;
        const unsigned char *data = in.empty() ? &none : in.data();
        ASSERT_EQ(GetDeviceList()->PadData(c.block, data, c.length, out.data(), &outLen), KEY_OK);
        ASSERT_EQ(outLen, c.padded);
        // For block 8, length 7 gives a pad of 1, while length 8 gives a whole further block of 8.
        const unsigned long pad = c.padded - c.length;
        EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin()));
        for (unsigned long i = c.length; i < c.padded; ++i) EXPECT_EQ(out[i], pad) << "byte " << i;
        EXPECT_EQ(out[c.padded], 0xEE) << "written past the padded length";
    }
}

TEST(PadData, RefusesTooSmallOutputAndNullBuffers) {
    kavotest::TestStore store;
    CDeviceList *layer = GetDeviceList();
    const Bytes in = Sequence(8);
    Bytes out(16, 0xEE);
    // Eight bytes at block size 8 need 16, so 15 is one short. The refusal must leave both the
    // length and the buffer as they were.
    unsigned long outLen = 15;
    EXPECT_EQ(layer->PadData(8, in.data(), 8, out.data(), &outLen), KEY_ERR_PARAM);
    EXPECT_EQ(outLen, 15u);
    EXPECT_EQ(out, Bytes(16, 0xEE));
    // The capacity is enough again, so the null pointer alone can cause each of the next two
    // refusals.
    outLen = 16;
    EXPECT_EQ(layer->PadData(8, nullptr, 8, out.data(), &outLen), KEY_ERR_PARAM);
    EXPECT_EQ(layer->PadData(8, in.data(), 8, nullptr, &outLen), KEY_ERR_PARAM);
    EXPECT_EQ(layer->GetLayerError(), KEY_ERR_PARAM);
}

TEST(UnpadData, RemovesWhatTheLastByteSaysWithinTheCapacity) {
    kavotest::TestStore store;
    struct Case {
        const char *name;
        Bytes in;
        unsigned long capacity;
        int result;
        size_t plainLength;  // when the result is KEY_OK
    } cases[] = {
        {"one byte of padding", Block({1, 2, 3}, 8, 1), 8, KEY_OK, 7},
        {"whole padding block", Bytes(16, 8), 8, KEY_OK, 8},
        {"exact capacity", Block({}, 8, 3), 5, KEY_OK, 5},
        {"capacity one short", Block({}, 8, 3), 4, KEY_ERR_PARAM, 0},
        // Only the last byte is consulted: 0 removes nothing, and a value
        // above the block size but within the data is taken as it is.
        {"zero removes nothing", Block({}, 8, 0), 8, KEY_OK, 8},
        {"larger than a block", Block({}, 16, 12), 16, KEY_OK, 4},
        {"larger than the data", Block({}, 8, 9), 16, KEY_ERR_PARAM, 0},
        {"not a block multiple", Bytes(12, 4), 16, KEY_ERR_PARAM, 0},
        {"empty", Bytes(), 16, KEY_ERR_PARAM, 0},
    };
    // The plain length is the input length less the last byte: 8 - 3 = 5 in the capacity cases, 16
    // - 12 = 4 for the value larger than a block. Twelve bytes ending in 4 would leave 8 by that
    // sum, but are refused because 12 is not a multiple of 8.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out(c.capacity + 1, 0xEE);
        unsigned long outLen = c.capacity;
        // The empty case passes a valid pointer, so that the zero length is what gets refused and
        // not a null argument.
        const unsigned char *in = c.in.empty() ? out.data() : c.in.data();
        ASSERT_EQ(GetDeviceList()->UnpadData(8, in, static_cast<unsigned long>(c.in.size()),
                                             out.data(), &outLen),
                  c.result);
        if (c.result != KEY_OK) {
            EXPECT_EQ(outLen, c.capacity) << "capacity changed on failure";
            EXPECT_EQ(out, Bytes(c.capacity + 1, 0xEE)) << "output written on failure";
            continue;
        }
        ASSERT_EQ(outLen, c.plainLength);
        EXPECT_TRUE(
            std::equal(out.begin(), out.begin() + static_cast<long>(c.plainLength), c.in.begin()));
        // The byte right behind the plain text keeps its guard value, so the padding was not
        // copied out with the data.
        EXPECT_EQ(out[c.plainLength], 0xEE);
    }
}

}  // namespace
