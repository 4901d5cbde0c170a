// GetKavoKeyParam: every selector's answer, the capacity the caller states,
// and the token states that change an answer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kavocsp11/module_ext.h"
#include "kavokey_mp.h"
#include "tests/provision/ProvisionFixture.h"
#include "tests/support/TraceCapture.h"

namespace kavotest {
namespace {

// Queries the card parameters through QueryParam and checks four things together: result, reported
// length, answer bytes, and which buffer bytes were left alone. Tokens are set up through
// TestStore before a card is opened on them; KeyParamTest does this with the figures of Figures,
// while KeyParamFiguresTest leaves it to the test to call Open with its own. Later tests inject
// module faults and walk tables of labels and serial numbers whose answers follow special rules.
// The unwritten part of the buffer keeps a fill value, which is how writes past an answer are
// noticed.
TestToken Labelled(CK_SLOT_ID slot, const char *label) {
    TestToken t;
    t.slot = slot;
    t.label = label;
    return t;
}

// A token with figures of its own in slot 1.
kst::TokenSettings Figures() {
    kst::TokenSettings s;
    s.label = "KAVO TEST";
    s.manufacturer = "Kavo Works";
    s.serial = "1234567890ABCDEF";
    s.hardware = {2, 5};
    s.totalPublicMemory = 40000;
    s.totalPrivateMemory = 20000;
    // Bytes 2 and 3 are the ones queried. 200 does not fit a signed byte, so a signed reading
    // would answer -56.
    s.auxRecord = {0, 1, 7, 200, 4, 5, 6, 255};
    s.rsaCapacity = 8;
    return s;
}

// The token's figures are set before the library first reaches the module.
class KeyParamTest : public ::testing::Test {
protected:
    void SetUp() override { Open(Figures()); }
    // Changes the token first and opens the card second, so the card is opened on the new figures.
    void Open(const kst::TokenSettings &settings) {
        ASSERT_EQ(CKR_OK, store.Admin().UpdateToken(1, settings));
        card = OpenOnlyCard();
        ASSERT_TRUE(card);
    }
    // Declared before card, so it is destroyed after it and the card is released while the store
    // still exists.
    TestStore store;
    CardPtr card;
};

// Tests that set figures of their own.
class KeyParamFiguresTest : public KeyParamTest {
protected:
    // Opens nothing, so that the test can call Open once with changed figures.
    void SetUp() override {}
};

// Narrows to int as the answers do, which keeps the expectation equal even for a figure beyond 31
// bits.
std::string Decimal(CK_ULONG v) { return std::to_string(static_cast<int>(v)); }

TEST_F(KeyParamTest, EverySelectorAnswersTheTokensFigures) {
    // One certificate gives the count "1", and one public key leaves 8 - 1 = 7 free pairs.
    CreateObject(CKO_CERTIFICATE);
    CreateObject(CKO_PUBLIC_KEY);
    // Read after the objects are created, so the free memory figures match what the queries will
    // see.
    CK_TOKEN_INFO info = ModuleTokenInfo();
    // Decimal answers and the version are followed by a zero byte when there is room; the label,
    // serial number and manufacturer are not. The serial number answer is 32 bytes: 16 characters
    // and 16 zero bytes.
    struct Row {
        unsigned int selector;
        std::string answer;
        bool terminated;
    } const rows[] = {
        {KAVO_PARAM_LABEL, "KAVO TEST", false},
        {KAVO_PARAM_FREE_MEMORY, Decimal(info.ulFreePublicMemory + info.ulFreePrivateMemory), true},
        {KAVO_PARAM_SERIAL, std::string("1234567890ABCDEF") + std::string(16, '\0'), false},
        {KAVO_PARAM_MANUFACTURER, "Kavo Works", false},
        {KAVO_PARAM_CERT_COUNT, "1", true},
        {KAVO_PARAM_AUX_BYTE3, "200", true},
        {KAVO_PARAM_TOTAL_PUBLIC_MEMORY, "40000", true},
        {KAVO_PARAM_FREE_PUBLIC_MEMORY, Decimal(info.ulFreePublicMemory), true},
        {KAVO_PARAM_TOTAL_PRIVATE_MEMORY, "20000", true},
        {KAVO_PARAM_FREE_PRIVATE_MEMORY, Decimal(info.ulFreePrivateMemory), true},
        {KAVO_PARAM_HARDWARE_VERSION, "2.5", true},
        {KAVO_PARAM_FREE_RSA_PAIRS, "7", true},
        {KAVO_PARAM_AUX_BYTE2, "7", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE("selector " + std::to_string(row.selector));
        // 48 bytes hold the longest answer, 32, with room to see what follows it.
        ParamAnswer a = QueryParam(card.get(), row.selector, 48);
        ASSERT_EQ(KEY_OK, a.result);
        EXPECT_EQ(row.answer, a.Text());
        if (row.terminated) {
            // The terminator lies just past the reported length and is not counted in it.
            EXPECT_EQ(0, a.buffer[a.length]);
        } else {
            EXPECT_EQ(ParamAnswer::kFill, a.buffer[a.length]);
        }
        EXPECT_TRUE(a.UntouchedFrom(a.length + 1));
    }
}

// Every answer is refused when the capacity is one byte short, and given
// without terminator when it fits exactly; nothing past the capacity is
// ever written.
TEST_F(KeyParamTest, AnswersStayWithinTheStatedCapacity) {
    const unsigned int selectors[] = {1, 2, 3, 4, 7, 8, 9, 16, 17, 18, 19, 20, 21};
    for (unsigned int selector : selectors) {
        SCOPED_TRACE("selector " + std::to_string(selector));
        ParamAnswer full = QueryParam(card.get(), selector, 64);
        ASSERT_EQ(KEY_OK, full.result);
        // An empty answer would make full.length - 1 wrap around to a huge capacity.
        ASSERT_GT(full.length, 0u);

        // For the label "KAVO TEST" this states 8 bytes for 9 characters. The refusal reports
        // length 0 and writes nothing, not even a shortened answer.
        ParamAnswer shortBy1 = QueryParam(card.get(), selector, full.length - 1);
        EXPECT_EQ(KEY_ERR_PARAM, shortBy1.result);
        EXPECT_EQ(0u, shortBy1.length);
        EXPECT_TRUE(shortBy1.UntouchedFrom(0));

        ParamAnswer exact = QueryParam(card.get(), selector, full.length);
        EXPECT_EQ(KEY_OK, exact.result);
        EXPECT_EQ(full.Text(), exact.Text());
        // Also rules out a terminator here, since it would fall on the first byte past the
        // capacity.
        EXPECT_TRUE(exact.UntouchedFrom(full.length));
    }
}

TEST_F(KeyParamTest, UnknownSelectorsLeaveTheLengthAlone) {
    // The gaps between the known selectors, the values just outside them, and the largest unsigned
    // value.
    const unsigned int selectors[] = {0, 5, 6, 10, 11, 12, 13, 14, 15, 22, 0xFFFFFFFFu};
    for (unsigned int selector : selectors) {
        SCOPED_TRACE("selector " + std::to_string(selector));
        ParamAnswer a = QueryParam(card.get(), selector, 32);
        EXPECT_EQ(KEY_ERR_PARAM, a.result);
        // The length still holds the capacity passed in. A known selector that is refused sets it
        // to 0 instead.
        EXPECT_EQ(32u, a.length);
        EXPECT_TRUE(a.UntouchedFrom(0));
        EXPECT_STREQ("Invalid Input Parameter!", GetLastErrorMsg());
    }
}

TEST_F(KeyParamTest, CertificateCountWithCapacityZeroIsRefused) {
    // Even a count of "0" needs one byte, so no capacity is small enough to be skipped as empty.
    ParamAnswer a = QueryParam(card.get(), KAVO_PARAM_CERT_COUNT, 0);
    EXPECT_EQ(KEY_ERR_PARAM, a.result);
    EXPECT_EQ(0u, a.length);
}

TEST_F(KeyParamFiguresTest, MorePublicKeysThanCapacityLeaveNoFreePairs) {
    kst::TokenSettings s = Figures();
    s.rsaCapacity = 2;
    Open(s);
    // Three keys against a capacity of 2 would give -1; the answer stops at 0.
    for (int i = 0; i < 3; ++i) CreateObject(CKO_PUBLIC_KEY);
    ParamAnswer a = QueryParam(card.get(), KAVO_PARAM_FREE_RSA_PAIRS);
    EXPECT_EQ(KEY_OK, a.result);
    EXPECT_EQ("0", a.Text());
}

TEST_F(KeyParamTest, TracesTheDeviceListOperations) {
    // Opened after the fixture's card opening, so only the two queries are traced.
    TraceCapture traces;
    ASSERT_TRUE(traces.IsOpen());
    EXPECT_EQ(KEY_OK, QueryParam(card.get(), KAVO_PARAM_CERT_COUNT).result);
    EXPECT_EQ(KEY_OK, QueryParam(card.get(), KAVO_PARAM_FREE_RSA_PAIRS).result);
    EXPECT_EQ(1u, traces.Count("GetTokenAuxInfo"));
    EXPECT_EQ(1u, traces.Count("GetFreeRsanum"));
}

TEST_F(KeyParamFiguresTest, UnavailableMemoryFigureReadsMinusOne) {
    kst::TokenSettings s = Figures();
    // This PKCS#11 value has all bits set, which reads as -1 in 32 signed bits.
    s.totalPublicMemory = CK_UNAVAILABLE_INFORMATION;
    Open(s);
    ParamAnswer a = QueryParam(card.get(), KAVO_PARAM_TOTAL_PUBLIC_MEMORY);
    EXPECT_EQ(KEY_OK, a.result);
    EXPECT_EQ("-1", a.Text());
    EXPECT_EQ(2u, a.length);
}

TEST_F(KeyParamTest, UnrecognisedTokenAnswersEmpty) {
    SoftTokenControl control;
    // This code alone is answered as success with an empty, zeroed answer; the fault table below
    // shows CKR_DEVICE_ERROR from the same function coming back as the result.
    control.SetFault("C_GetTokenInfo", CKR_TOKEN_NOT_RECOGNIZED, true);
    ParamAnswer a = QueryParam(card.get(), KAVO_PARAM_HARDWARE_VERSION, 20);
    EXPECT_EQ(KEY_OK, a.result);
    EXPECT_EQ(0u, a.length);
    EXPECT_EQ(std::vector<unsigned char>(20, 0),
              std::vector<unsigned char>(a.buffer.begin(), a.buffer.begin() + 20));
    EXPECT_TRUE(a.UntouchedFrom(20));
}

// Keeps the injected code and the expected result apart, because a failed object search is not
// reported with the module's own code.
struct FaultCase {
    const char *name;
    unsigned int selector;
    const char *function;
    CK_RV rv;
    int result;
};

// Faults in token information, session opening and the E_Aux calls come back as they are. Faults
// in either search function become LAYER_ERR_NOT_FOUND.
const FaultCase kFaultCases[] = {
    {"TokenInfo", KAVO_PARAM_LABEL, "C_GetTokenInfo", CKR_DEVICE_ERROR,
     static_cast<int>(CKR_DEVICE_ERROR)},
    {"WorkingSession", KAVO_PARAM_LABEL, "C_OpenSession", CKR_SESSION_COUNT,
     static_cast<int>(CKR_SESSION_COUNT)},
    {"CertificateSearch", KAVO_PARAM_CERT_COUNT, "C_FindObjectsInit", CKR_DEVICE_ERROR,
     LAYER_ERR_NOT_FOUND},
    {"TokenRecord", KAVO_PARAM_AUX_BYTE2, "E_Aux2", CKR_FUNCTION_FAILED,
     static_cast<int>(CKR_FUNCTION_FAILED)},
    {"KeyPairCapacity", KAVO_PARAM_FREE_RSA_PAIRS, "E_Aux17", CKR_DEVICE_MEMORY,
     static_cast<int>(CKR_DEVICE_MEMORY)},
    {"PublicKeySearch", KAVO_PARAM_FREE_RSA_PAIRS, "C_FindObjects", CKR_DEVICE_ERROR,
     LAYER_ERR_NOT_FOUND},
};

TEST_F(KeyParamTest, FailureIsTheResultWithLengthZero) {
    SoftTokenControl control;
    for (const FaultCase &c : kFaultCases) {
        SCOPED_TRACE(c.name);
        // The search counts compared below must belong to this row only.
        control.ResetRecord();
        control.SetFault(c.function, c.rv, true);
        ParamAnswer a = QueryParam(card.get(), c.selector);
        control.ClearFaults();
        EXPECT_EQ(c.result, a.result);
        EXPECT_EQ(0u, a.length);
        // Holds as 0 = 0 for queries without a search. When C_FindObjectsInit itself fails,
        // C_FindObjectsFinal is still expected once for it.
        EXPECT_EQ(control.CallCount("C_FindObjectsInit"), control.CallCount("C_FindObjectsFinal"))
            << "every search tried is ended, a failed one included";
        // The failure is what GetLastErrorMsg explains.
        EXPECT_STREQ("Please check pkcs#11 CKR_XXXX", GetLastErrorMsg());
    }
}

// An empty answer stands for two outcomes, told apart by result: success with nothing to report,
// or a refusal.
struct LabelCase {
    const char *name;
    const char *label;
    unsigned int capacity;
    int result;
    const char *answer;
};

// A label such as "MirelLite-X2" on a token without objects is answered as empty, while "MirelPr"
// is given as it stands. "ABC" fits a capacity of 3 exactly and is refused at 2.
const LabelCase kLabelCases[] = {
    {"BlankLiteWithoutObjects", "MirelLite-X2", 32, KEY_OK, ""},
    {"ShorterThanBlankLabel", "MirelPr", 32, KEY_OK, "MirelPr"},
    {"ThreeLettersInCapacityThree", "ABC", 3, KEY_OK, "ABC"},
    {"ThreeLettersInCapacityTwo", "ABC", 2, KEY_ERR_PARAM, ""},
};

// One token per label, each opened by its label; none holds objects.
TEST(KeyParamLabelTest, LabelAnswers) {
    TestStore store({Labelled(1, "MirelLite-X2"), Labelled(2, "MirelPr"), Labelled(3, "ABC")});
    for (const LabelCase &c : kLabelCases) {
        SCOPED_TRACE(c.name);
        CardHandle handle = nullptr;
        ASSERT_EQ(KEY_OK, OpenSpecCard(&handle, c.label));
        CardPtr card(handle);
        ParamAnswer a = QueryParam(card.get(), KAVO_PARAM_LABEL, c.capacity);
        EXPECT_EQ(c.result, a.result);
        EXPECT_EQ(std::string(c.answer), a.Text());
        EXPECT_EQ(std::strlen(c.answer), a.length);
        // Only a successful empty answer clears the buffer; a refused one leaves it alone.
        if (c.result == KEY_OK && a.length == 0) {
            // The empty answer zeroes the buffer within the capacity.
            EXPECT_EQ(std::vector<unsigned char>(c.capacity, 0),
                      std::vector<unsigned char>(a.buffer.begin(), a.buffer.begin() + c.capacity));
        }
        EXPECT_TRUE(a.UntouchedFrom(c.capacity));
    }
}

TEST(KeyParamLabelTest, BlankLabelIsAnsweredOnceTheTokenHoldsAnObject) {
    TestStore store({Labelled(1, "MirelPro-H")});
    CardPtr card = OpenOnlyCard();
    ASSERT_TRUE(card);
    // Both queries use the same open card, so the change of answer must come from looking at the
    // token's objects again.
    ParamAnswer before = QueryParam(card.get(), KAVO_PARAM_LABEL);
    EXPECT_EQ(KEY_OK, before.result);
    EXPECT_EQ(0u, before.length);

    CreateObject(CKO_CERTIFICATE);
    ParamAnswer after = QueryParam(card.get(), KAVO_PARAM_LABEL);
    EXPECT_EQ(KEY_OK, after.result);
    EXPECT_EQ("MirelPro-H", after.Text());
    EXPECT_EQ(10u, after.length);
}

struct SerialCase {
    const char *label;
    const char *serial;
    // A std::string because some answers contain zero bytes, at which a plain C string would end.
    std::string answer;
};

TEST(KeyParamSerialTest, SerialAnswers) {
    // A serial number ending in "0000" is cut to its first 12 characters. Others fill 32 bytes:
    // "K42" becomes 3 characters, 13 blanks up to 16, then 16 zero bytes.
    const SerialCase cases[] = {
        {"ENDS0000", "1234567890120000", "123456789012"},
        {"OTHER", "1234567890120001", std::string("1234567890120001") + std::string(16, '\0')},
        {"SHORT", "K42", std::string("K42") + std::string(13, ' ') + std::string(16, '\0')},
    };
    std::vector<TestToken> tokens;
    CK_SLOT_ID slot = 1;
    for (const SerialCase &c : cases) {
        TestToken t;
        // Each token gets its own slot and label, and the label is what finds it again in the
        // second loop.
        t.slot = slot++;
        t.label = c.label;
        t.serial = c.serial;
        tokens.push_back(t);
    }
    TestStore store(tokens);
    for (const SerialCase &c : cases) {
        SCOPED_TRACE(c.label);
        CardHandle handle = nullptr;
        ASSERT_EQ(KEY_OK, OpenSpecCard(&handle, c.label));
        CardPtr card(handle);
        ParamAnswer a = QueryParam(card.get(), KAVO_PARAM_SERIAL, 40);
        EXPECT_EQ(KEY_OK, a.result);
        EXPECT_EQ(c.answer, a.Text());
        // With 40 bytes stated and at most 32 used, this shows that the serial number gets no
        // terminator, even the shortened one.
        EXPECT_TRUE(a.UntouchedFrom(a.length));
    }
}

}  // namespace
}  // namespace kavotest
