// Answers of the key parameter query stay within the caller's capacity.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kavokey_mp.h"
#include "provision/ParamAnswer.h"

namespace {

// Checks the two helpers behind the query answers without a token: PutAnswer, which copies an
// answer into the caller's buffer, and DecimalText, which turns a figure into text. The buffer is
// filled with this guard value before each call, so a byte that still holds it was not written. A
// table drives the PutAnswer test, one row per relation between answer length and capacity.
constexpr unsigned char kGuard = 0xA5;

struct CapacityCase {
    const char *name;
    const char *answer;
    unsigned int capacity;
    bool terminate;
    int result;
    unsigned int length;  // reported length
    bool terminatorWritten;
};

class PutAnswerTest : public ::testing::TestWithParam<CapacityCase> {};

TEST_P(PutAnswerTest, WritesOnlyWithinCapacity) {
    const CapacityCase &c = GetParam();
    // Larger than the biggest capacity in the table, 32, so there are guard bytes to watch past
    // the end in each case.
    unsigned char buffer[64];
    std::memset(buffer, kGuard, sizeof(buffer));
    // Goes in as the capacity and comes back as the answer's length, or 0 after a refusal.
    unsigned int length = c.capacity;
    const size_t answerLength = std::strlen(c.answer);

    EXPECT_EQ(c.result, provision::PutAnswer(reinterpret_cast<char *>(buffer), &length, c.answer,
                                             answerLength, c.terminate));
    EXPECT_EQ(c.length, length);
    for (unsigned int i = c.capacity; i < sizeof(buffer); ++i) {
        ASSERT_EQ(kGuard, buffer[i]) << "byte " << i << " past the capacity was written";
    }
    if (c.result == KEY_OK) {
        EXPECT_EQ(0, std::memcmp(buffer, c.answer, answerLength));
        if (c.terminatorWritten) {
            EXPECT_EQ(0, buffer[answerLength]);
        } else if (answerLength < sizeof(buffer)) {
            // With "ABC" and capacity 32, byte 3 must keep the guard although a terminator would
            // fit.
            EXPECT_EQ(kGuard, buffer[answerLength]);
        }
    } else {
        EXPECT_EQ(kGuard, buffer[0]) << "a refused answer writes nothing";
    }
}

// "3000" needs 4 bytes: capacity 5 leaves room for the terminator, 4 takes the digits alone, and 3
// is refused.
const CapacityCase kCapacityCases[] = {
    {"DecimalWithRoomForTerminator", "3000", 5, true, KEY_OK, 4, true},
    {"DecimalFillingCapacityHasNoTerminator", "3000", 4, true, KEY_OK, 4, false},
    {"DecimalLongerThanCapacity", "3000", 3, true, KEY_ERR_PARAM, 0, false},
    {"DecimalWithCapacityZero", "0", 0, true, KEY_ERR_PARAM, 0, false},
    {"BytesFillingCapacity", "ABC", 3, false, KEY_OK, 3, false},
    {"BytesNeverTerminated", "ABC", 32, false, KEY_OK, 3, false},
    {"BytesLongerThanCapacity", "ABC", 2, false, KEY_ERR_PARAM, 0, false},
};

// The row's name becomes part of the test name, so it must be unique and free of blanks and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Capacities, PutAnswerTest, ::testing::ValuesIn(kCapacityCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(DecimalTextTest, FiguresReadAsTheir32BitSignedValue) {
    // The values sit at the edges of the signed range: 0x7FFFFFFF stays positive, and one more
    // reads as -2147483648.
    struct {
        CK_ULONG value;
        const char *text;
    } const cases[] = {
        {0, "0"},
        {3000, "3000"},
        {CK_UNAVAILABLE_INFORMATION, "-1"},
        {0x80000000UL, "-2147483648"},
        {0x7FFFFFFFUL, "2147483647"},
    };
    for (const auto &c : cases) {
        provision::AnswerText text = provision::DecimalText(c.value);
        // Built from pointer and length, so the comparison covers the reported length and needs no
        // terminator.
        EXPECT_EQ(std::string(c.text), std::string(text.text, text.length)) << c.value;
    }
}

}  // namespace
