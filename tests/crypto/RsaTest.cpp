// EncryptData and DecryptData with the key pairs of a container.
#include "tests/crypto/CryptoFixture.h"
#include "tests/crypto/Reference.h"

namespace cryptotest {
namespace {

// The direct calls below pass "ABC" and 3 as literals, and must change together with this name.
const std::string kContainer = "ABC";

// The bytes depend on the position alone, so a test can build the expected text again instead of
// keeping it. Byte 90 (0x5A) is zero, so longer messages also check that a zero inside the data
// does not end it early.
Bytes Message(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(0x5A ^ i);
    return b;
}

using RsaExport = int(KAVO_API *)(CardHandle, const char *, int, int, const unsigned char *,
                                  unsigned long, unsigned char *, unsigned long *);

// Tests that only need a result code and the output go through Run. Those that check what a failed
// call leaves in the caller's buffer or length call the exports directly, because Run throws both
// away.
class RsaTest : public CryptoTest {
protected:
    // Runs an RSA export on the test container; the output, or empty.
    Bytes Run(RsaExport fn, int keySpec, const Bytes &in, int *rc, unsigned long capacity = 1024,
              const std::string &container = kContainer) {
        // The buffer is exactly as large as the capacity passed in, and is cut to the reported
        // length on success. On failure it becomes empty, so a comparison with a non-empty plain
        // text fails as well.
        Bytes out(capacity);
        unsigned long len = capacity;
        *rc = fn(m_card, container.c_str(), static_cast<int>(container.size()), keySpec, in.data(),
                 static_cast<unsigned long>(in.size()), out.data(), &len);
        out.resize(*rc == KEY_OK ? len : 0);
        return out;
    }
};

TEST_F(RsaTest, BothPairsRoundTripAtEveryModulusLength) {
    struct Case {
        const char *name;
        const char *pem;
    } cases[] = {
        {"1024", kRsa1024Pem}, {"2048", kRsa2048Pem}, {"3072", kRsa3072Pem}, {"4096", kRsa4096Pem}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const RsaKeyPair pair = LoadKeyPair(c.pem);
        // Each modulus size gets its own container, so the pairs of an earlier round are not in
        // the way. The same pair serves both key specs.
        const std::string container = std::string("K") + c.name;
        ImportKeyPair(container, KEY_SPEC_EXCHANGE, pair);
        ImportKeyPair(container, KEY_SPEC_SIGNATURE, pair);
        const size_t k = pair.modulusBytes;
        // PKCS#1 v1.5 takes 11 bytes of each block: two at the front, at least eight of padding
        // and a zero separator. With a 1024-bit key k is 128, so 117 bytes is the longest message.
        for (size_t length : {size_t(1), k - 11}) {
            const Bytes plain = Message(length);
            int rc = 0;
            const Bytes sealed = Run(EncryptData, KEY_SPEC_EXCHANGE, plain, &rc, 1024, container);
            ASSERT_EQ(rc, KEY_OK);
            EXPECT_EQ(sealed.size(), k);
            EXPECT_EQ(Run(DecryptData, KEY_SPEC_EXCHANGE, sealed, &rc, 1024, container), plain);
            EXPECT_EQ(rc, KEY_OK);

            // Private-key encryption, recovered with the public key in the
            // library: the modulus is read at its real length.
            const Bytes signed_ = Run(EncryptData, KEY_SPEC_SIGNATURE, plain, &rc, 1024, container);
            ASSERT_EQ(rc, KEY_OK);
            EXPECT_EQ(signed_.size(), k);
            EXPECT_EQ(Run(DecryptData, KEY_SPEC_SIGNATURE, signed_, &rc, 1024, container), plain);
            EXPECT_EQ(rc, KEY_OK);
        }
    }
}

TEST_F(RsaTest, InteroperatesWithOpensslThroughTheExportedPublicKey) {
    const RsaKeyPair pair = LoadKeyPair(kRsa2048Pem);
    ImportKeyPair(kContainer, KEY_SPEC_EXCHANGE, pair);
    ImportKeyPair(kContainer, KEY_SPEC_SIGNATURE, pair);
    const Bytes plain = Message(200);

    // Here openssl encrypts and the token decrypts, so an error made alike in both directions of
    // the library cannot hide. The 200 bytes fit the 245 that a 2048-bit key allows.
    const Bytes sealed = ReferenceRsaEncrypt(ExportPublicKey(kContainer, KEY_SPEC_EXCHANGE), plain);
    int rc = 0;
    EXPECT_EQ(Run(DecryptData, KEY_SPEC_EXCHANGE, sealed, &rc), plain);
    EXPECT_EQ(rc, KEY_OK);

    // The opposite direction: the token makes the private-key block and openssl opens it with the
    // exported public key.
    const Bytes signed_ = Run(EncryptData, KEY_SPEC_SIGNATURE, plain, &rc);
    ASSERT_EQ(rc, KEY_OK);
    EXPECT_EQ(ReferenceVerifyRecover(ExportPublicKey(kContainer, KEY_SPEC_SIGNATURE), signed_),
              plain);
}

TEST_F(RsaTest, KeySpecOutsideOneAndTwoIsRefusedBeforeAnyPrompt) {
    // The counts checked at the end must cover the refused calls alone, without what the set-up
    // did.
    m_control.ResetRecord();
    for (RsaExport fn : {EncryptData, DecryptData}) {
        for (int spec : {0, 3, -1}) {
            int rc = 0;
            Run(fn, spec, Message(16), &rc);
            EXPECT_EQ(rc, KEY_ERR_PARAM) << "key spec " << spec;
        }
    }
    EXPECT_EQ(m_prompt.PinDialogsShown(), 0);
    EXPECT_EQ(m_control.CallCount("C_GetSessionInfo"), 0u);
    EXPECT_EQ(m_control.CallCount("C_FindObjectsInit"), 0u);
    // The check allows a session to be opened before the key spec is looked at, as long as it is
    // closed again.
    EXPECT_EQ(m_control.CallCount("C_OpenSession"), m_control.CallCount("C_CloseSession"));
    EXPECT_STREQ(GetLastErrorMsg(), "Invalid Input Parameter!");
}

TEST_F(RsaTest, NullArgumentsAreRefused) {
    const Bytes in = Message(16);
    Bytes out(256);
    unsigned long len = 256;
    // Each call has one null argument and otherwise valid ones, so the refusal can only come from
    // that argument. No key is imported, and none is needed, because the check comes before the
    // lookup.
    for (RsaExport fn : {EncryptData, DecryptData}) {
        for (int spec : {KEY_SPEC_EXCHANGE, KEY_SPEC_SIGNATURE}) {
            EXPECT_EQ(fn(nullptr, "ABC", 3, spec, in.data(), 16, out.data(), &len), KEY_ERR_PARAM);
            EXPECT_EQ(fn(m_card, nullptr, 3, spec, in.data(), 16, out.data(), &len), KEY_ERR_PARAM);
            EXPECT_EQ(fn(m_card, "ABC", 3, spec, nullptr, 16, out.data(), &len), KEY_ERR_PARAM);
            EXPECT_EQ(fn(m_card, "ABC", 3, spec, in.data(), 16, nullptr, &len), KEY_ERR_PARAM);
            EXPECT_EQ(fn(m_card, "ABC", 3, spec, in.data(), 16, out.data(), nullptr),
                      KEY_ERR_PARAM);
        }
    }
    EXPECT_EQ(m_prompt.PinDialogsShown(), 0);
}

TEST_F(RsaTest, EncryptionAsksForThePinEvenWithThePublicKey) {
    const RsaKeyPair pair = LoadKeyPair(kRsa1024Pem);
    ImportKeyPair(kContainer, KEY_SPEC_EXCHANGE, pair);
    // ImportKeyPair left the user logged in. ResetPIN ends that login, without which the next call
    // would have no reason to ask for the PIN.
    ASSERT_EQ(ResetPIN(m_card), KEY_OK);
    m_control.ResetRecord();
    m_prompt.CancelPin();
    int rc = 0;
    Run(EncryptData, KEY_SPEC_EXCHANGE, Message(16), &rc);
    EXPECT_EQ(rc, LAYER_ERR_CANCELLED);
    // The dialog was shown once, and cancelling it stopped the call before either a login or an
    // encryption reached the module.
    EXPECT_EQ(m_prompt.PinDialogsShown(), 1);
    EXPECT_EQ(m_control.CallCount("C_Login"), 0u);
    EXPECT_EQ(m_control.CallCount("C_EncryptInit"), 0u);

    m_prompt.EnterPin(kavotest::kUserPin);
    const Bytes sealed = Run(EncryptData, KEY_SPEC_EXCHANGE, Message(16), &rc);
    EXPECT_EQ(rc, KEY_OK);
    // The login now lasts: decryption asks nothing more.
    EXPECT_EQ(Run(DecryptData, KEY_SPEC_EXCHANGE, sealed, &rc), Message(16));
    // The count runs on from the cancelled attempt: one dialog cancelled, one answered, and none
    // for the decryption.
    EXPECT_EQ(m_prompt.PinDialogsShown(), 2);
}

TEST_F(RsaTest, RecoveryWithThePublicKeyNeverAsksForThePin) {
    const RsaKeyPair pair = LoadKeyPair(kRsa2048Pem);
    ImportKeyPair(kContainer, KEY_SPEC_SIGNATURE, pair);
    int rc = 0;
    // Making the block needs the private key and so the login. It has to happen before ResetPIN,
    // so that the recovery below starts logged out.
    const Bytes signed_ = Run(EncryptData, KEY_SPEC_SIGNATURE, Message(32), &rc);
    ASSERT_EQ(rc, KEY_OK);
    ASSERT_EQ(ResetPIN(m_card), KEY_OK);
    m_control.ResetRecord();
    EXPECT_EQ(Run(DecryptData, KEY_SPEC_SIGNATURE, signed_, &rc), Message(32));
    EXPECT_EQ(rc, KEY_OK);
    EXPECT_EQ(m_prompt.PinDialogsShown(), 0);
    EXPECT_EQ(m_control.CallCount("C_Login"), 0u);
}

TEST_F(RsaTest, TokenPathFailuresAllReadNotFound) {
    const RsaKeyPair pair = LoadKeyPair(kRsa2048Pem);
    ImportKeyPair(kContainer, KEY_SPEC_EXCHANGE, pair);
    ImportKeyPair(kContainer, KEY_SPEC_SIGNATURE, pair);
    const size_t k = pair.modulusBytes;
    int rc = 0;
    const Bytes sealed = Run(EncryptData, KEY_SPEC_EXCHANGE, Message(16), &rc);
    ASSERT_EQ(rc, KEY_OK);
    // Garbage of the full block length, so that the length is not what gets it refused.
    Bytes garbage(k, 0x42);

    struct Case {
        const char *name;
        RsaExport fn;
        int spec;
        Bytes in;
        unsigned long capacity;
    } cases[] = {
        {"encrypt input over k - 11", EncryptData, KEY_SPEC_EXCHANGE, Message(k - 10), 1024},
        {"encrypt output below k", EncryptData, KEY_SPEC_EXCHANGE, Message(16),
         static_cast<unsigned long>(k - 1)},
        {"sign input over k - 11", EncryptData, KEY_SPEC_SIGNATURE, Message(k - 10), 1024},
        {"sign output below k", EncryptData, KEY_SPEC_SIGNATURE, Message(16),
         static_cast<unsigned long>(k - 1)},
        {"decrypt input shorter than k", DecryptData, KEY_SPEC_EXCHANGE,
         Bytes(sealed.begin(), sealed.end() - 1), 1024},
        {"decrypt of a bad block", DecryptData, KEY_SPEC_EXCHANGE, garbage, 1024},
        {"decrypt output too small", DecryptData, KEY_SPEC_EXCHANGE, sealed, 15},
    };
    // From here on the session counts cover the failing cases only. The good block was made before
    // this.
    m_control.ResetRecord();
    // Each size misses its limit by one. With k at 256, 246 bytes of input are one over 245, an
    // output of 255 is one below the block, and 15 is one below the 16 bytes of plain text.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Run(c.fn, c.spec, c.in, &rc, c.capacity);
        EXPECT_EQ(rc, LAYER_ERR_NOT_FOUND);
        EXPECT_EQ(GetDeviceList()->GetLayerError(), LAYER_ERR_NOT_FOUND);
    }
    // A failing path that returned without closing its session would leave the two counts unequal.
    EXPECT_EQ(m_control.CallCount("C_OpenSession"), m_control.CallCount("C_CloseSession"))
        << "every working session closed";
}

TEST_F(RsaTest, ModuleCodesOfTheTokenPathsAreNotPassedUp) {
    const RsaKeyPair pair = LoadKeyPair(kRsa1024Pem);
    ImportKeyPair(kContainer, KEY_SPEC_EXCHANGE, pair);
    ImportKeyPair(kContainer, KEY_SPEC_SIGNATURE, pair);
    int rc = 0;
    // Both blocks are made before any fault is set, so the decrypting cases start from good input
    // and only the fault can make them fail.
    const Bytes sealed = Run(EncryptData, KEY_SPEC_EXCHANGE, Message(16), &rc);
    const Bytes signed_ = Run(EncryptData, KEY_SPEC_SIGNATURE, Message(16), &rc);
    struct Case {
        const char *function;
        RsaExport fn;
        int spec;
        Bytes in;
    } cases[] = {{"C_EncryptInit", EncryptData, KEY_SPEC_EXCHANGE, Message(16)},
                 {"C_Encrypt", EncryptData, KEY_SPEC_EXCHANGE, Message(16)},
                 {"C_SignInit", EncryptData, KEY_SPEC_SIGNATURE, Message(16)},
                 {"C_Sign", EncryptData, KEY_SPEC_SIGNATURE, Message(16)},
                 {"C_DecryptInit", DecryptData, KEY_SPEC_EXCHANGE, sealed},
                 {"C_Decrypt", DecryptData, KEY_SPEC_EXCHANGE, sealed},
                 {"C_GetAttributeValue", DecryptData, KEY_SPEC_SIGNATURE, signed_},
                 {"C_FindObjects", DecryptData, KEY_SPEC_SIGNATURE, signed_}};
    // Recovery with the public key is computed in the library and not by the module, so its two
    // cases fail the search for the key and the reading of its attributes instead of a decrypt
    // call.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.function);
        m_control.SetFault(c.function, CKR_DEVICE_ERROR, true);
        Run(c.fn, c.spec, c.in, &rc);
        EXPECT_EQ(rc, LAYER_ERR_NOT_FOUND);
        // Without this the fault would stay set for the next case, which could then fail for the
        // wrong reason.
        m_control.ClearFaults();
    }
}

TEST_F(RsaTest, RecoveryChecksTheCapacityBeforeWriting) {
    const RsaKeyPair pair = LoadKeyPair(kRsa2048Pem);
    ImportKeyPair(kContainer, KEY_SPEC_SIGNATURE, pair);
    int rc = 0;
    const Bytes plain = Message(100);
    const Bytes signed_ = Run(EncryptData, KEY_SPEC_SIGNATURE, plain, &rc);
    ASSERT_EQ(rc, KEY_OK);

    Bytes out(256, 0xEE);
    // One byte less than the 100 recovered. The length must stay 99 after the failure, so a caller
    // cannot take the needed size from it.
    unsigned long len = 99;
    EXPECT_EQ(DecryptData(m_card, "ABC", 3, KEY_SPEC_SIGNATURE, signed_.data(), signed_.size(),
                          out.data(), &len),
              LAYER_ERR_NOT_FOUND);
    EXPECT_EQ(len, 99u);
    EXPECT_EQ(out, Bytes(256, 0xEE)) << "nothing written into a too-small buffer";

    // The same block with exactly enough room, which shows that the capacity alone caused the
    // failure above. The byte behind the text must keep its guard value.
    len = 100;
    EXPECT_EQ(DecryptData(m_card, "ABC", 3, KEY_SPEC_SIGNATURE, signed_.data(), signed_.size(),
                          out.data(), &len),
              KEY_OK);
    EXPECT_EQ(len, 100u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 100), plain);
    EXPECT_EQ(out[100], 0xEE);
}

TEST_F(RsaTest, RecoveryRefusesWhatIsNotABlockOfThatKey) {
    const RsaKeyPair pair = LoadKeyPair(kRsa2048Pem);
    // A key of another size, so its block is 128 bytes long where the container's key works on
    // 256.
    const RsaKeyPair stranger = LoadKeyPair(kRsa1024Pem);
    ImportKeyPair(kContainer, KEY_SPEC_SIGNATURE, pair);
    ImportKeyPair("OTHER", KEY_SPEC_SIGNATURE, stranger);
    int rc = 0;
    const Bytes foreign = Run(EncryptData, KEY_SPEC_SIGNATURE, Message(20), &rc, 1024, "OTHER");
    ASSERT_EQ(rc, KEY_OK);
    const Bytes own = Run(EncryptData, KEY_SPEC_SIGNATURE, Message(20), &rc);
    ASSERT_EQ(rc, KEY_OK);
    Bytes longer = own;
    // The first 256 bytes are still a good block, so only the check of the whole length can refuse
    // this input.
    longer.push_back(0);

    struct Case {
        const char *name;
        Bytes in;
    } cases[] = {{"another key's block", foreign},
                 {"random bytes", Bytes(pair.modulusBytes, 0x33)},
                 {"longer than the modulus", longer},
                 {"empty", Bytes()}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out(300, 0xEE);
        unsigned long len = 300;
        // A null input would be refused earlier with KEY_ERR_PARAM. A valid pointer with length
        // zero gets past that check and reaches the recovery itself.
        const unsigned char dummy = 0;
        EXPECT_EQ(DecryptData(m_card, "ABC", 3, KEY_SPEC_SIGNATURE,
                              c.in.empty() ? &dummy : c.in.data(), c.in.size(), out.data(), &len),
                  LAYER_ERR_NOT_FOUND);
        // On failure the caller's length keeps the capacity it was given.
        EXPECT_EQ(len, 300u);
    }
}

TEST_F(RsaTest, AContainerWithOnlyTheOtherKeySpecHasNoKey) {
    const RsaKeyPair pair = LoadKeyPair(kRsa1024Pem);
    ImportKeyPair(kContainer, KEY_SPEC_EXCHANGE, pair);
    int rc = 0;
    // This success shows that the container and its exchange pair are in order, so the failures
    // below come from the key that was asked for.
    const Bytes sealed = Run(EncryptData, KEY_SPEC_EXCHANGE, Message(16), &rc);
    ASSERT_EQ(rc, KEY_OK);
    Run(EncryptData, KEY_SPEC_SIGNATURE, Message(16), &rc);
    EXPECT_EQ(rc, LAYER_ERR_NOT_FOUND);
    Run(DecryptData, KEY_SPEC_SIGNATURE, sealed, &rc);
    EXPECT_EQ(rc, LAYER_ERR_NOT_FOUND);
    // The right key spec and a good block, but a name that differs in its last letter: the
    // container must match as a whole.
    Run(DecryptData, KEY_SPEC_EXCHANGE, sealed, &rc, 1024, "ABD");
    EXPECT_EQ(rc, LAYER_ERR_NOT_FOUND);
}

}  // namespace
}  // namespace cryptotest
