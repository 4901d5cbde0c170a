// Hidden key values: no answer of the token depends on them, and the key
// usage, history and trust attributes rule what may be done with a key.
#include <openssl/evp.h>

#include <cstring>
#include <iterator>
#include <sstream>

#include "tests/softtoken/ModuleFixture.h"

namespace kstest {
namespace {

const Bytes kValue = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                      0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};

Bytes Sha256(const Bytes &in) {
    Bytes out(32);
    unsigned int len = 0;
    EVP_Digest(in.data(), in.size(), out.data(), &len, EVP_sha256(), nullptr);
    return out;
}

// An AES key with every use allowed; the flags as told.
struct KeySpec {
    CK_BBOOL token = CK_TRUE, priv = CK_TRUE, sensitive = CK_FALSE, extractable = CK_TRUE;
};

CK_OBJECT_HANDLE MakeAes(CK_FUNCTION_LIST *f, CK_SESSION_HANDLE s, const Bytes &value,
                         const KeySpec &k, CK_RV want = CKR_OK,
                         std::vector<CK_ATTRIBUTE> extra = {}) {
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_KEY_TYPE type = CKK_AES;
    CK_BBOOL yes = CK_TRUE, token = k.token, priv = k.priv, sens = k.sensitive, ext = k.extractable;
    std::vector<CK_ATTRIBUTE> tmpl = {{CKA_CLASS, &cls, sizeof cls},
                                      {CKA_KEY_TYPE, &type, sizeof type},
                                      {CKA_TOKEN, &token, 1},
                                      {CKA_PRIVATE, &priv, 1},
                                      {CKA_SENSITIVE, &sens, 1},
                                      {CKA_EXTRACTABLE, &ext, 1},
                                      {CKA_ENCRYPT, &yes, 1},
                                      {CKA_DECRYPT, &yes, 1},
                                      {CKA_WRAP, &yes, 1},
                                      {CKA_UNWRAP, &yes, 1},
                                      {CKA_VALUE, const_cast<unsigned char *>(value.data()),
                                       static_cast<CK_ULONG>(value.size())}};
    tmpl.insert(tmpl.end(), extra.begin(), extra.end());
    CK_OBJECT_HANDLE h = 0;
    EXPECT_EQ(f->C_CreateObject(s, tmpl.data(), tmpl.size(), &h), want);
    return h;
}

// ---- The rule: right and wrong guesses get the same answer ----

enum class Subject { Sensitive, Unextractable, CopiedTowardPublic };
enum class Probe { Find, SetEqual, CopyEqual, DigestKey, WrapUnderTemplate };

struct HiddenCase {
    const char *name;
    Subject subject;
    Probe probe;
};

class HiddenValueTest : public ModuleTest, public ::testing::WithParamInterface<HiddenCase> {
protected:
    // The key under test. The third subject is a sensitive private key
    // copied with CKA_PRIVATE false, looked at after the user has logged
    // out: the copy when the token made one, the original otherwise.
    CK_OBJECT_HANDLE MakeSubject(CK_SESSION_HANDLE s) {
        KeySpec k;
        if (GetParam().subject == Subject::Unextractable)
            k.extractable = CK_FALSE;
        else
            k.sensitive = CK_TRUE;
        CK_OBJECT_HANDLE h = MakeAes(f, s, kValue, k);
        if (GetParam().subject != Subject::CopiedTowardPublic) return h;
        CK_BBOOL no = CK_FALSE;
        CK_ATTRIBUTE toPublic = {CKA_PRIVATE, &no, 1};
        CK_OBJECT_HANDLE copy = 0;
        if (f->C_CopyObject(s, h, &toPublic, 1, &copy) == CKR_OK) h = copy;
        EXPECT_EQ(f->C_Logout(s), CKR_OK);
        return h;
    }

    // What the token answers to the probe with the guess, as one text.
    std::string Answer(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE key, const Bytes &guess) {
        std::ostringstream out;
        CK_ATTRIBUTE value = {CKA_VALUE, const_cast<unsigned char *>(guess.data()),
                              static_cast<CK_ULONG>(guess.size())};
        switch (GetParam().probe) {
            case Probe::Find: {
                CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
                CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls}, value};
                out << f->C_FindObjectsInit(s, tmpl, std::size(tmpl));
                CK_OBJECT_HANDLE found[8];
                CK_ULONG n = 0;
                out << " " << f->C_FindObjects(s, found, std::size(found), &n) << " " << n;
                f->C_FindObjectsFinal(s);
                break;
            }
            case Probe::SetEqual:
                out << f->C_SetAttributeValue(s, key, &value, 1);
                break;
            case Probe::CopyEqual: {
                CK_OBJECT_HANDLE copy = 0;
                out << f->C_CopyObject(s, key, &value, 1, &copy);
                break;
            }
            case Probe::DigestKey: {
                CK_MECHANISM sha = {CKM_SHA256, nullptr, 0};
                EXPECT_EQ(f->C_DigestInit(s, &sha), CKR_OK);
                CK_RV rv = f->C_DigestKey(s, key);
                Bytes digest(32);
                CK_ULONG len = digest.size();
                CK_RV fin = f->C_DigestFinal(s, digest.data(), &len);
                out << rv << " " << fin;
                if (fin == CKR_OK) out << " " << (digest == Sha256(guess));
                break;
            }
            case Probe::WrapUnderTemplate: {
                // A wrapping key whose wrap template names the guessed value.
                CK_ATTRIBUTE wrapTmpl[] = {value};
                KeySpec open;
                open.token = open.priv = CK_FALSE;
                CK_OBJECT_HANDLE kek =
                    MakeAes(f, s, Bytes(16, 0x5A), open, CKR_ATTRIBUTE_TYPE_INVALID,
                            {{CKA_WRAP_TEMPLATE, wrapTmpl, sizeof wrapTmpl}});
                if (kek == 0) kek = MakeAes(f, s, Bytes(16, 0x5A), open);
                CK_MECHANISM kw = {CKM_AES_KEY_WRAP, nullptr, 0};
                Bytes wrapped(64);
                CK_ULONG len = wrapped.size();
                out << f->C_WrapKey(s, &kw, kek, key, wrapped.data(), &len);
                break;
            }
        }
        return out.str();
    }
};

TEST_P(HiddenValueTest, RightAndWrongGuessesGetTheSameAnswer) {
    CK_SESSION_HANDLE s = Open();
    ASSERT_EQ(Login(s), CKR_OK);
    CK_OBJECT_HANDLE key = MakeSubject(s);
    Bytes wrong = kValue;
    wrong[5] ^= 0x01;
    std::string right = Answer(s, key, kValue);
    EXPECT_EQ(right, Answer(s, key, wrong)) << "the answer tells whether the guess is right";
}

constexpr Subject kSubjects[] = {Subject::Sensitive, Subject::Unextractable,
                                 Subject::CopiedTowardPublic};
constexpr Probe kProbes[] = {Probe::Find, Probe::SetEqual, Probe::CopyEqual, Probe::DigestKey,
                             Probe::WrapUnderTemplate};
const char *const kSubjectNames[] = {"Sensitive", "Unextractable", "CopiedTowardPublic"};
const char *const kProbeNames[] = {"Find", "SetEqual", "CopyEqual", "DigestKey",
                                   "WrapUnderTemplate"};

std::vector<HiddenCase> AllHiddenCases() {
    std::vector<HiddenCase> all;
    for (size_t i = 0; i < std::size(kSubjects); ++i)
        for (size_t j = 0; j < std::size(kProbes); ++j)
            all.push_back({"", kSubjects[i], kProbes[j]});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Probes, HiddenValueTest, ::testing::ValuesIn(AllHiddenCases()),
                         [](const ::testing::TestParamInfo<HiddenCase> &i) {
                             return std::string(kSubjectNames[static_cast<int>(i.param.subject)]) +
                                    kProbeNames[static_cast<int>(i.param.probe)];
                         });

// ---- The answers themselves ----

class KeyRulesTest : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        s = Open();
        ASSERT_EQ(Login(s), CKR_OK);
    }
    CK_SESSION_HANDLE s = 0;
};

TEST_F(KeyRulesTest, HiddenAttributesAreRefusedWhateverTheirValue) {
    KeySpec sensitive;
    sensitive.sensitive = CK_TRUE;
    CK_OBJECT_HANDLE h = MakeAes(f, s, kValue, sensitive);
    CK_ATTRIBUTE same = {CKA_VALUE, const_cast<unsigned char *>(kValue.data()),
                         static_cast<CK_ULONG>(kValue.size())};
    CK_OBJECT_HANDLE copy = 0;
    EXPECT_EQ(f->C_SetAttributeValue(s, h, &same, 1), CKR_ATTRIBUTE_READ_ONLY);
    EXPECT_EQ(f->C_CopyObject(s, h, &same, 1, &copy), CKR_ATTRIBUTE_READ_ONLY);
    EXPECT_TRUE(Find(s, {same}).empty());
    CK_MECHANISM sha = {CKM_SHA256, nullptr, 0};
    ASSERT_EQ(f->C_DigestInit(s, &sha), CKR_OK);
    EXPECT_EQ(f->C_DigestKey(s, h), CKR_KEY_INDIGESTIBLE);
    // An open key's value is readable anyway: it is still found and digested.
    Bytes three(16, 3);
    CK_OBJECT_HANDLE open = MakeAes(f, s, three, KeySpec{});
    CK_ATTRIBUTE openValue = {CKA_VALUE, three.data(), 16};
    EXPECT_EQ(Find(s, {openValue}), std::vector<CK_OBJECT_HANDLE>{open});
    EXPECT_EQ(f->C_DigestKey(s, open), CKR_OK);
    Bytes digest(32);
    CK_ULONG len = digest.size();
    ASSERT_EQ(f->C_DigestFinal(s, digest.data(), &len), CKR_OK);
    EXPECT_EQ(digest, Sha256(three));
}

TEST_F(KeyRulesTest, ACopyOfAKeyThatKeepsSecretsStaysPrivate) {
    CK_BBOOL no = CK_FALSE;
    CK_ATTRIBUTE toPublic = {CKA_PRIVATE, &no, 1};
    KeySpec sensitive, unextractable, open;
    sensitive.sensitive = CK_TRUE;
    unextractable.extractable = CK_FALSE;
    struct {
        const char *name;
        KeySpec spec;
        CK_RV rv;
    } const cases[] = {{"sensitive", sensitive, CKR_ATTRIBUTE_READ_ONLY},
                       {"unextractable", unextractable, CKR_ATTRIBUTE_READ_ONLY},
                       {"open", open, CKR_OK}};
    for (const auto &c : cases) {
        CK_OBJECT_HANDLE h = MakeAes(f, s, kValue, c.spec), copy = 0;
        EXPECT_EQ(f->C_CopyObject(s, h, &toPublic, 1, &copy), c.rv) << c.name;
    }
    // A key made public from the start stays usable without a login; the
    // documentation says its value is not encrypted at rest.
    KeySpec madePublic = sensitive;
    madePublic.priv = CK_FALSE;
    MakeAes(f, s, kValue, madePublic);
}

// Each use attribute, false, refuses its operation with the standard code.
TEST_F(KeyRulesTest, UseAttributesRefuseTheirOperations) {
    const CK_ATTRIBUTE_TYPE uses[] = {CKA_ENCRYPT, CKA_DECRYPT, CKA_SIGN,
                                      CKA_VERIFY,  CKA_WRAP,    CKA_UNWRAP};
    KeySpec open;
    open.token = CK_FALSE;
    CK_OBJECT_HANDLE kek = MakeAes(f, s, Bytes(16, 9), open);
    for (CK_ATTRIBUTE_TYPE use : uses) {
        CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
        CK_KEY_TYPE type = use == CKA_SIGN || use == CKA_VERIFY ? CKK_GENERIC_SECRET : CKK_AES;
        CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
        Bytes value(16, 7);
        CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type},
                               {CKA_ENCRYPT, &yes, 1},        {CKA_DECRYPT, &yes, 1},
                               {CKA_SIGN, &yes, 1},           {CKA_VERIFY, &yes, 1},
                               {CKA_WRAP, &yes, 1},           {CKA_UNWRAP, &yes, 1},
                               {CKA_VALUE, value.data(), 16}};
        for (CK_ATTRIBUTE &a : tmpl)
            if (a.type == use) a.pValue = &no;
        CK_OBJECT_HANDLE h = 0;
        ASSERT_EQ(f->C_CreateObject(s, tmpl, std::size(tmpl), &h), CKR_OK) << use;
        CK_MECHANISM ecb = {CKM_AES_ECB, nullptr, 0}, mac = {CKM_SHA256_HMAC, nullptr, 0},
                     kw = {CKM_AES_KEY_WRAP, nullptr, 0};
        Bytes out(64), wrapped(24, 1);
        CK_ULONG len = out.size();
        CK_OBJECT_HANDLE unwrapped = 0;
        CK_ATTRIBUTE unwrapT[] = {{CKA_CLASS, &cls, sizeof cls},
                                  {CKA_KEY_TYPE, &type, sizeof type}};
        CK_RV rv = CKR_OK;
        switch (use) {
            case CKA_ENCRYPT:
                rv = f->C_EncryptInit(s, &ecb, h);
                break;
            case CKA_DECRYPT:
                rv = f->C_DecryptInit(s, &ecb, h);
                break;
            case CKA_SIGN:
                rv = f->C_SignInit(s, &mac, h);
                break;
            case CKA_VERIFY:
                rv = f->C_VerifyInit(s, &mac, h);
                break;
            case CKA_WRAP:
                rv = f->C_WrapKey(s, &kw, h, kek, out.data(), &len);
                break;
            default:
                rv = f->C_UnwrapKey(s, &kw, h, wrapped.data(), wrapped.size(), unwrapT,
                                    std::size(unwrapT), &unwrapped);
                break;
        }
        EXPECT_EQ(rv, CKR_KEY_FUNCTION_NOT_PERMITTED) << "use 0x" << std::hex << use;
    }
}

TEST_F(KeyRulesTest, HistoryAttributesTellWhatHappenedToTheKey) {
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_KEY_TYPE type = CKK_AES;
    CK_ULONG len = 16;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    CK_MECHANISM gen = {CKM_AES_KEY_GEN, nullptr, 0}, kw = {CKM_AES_KEY_WRAP, nullptr, 0};
    CK_ATTRIBUTE genT[] = {{CKA_VALUE_LEN, &len, sizeof len},
                           {CKA_SENSITIVE, &yes, 1},
                           {CKA_EXTRACTABLE, &yes, 1},
                           {CKA_WRAP, &yes, 1},
                           {CKA_UNWRAP, &yes, 1}};
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(f->C_GenerateKey(s, &gen, genT, std::size(genT), &key), CKR_OK);
    EXPECT_EQ(Attr(s, key, CKA_ALWAYS_SENSITIVE), Bytes{CK_TRUE});
    EXPECT_EQ(Attr(s, key, CKA_NEVER_EXTRACTABLE), Bytes{CK_FALSE});
    // A copy has the history of its original; made unextractable later,
    // the key has still been extractable once.
    CK_OBJECT_HANDLE copy = 0;
    ASSERT_EQ(f->C_CopyObject(s, key, nullptr, 0, &copy), CKR_OK);
    EXPECT_EQ(Attr(s, copy, CKA_ALWAYS_SENSITIVE), Bytes{CK_TRUE});
    CK_ATTRIBUTE lock = {CKA_EXTRACTABLE, &no, 1};
    ASSERT_EQ(f->C_SetAttributeValue(s, copy, &lock, 1), CKR_OK);
    EXPECT_EQ(Attr(s, copy, CKA_NEVER_EXTRACTABLE), Bytes{CK_FALSE});
    // An unwrapped key has been outside the token.
    Bytes wrapped(64);
    CK_ULONG wlen = wrapped.size();
    ASSERT_EQ(f->C_WrapKey(s, &kw, key, key, wrapped.data(), &wlen), CKR_OK);
    CK_ATTRIBUTE unwrapT[] = {{CKA_CLASS, &cls, sizeof cls},
                              {CKA_KEY_TYPE, &type, sizeof type},
                              {CKA_SENSITIVE, &yes, 1},
                              {CKA_EXTRACTABLE, &no, 1}};
    CK_OBJECT_HANDLE back = 0;
    ASSERT_EQ(f->C_UnwrapKey(s, &kw, key, wrapped.data(), wlen, unwrapT, std::size(unwrapT), &back),
              CKR_OK);
    EXPECT_EQ(Attr(s, back, CKA_ALWAYS_SENSITIVE), Bytes{CK_FALSE});
    EXPECT_EQ(Attr(s, back, CKA_NEVER_EXTRACTABLE), Bytes{CK_FALSE});
    // A template cannot claim a history the key does not have.
    CK_ATTRIBUTE claim = {CKA_ALWAYS_SENSITIVE, &yes, 1};
    KeySpec sensitive;
    sensitive.sensitive = CK_TRUE;
    MakeAes(f, s, kValue, sensitive, CKR_ATTRIBUTE_READ_ONLY, {claim});
    CK_ATTRIBUTE claimGen[] = {genT[0], genT[1], {CKA_NEVER_EXTRACTABLE, &yes, 1}};
    EXPECT_EQ(f->C_GenerateKey(s, &gen, claimGen, std::size(claimGen), &key),
              CKR_ATTRIBUTE_READ_ONLY);
}

TEST_F(KeyRulesTest, KeysBoundToTrustedWrappersWrapOnlyUnderTrustedKeys) {
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    CK_ATTRIBUTE trusted = {CKA_TRUSTED, &yes, 1};
    KeySpec pub;
    pub.priv = CK_FALSE;
    // Only the SO makes a key trusted.
    MakeAes(f, s, Bytes(16, 1), pub, CKR_ATTRIBUTE_READ_ONLY, {trusted});
    CK_OBJECT_HANDLE plainKek = MakeAes(f, s, Bytes(16, 2), pub);
    EXPECT_EQ(f->C_SetAttributeValue(s, plainKek, &trusted, 1), CKR_ATTRIBUTE_READ_ONLY);
    ASSERT_EQ(f->C_Logout(s), CKR_OK);
    ASSERT_EQ(Login(s, CKU_SO), CKR_OK);
    CK_OBJECT_HANDLE trustedKek = MakeAes(f, s, Bytes(16, 1), pub, CKR_OK, {trusted});
    ASSERT_EQ(f->C_Logout(s), CKR_OK);
    ASSERT_EQ(Login(s), CKR_OK);

    CK_ATTRIBUTE bound = {CKA_WRAP_WITH_TRUSTED, &yes, 1};
    CK_OBJECT_HANDLE key = MakeAes(f, s, kValue, KeySpec{}, CKR_OK, {bound});
    CK_MECHANISM kw = {CKM_AES_KEY_WRAP, nullptr, 0};
    Bytes out(64);
    CK_ULONG len = out.size();
    EXPECT_EQ(f->C_WrapKey(s, &kw, plainKek, key, out.data(), &len), CKR_KEY_NOT_WRAPPABLE);
    len = out.size();
    EXPECT_EQ(f->C_WrapKey(s, &kw, trustedKek, key, out.data(), &len), CKR_OK);
    CK_ATTRIBUTE unbind = {CKA_WRAP_WITH_TRUSTED, &no, 1};
    EXPECT_EQ(f->C_SetAttributeValue(s, key, &unbind, 1), CKR_ATTRIBUTE_READ_ONLY);
}

TEST_F(KeyRulesTest, TemplatesInsideKeysAreRefusedNotIgnored) {
    CK_ULONG len = 16;
    CK_ATTRIBUTE inner[] = {{CKA_VALUE_LEN, &len, sizeof len}};
    const CK_ATTRIBUTE_TYPE kinds[] = {CKA_WRAP_TEMPLATE, CKA_UNWRAP_TEMPLATE, CKA_DERIVE_TEMPLATE};
    CK_MECHANISM gen = {CKM_AES_KEY_GEN, nullptr, 0};
    for (CK_ATTRIBUTE_TYPE kind : kinds) {
        CK_ATTRIBUTE nested = {kind, inner, sizeof inner};
        MakeAes(f, s, kValue, KeySpec{}, CKR_ATTRIBUTE_TYPE_INVALID, {nested});
        CK_ATTRIBUTE genT[] = {inner[0], nested};
        CK_OBJECT_HANDLE h = 0;
        EXPECT_EQ(f->C_GenerateKey(s, &gen, genT, std::size(genT), &h), CKR_ATTRIBUTE_TYPE_INVALID);
        CK_OBJECT_HANDLE key = MakeAes(f, s, kValue, KeySpec{});
        EXPECT_EQ(f->C_SetAttributeValue(s, key, &nested, 1), CKR_ATTRIBUTE_TYPE_INVALID);
    }
}

}  // namespace
}  // namespace kstest
