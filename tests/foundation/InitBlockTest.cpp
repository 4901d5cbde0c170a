// The initialisation block's decoder reads back every field the encoder
// wrote, each at its own width (the encoder's bytes themselves are checked
// against the documented layout by the provisioning suite).
#include <gtest/gtest.h>

#include "common/InitBlock.h"

TEST(InitBlock, DecoderReadsBackEveryField) {
    static const unsigned char pin[] = "12345678";
    common::TokenInitFields in;
    // Every field a value of its own that fills its full width.
    in.leadIn = 0xA1;
    in.reserved1 = 0xA2;
    in.initArg5 = 0xB3B2B1B0u;
    in.reserved6 = 0xC3C2C1C0u;
    in.initArg1 = 0xD3D2D1D0u;
    in.userPin = pin;
    in.fixed18 = 0xE1;
    in.fixed19 = 0xE2;
    in.profileByte = 0xE3;
    in.fixed21 = 0xE4;
    in.publicMemory = 0xF3F2F1F0u;
    in.privateMemory = 0x83828180u;
    in.reserved30 = 0x93929190u;
    in.reserved34 = 0x71;
    in.fixed35 = 0x72;
    in.reserved36 = 0x6261;

    const common::TokenInitBlock block = common::EncodeTokenInit(in);
    ASSERT_EQ(block.size(), 34 + sizeof(void *));
    const common::TokenInitFields out = common::DecodeTokenInit(block.data());
    EXPECT_EQ(out.leadIn, in.leadIn);
    EXPECT_EQ(out.reserved1, in.reserved1);
    EXPECT_EQ(out.initArg5, in.initArg5);
    EXPECT_EQ(out.reserved6, in.reserved6);
    EXPECT_EQ(out.initArg1, in.initArg1);
    EXPECT_EQ(out.userPin, pin);
    EXPECT_EQ(out.fixed18, in.fixed18);
    EXPECT_EQ(out.fixed19, in.fixed19);
    EXPECT_EQ(out.profileByte, in.profileByte);
    EXPECT_EQ(out.fixed21, in.fixed21);
    EXPECT_EQ(out.publicMemory, in.publicMemory);
    EXPECT_EQ(out.privateMemory, in.privateMemory);
    EXPECT_EQ(out.reserved30, in.reserved30);
    EXPECT_EQ(out.reserved34, in.reserved34);
    EXPECT_EQ(out.fixed35, in.fixed35);
    EXPECT_EQ(out.reserved36, in.reserved36);
    // The last two bytes are the 16-bit field, little-endian.
    EXPECT_EQ(block[block.size() - 2], 0x61);
    EXPECT_EQ(block[block.size() - 1], 0x62);
}
