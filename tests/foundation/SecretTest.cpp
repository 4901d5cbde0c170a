// The secret buffer: its bytes survive its own growth and moves, and every
// way of letting go of them leaves nothing behind in the buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Secret.h"

TEST(Secret, AppendKeepsEveryByteAcrossGrowth) {
    common::SecretBytes secret;
    std::string expected;
    for (int i = 0; i < 300; ++i) {
        const char chunk[3] = {static_cast<char>(i), static_cast<char>(i >> 8), 'x'};
        secret.append(chunk, i % 3 + 1);
        expected.append(chunk, static_cast<size_t>(i % 3 + 1));
        if (i % 7 == 0) {
            secret.push_back('#');
            expected.push_back('#');
        }
    }
    ASSERT_EQ(secret.size(), expected.size());
    EXPECT_EQ(std::string(secret.chars(), secret.size()), expected);
}

TEST(Secret, MovesHandOverTheBytesAndResizeZeroFills) {
    common::SecretBytes a("pin-1234", 8);
    common::SecretBytes b(std::move(a));
    EXPECT_EQ(std::string(b.chars(), b.size()), "pin-1234");
    common::SecretBytes c("old", 3);
    c = std::move(b);
    EXPECT_EQ(std::string(c.chars(), c.size()), "pin-1234");
    c.resize(4);
    EXPECT_EQ(std::string(c.chars(), c.size()), std::string(4, '\0'));
    c.clear();
    EXPECT_TRUE(c.empty());
}

TEST(Secret, WipeZeroesMemoryAndEmptiesVectors) {
    unsigned char raw[16];
    for (unsigned char &b : raw) b = 0xA5;
    common::Wipe(raw + 4, 8);
    for (size_t i = 0; i < sizeof raw; ++i)
        EXPECT_EQ(raw[i], i >= 4 && i < 12 ? 0 : 0xA5) << "byte " << i;
    common::Wipe(nullptr, 5);  // nothing to do, no crash

    std::vector<unsigned char> key(32, 0x5A);
    const unsigned char *storage = key.data();
    common::Wipe(key);
    EXPECT_TRUE(key.empty());
    // The memory stays the vector's (clear keeps the capacity): it is zero.
    for (size_t i = 0; i < 32; ++i) EXPECT_EQ(storage[i], 0) << "byte " << i;
}
