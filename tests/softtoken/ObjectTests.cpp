// Objects: creation rules, attribute reads and changes, visibility,
// searches and lifetime.
#include <cstring>
#include <iterator>

#include "tests/softtoken/ModuleFixture.h"

namespace kstest {
namespace {

std::string Str(const Bytes &b) { return std::string(b.begin(), b.end()); }

Bytes UlongOf(CK_ULONG v) {
    Bytes b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

TEST_F(ModuleTest, AnyAttributeIsKeptAndMatchedByteForByte) {
    CK_SESSION_HANDLE s = Open();
    CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
    CK_BBOOL yes = CK_TRUE;
    const char container[] = "box-1";  // with its terminating zero
    unsigned char vendorOdd[] = {0x00, 0xFF, 0x10};
    CK_ATTRIBUTE tmpl[] = {
        {CKA_CLASS, &cls, sizeof cls},
        {CKA_TOKEN, &yes, 1},
        {CKA_ID, const_cast<char *>("box-11"), 7},
        {CKA_VENDOR_CONTAINER, const_cast<char *>(container), sizeof container},
        {CKA_VENDOR_DEFINED + 5, vendorOdd, sizeof vendorOdd},
    };
    CK_OBJECT_HANDLE h = 0;
    ASSERT_EQ(f->C_CreateObject(s, tmpl, std::size(tmpl), &h), CKR_OK);
    EXPECT_EQ(Find(s, {tmpl[3]}), std::vector<CK_OBJECT_HANDLE>{h});
    // Without the terminating zero the container does not match.
    EXPECT_TRUE(Find(s, {{CKA_VENDOR_CONTAINER, const_cast<char *>(container), 5}}).empty());
    EXPECT_EQ(Find(s, {tmpl[0], tmpl[2]}), std::vector<CK_OBJECT_HANDLE>{h});
    EXPECT_TRUE(Find(s, {tmpl[0], {CKA_ID, const_cast<char *>("box-12"), 7}}).empty());
    EXPECT_EQ(Attr(s, h, CKA_VENDOR_DEFINED + 5), Bytes(vendorOdd, vendorOdd + 3));
    Restart();
    s = Open();
    EXPECT_EQ(Find(s, {tmpl[0], tmpl[2], tmpl[3]}), std::vector<CK_OBJECT_HANDLE>{h});
}

TEST_F(ModuleTest, GetAttributeValueConventions) {
    CK_SESSION_HANDLE s = Open();
    CK_OBJECT_HANDLE h = MakeData(s, "file", "12345");
    char small[3], fits[5];
    CK_ATTRIBUTE query[] = {
        {CKA_VALUE, nullptr, 77},          // length query
        {CKA_LABEL, small, sizeof small},  // too small
        {CKA_MODULUS, fits, sizeof fits},  // not an attribute of the object
    };
    CK_RV rv = f->C_GetAttributeValue(s, h, query, std::size(query));
    EXPECT_TRUE(rv == CKR_BUFFER_TOO_SMALL || rv == CKR_ATTRIBUTE_TYPE_INVALID) << rv;
    EXPECT_EQ(query[0].ulValueLen, 5u);
    EXPECT_EQ(query[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(query[2].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    CK_ATTRIBUTE ok = {CKA_VALUE, fits, sizeof fits};
    ASSERT_EQ(f->C_GetAttributeValue(s, h, &ok, 1), CKR_OK);
    EXPECT_EQ(std::string(fits, 5), "12345");
    EXPECT_EQ(f->C_GetAttributeValue(s, h, nullptr, 1), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_GetAttributeValue(s, 0x7777, &ok, 1), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(f->C_GetAttributeValue(999, h, &ok, 1), CKR_SESSION_HANDLE_INVALID);
    CK_ULONG size = 0;
    ASSERT_EQ(f->C_GetObjectSize(s, h, &size), CKR_OK);
    EXPECT_GT(size, 5u);
}

struct BadTemplateCase {
    const char *name;
    CK_ATTRIBUTE_TYPE type;
    const void *value;
    CK_ULONG len;
    CK_RV rv;
};

class BadTemplateTest : public ModuleTest, public ::testing::WithParamInterface<BadTemplateCase> {};

const CK_BBOOL kYes = CK_TRUE;
const CK_ULONG kWord = 1;

TEST_P(BadTemplateTest, IsRefusedWithTheStandardError) {
    CK_SESSION_HANDLE s = Open();
    CK_OBJECT_CLASS cls = CKO_DATA;
    const BadTemplateCase &c = GetParam();
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls},
                           {c.type, const_cast<void *>(c.value), c.len}};
    CK_OBJECT_HANDLE h = 0;
    EXPECT_EQ(f->C_CreateObject(s, tmpl, std::size(tmpl), &h), c.rv);
    EXPECT_TRUE(Find(s, {{CKA_CLASS, &cls, sizeof cls}}).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Templates, BadTemplateTest,
    ::testing::Values(
        BadTemplateCase{"NullValueWithLength", CKA_LABEL, nullptr, 4, CKR_ARGUMENTS_BAD},
        BadTemplateCase{"HugeLength", CKA_LABEL, &kYes, CK_ULONG(0x7FFFFFF0),
                        CKR_ATTRIBUTE_VALUE_INVALID},
        BadTemplateCase{"UnavailableLength", CKA_LABEL, &kYes, CK_UNAVAILABLE_INFORMATION,
                        CKR_ATTRIBUTE_VALUE_INVALID},
        BadTemplateCase{"WideBoolean", CKA_TOKEN, &kWord, sizeof kWord,
                        CKR_ATTRIBUTE_VALUE_INVALID},
        BadTemplateCase{"NarrowClassWord", CKA_KEY_TYPE, &kYes, 1, CKR_ATTRIBUTE_VALUE_INVALID}),
    [](const ::testing::TestParamInfo<BadTemplateCase> &i) { return i.param.name; });

TEST_F(ModuleTest, TemplateStructureErrors) {
    CK_SESSION_HANDLE s = Open();
    CK_OBJECT_HANDLE h = 0;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE noClass[] = {{CKA_TOKEN, &yes, 1}};
    EXPECT_EQ(f->C_CreateObject(s, noClass, std::size(noClass), &h), CKR_TEMPLATE_INCOMPLETE);
    EXPECT_EQ(f->C_CreateObject(s, nullptr, 1, &h), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_CreateObject(s, noClass, std::size(noClass), nullptr), CKR_ARGUMENTS_BAD);
    CK_OBJECT_CLASS hw = CKO_HW_FEATURE;
    CK_ATTRIBUTE hwTmpl[] = {{CKA_CLASS, &hw, sizeof hw}};
    EXPECT_EQ(f->C_CreateObject(s, hwTmpl, std::size(hwTmpl), &h), CKR_ATTRIBUTE_VALUE_INVALID);
}

TEST_F(ModuleTest, PrivateObjectsNeedTheUser) {
    CK_SESSION_HANDLE s = Open();
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE priv[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_PRIVATE, &yes, 1}};
    CK_OBJECT_HANDLE h = 0;
    EXPECT_EQ(f->C_CreateObject(s, priv, std::size(priv), &h), CKR_USER_NOT_LOGGED_IN);
    ASSERT_EQ(Login(s), CKR_OK);
    CK_OBJECT_HANDLE hp = MakeData(s, "private", "p", true, true);
    CK_OBJECT_HANDLE hq = MakeData(s, "public", "q");
    EXPECT_EQ(Find(s, {{CKA_CLASS, &cls, sizeof cls}}).size(), 2u);
    ASSERT_EQ(f->C_Logout(s), CKR_OK);
    EXPECT_EQ(Find(s, {{CKA_CLASS, &cls, sizeof cls}}), std::vector<CK_OBJECT_HANDLE>{hq});
    CK_ATTRIBUTE v = {CKA_VALUE, nullptr, 0};
    EXPECT_EQ(f->C_GetAttributeValue(s, hp, &v, 1), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(f->C_DestroyObject(s, hp), CKR_OBJECT_HANDLE_INVALID);
    ASSERT_EQ(Login(s), CKR_OK);
    EXPECT_EQ(Str(Attr(s, hp, CKA_VALUE)), "p");
}

TEST_F(ModuleTest, ReadOnlySessionCannotWriteTokenObjects) {
    CK_SESSION_HANDLE rw = Open(1, true), ro = Open(1, false);
    CK_OBJECT_HANDLE h = MakeData(rw, "file", "v");
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_TOKEN, &yes, 1}};
    CK_OBJECT_HANDLE h2 = 0;
    EXPECT_EQ(f->C_CreateObject(ro, tmpl, std::size(tmpl), &h2), CKR_SESSION_READ_ONLY);
    EXPECT_EQ(f->C_DestroyObject(ro, h), CKR_SESSION_READ_ONLY);
    CK_ATTRIBUTE label = {CKA_LABEL, const_cast<char *>("x"), 1};
    EXPECT_EQ(f->C_SetAttributeValue(ro, h, &label, 1), CKR_SESSION_READ_ONLY);
    // A session object is fine in a read-only session.
    EXPECT_NE(MakeData(ro, "scratch", "v", false), 0u);
}

TEST_F(ModuleTest, SessionObjectsDieWithTheirSession) {
    CK_SESSION_HANDLE a = Open(), b = Open();
    CK_OBJECT_HANDLE h = MakeData(a, "scratch", "v", false);
    EXPECT_EQ(Str(Attr(b, h, CKA_VALUE)), "v");  // visible to the other session
    ASSERT_EQ(f->C_CloseSession(a), CKR_OK);
    CK_ATTRIBUTE v = {CKA_VALUE, nullptr, 0};
    EXPECT_EQ(f->C_GetAttributeValue(b, h, &v, 1), CKR_OBJECT_HANDLE_INVALID);
    CK_OBJECT_HANDLE kept = MakeData(b, "file", "w");
    Restart();
    CK_SESSION_HANDLE c = Open();
    EXPECT_EQ(Str(Attr(c, kept, CKA_VALUE)), "w");
}

TEST_F(ModuleTest, SetAttributeValueChangesAndPersists) {
    CK_SESSION_HANDLE s = Open();
    CK_OBJECT_HANDLE h = MakeData(s, "file", "old");
    std::string v = "new value";
    CK_ATTRIBUTE set = {CKA_VALUE, v.data(), static_cast<CK_ULONG>(v.size())};
    ASSERT_EQ(f->C_SetAttributeValue(s, h, &set, 1), CKR_OK);
    CK_OBJECT_CLASS cert = CKO_CERTIFICATE;
    CK_ATTRIBUTE cls = {CKA_CLASS, &cert, sizeof cert};
    EXPECT_EQ(f->C_SetAttributeValue(s, h, &cls, 1), CKR_ATTRIBUTE_READ_ONLY);
    Restart();
    s = Open();
    EXPECT_EQ(Str(Attr(s, h, CKA_VALUE)), "new value");
    CK_BBOOL no = CK_FALSE;
    CK_ATTRIBUTE lock = {CKA_MODIFIABLE, &no, 1};
    EXPECT_EQ(f->C_SetAttributeValue(s, h, &lock, 1), CKR_ATTRIBUTE_READ_ONLY);
}

// C_CopyObject: which attributes a copy's template may change, for a data
// object and a secret key, and what the copy then is.
enum class Original { kData, kSecret, kSensitiveSecret, kUncopyable };

struct CopyCase {
    const char *name;
    Original original;
    CK_ATTRIBUTE_TYPE type;  // CKA_CLASS: an empty template
    Bytes value;
    CK_RV rv;
};

class CopyObjectTest : public ModuleTest, public ::testing::WithParamInterface<CopyCase> {
protected:
    CK_OBJECT_HANDLE MakeOriginal(CK_SESSION_HANDLE s, Original kind) {
        if (kind == Original::kData) return MakeData(s, "orig", "v", false);
        CK_BBOOL no = CK_FALSE, yes = CK_TRUE;
        if (kind == Original::kUncopyable) {
            CK_OBJECT_CLASS cls = CKO_DATA;
            CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_COPYABLE, &no, 1}};
            CK_OBJECT_HANDLE h = 0;
            EXPECT_EQ(f->C_CreateObject(s, tmpl, std::size(tmpl), &h), CKR_OK);
            return h;
        }
        CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
        CK_KEY_TYPE type = CKK_AES;
        unsigned char value[16] = {7};
        CK_BBOOL sensitive = kind == Original::kSensitiveSecret ? yes : no;
        CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls},
                               {CKA_KEY_TYPE, &type, sizeof type},
                               {CKA_SENSITIVE, &sensitive, 1},
                               {CKA_VALUE, value, sizeof value}};
        CK_OBJECT_HANDLE h = 0;
        EXPECT_EQ(f->C_CreateObject(s, tmpl, std::size(tmpl), &h), CKR_OK);
        return h;
    }
};

TEST_P(CopyObjectTest, TemplateRulesAndTheCopy) {
    const CopyCase &c = GetParam();
    CK_SESSION_HANDLE s = Open();
    ASSERT_EQ(Login(s), CKR_OK);
    CK_OBJECT_HANDLE orig = MakeOriginal(s, c.original);
    CK_ATTRIBUTE a = {c.type, const_cast<unsigned char *>(c.value.data()),
                      static_cast<CK_ULONG>(c.value.size())};
    CK_OBJECT_HANDLE copy = 0;
    ASSERT_EQ(f->C_CopyObject(s, orig, c.type != CKA_CLASS ? &a : nullptr,
                              c.type != CKA_CLASS ? 1 : 0, &copy),
              c.rv);
    if (c.rv != CKR_OK) return;
    EXPECT_NE(copy, orig);
    if (c.type != CKA_CLASS) {
        EXPECT_EQ(Attr(s, copy, c.type), c.value);
        // The original keeps its own attributes.
        if (c.type != CKA_TOKEN) {
            EXPECT_NE(Attr(s, orig, c.type), c.value);
        }
    }
    EXPECT_EQ(Attr(s, copy, CKA_CLASS), Attr(s, orig, CKA_CLASS));
    if (c.original == Original::kSecret && c.type != CKA_SENSITIVE && c.type != CKA_EXTRACTABLE) {
        EXPECT_EQ(Attr(s, copy, CKA_VALUE), Attr(s, orig, CKA_VALUE));
    }
    if (c.type == CKA_SENSITIVE || c.type == CKA_EXTRACTABLE) {
        CK_ATTRIBUTE v = {CKA_VALUE, nullptr, 0};
        EXPECT_EQ(f->C_GetAttributeValue(s, copy, &v, 1), CKR_ATTRIBUTE_SENSITIVE);
    }
    if (c.type == CKA_TOKEN) {
        Restart();
        s = Open();
        ASSERT_EQ(Login(s), CKR_OK);
        EXPECT_EQ(Attr(s, copy, CKA_LABEL), Bytes({'o', 'r', 'i', 'g'}));
    }
}

const Bytes kOn = {CK_TRUE}, kOff = {CK_FALSE};

INSTANTIATE_TEST_SUITE_P(
    Objects, CopyObjectTest,
    ::testing::Values(
        CopyCase{"AsItIs", Original::kData, CKA_CLASS, {}, CKR_OK},
        CopyCase{"NewLabel", Original::kData, CKA_LABEL, {'c', 'o', 'p', 'y'}, CKR_OK},
        CopyCase{"IntoTheStore", Original::kData, CKA_TOKEN, kOn, CKR_OK},
        CopyCase{"MadePrivate", Original::kData, CKA_PRIVATE, kOn, CKR_OK},
        CopyCase{"MadeUncopyable", Original::kData, CKA_COPYABLE, kOff, CKR_OK},
        CopyCase{"KeyOtherType", Original::kSecret, CKA_KEY_TYPE, UlongOf(CKK_GENERIC_SECRET),
                 CKR_ATTRIBUTE_READ_ONLY},
        CopyCase{"BadBoolean", Original::kData, CKA_TOKEN, {1, 1}, CKR_ATTRIBUTE_VALUE_INVALID},
        CopyCase{"Uncopyable", Original::kUncopyable, CKA_CLASS, {}, CKR_ACTION_PROHIBITED},
        CopyCase{"KeyMadeSensitive", Original::kSecret, CKA_SENSITIVE, kOn, CKR_OK},
        CopyCase{"KeyMadeUnextractable", Original::kSecret, CKA_EXTRACTABLE, kOff, CKR_OK},
        CopyCase{"KeyNewValue", Original::kSecret, CKA_VALUE, Bytes(16, 1),
                 CKR_ATTRIBUTE_READ_ONLY},
        CopyCase{"KeyRevealed", Original::kSensitiveSecret, CKA_SENSITIVE, kOff,
                 CKR_ATTRIBUTE_READ_ONLY},
        CopyCase{"KeyLocal", Original::kSecret, CKA_LOCAL, kOn, CKR_ATTRIBUTE_READ_ONLY}),
    [](const ::testing::TestParamInfo<CopyCase> &i) { return i.param.name; });

TEST_F(ModuleTest, CopyObjectChecksSessionHandleAndAccess) {
    CK_SESSION_HANDLE rw = Open(), ro = Open(1, false);
    CK_OBJECT_HANDLE h = MakeData(rw, "orig", "v", false), copy = 0;
    EXPECT_EQ(f->C_CopyObject(rw, h, nullptr, 0, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_CopyObject(rw, h, nullptr, 1, &copy), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_CopyObject(rw, h + 1000, nullptr, 0, &copy), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(f->C_CopyObject(0, h, nullptr, 0, &copy), CKR_SESSION_HANDLE_INVALID);
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE token = {CKA_TOKEN, &yes, 1}, priv = {CKA_PRIVATE, &yes, 1};
    EXPECT_EQ(f->C_CopyObject(ro, h, &token, 1, &copy), CKR_SESSION_READ_ONLY);
    EXPECT_EQ(f->C_CopyObject(rw, h, &priv, 1, &copy), CKR_USER_NOT_LOGGED_IN);
    // A read-only session may copy into a session object.
    EXPECT_EQ(f->C_CopyObject(ro, h, nullptr, 0, &copy), CKR_OK);
}

TEST_F(ModuleTest, FindRules) {
    CK_SESSION_HANDLE s = Open();
    for (int i = 0; i < 20; ++i) MakeData(s, "same", std::to_string(i));
    std::string label = "same";
    CK_ATTRIBUTE tmpl = {CKA_LABEL, label.data(), static_cast<CK_ULONG>(label.size())};
    CK_OBJECT_HANDLE h[8];
    CK_ULONG n = 0;
    EXPECT_EQ(f->C_FindObjects(s, h, 8, &n), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(f->C_FindObjectsFinal(s), CKR_OPERATION_NOT_INITIALIZED);
    ASSERT_EQ(f->C_FindObjectsInit(s, &tmpl, 1), CKR_OK);
    EXPECT_EQ(f->C_FindObjectsInit(s, &tmpl, 1), CKR_OPERATION_ACTIVE);
    ASSERT_EQ(f->C_FindObjects(s, h, 8, &n), CKR_OK);
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(f->C_FindObjects(s, nullptr, 8, &n), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_FindObjects(s, h, 8, nullptr), CKR_ARGUMENTS_BAD);
    CK_ULONG total = 8;
    do {
        ASSERT_EQ(f->C_FindObjects(s, h, 8, &n), CKR_OK);
        total += n;
    } while (n);
    EXPECT_EQ(total, 20u);
    ASSERT_EQ(f->C_FindObjectsFinal(s), CKR_OK);
    // An empty template finds everything visible.
    EXPECT_EQ(Find(s, {}).size(), 20u);
}

TEST_F(ModuleTest, DestroyedObjectsAreGoneForGood) {
    CK_SESSION_HANDLE s = Open();
    CK_OBJECT_HANDLE a = MakeData(s, "a", "1"), b = MakeData(s, "b", "2");
    ASSERT_EQ(f->C_DestroyObject(s, a), CKR_OK);
    EXPECT_EQ(f->C_DestroyObject(s, a), CKR_OBJECT_HANDLE_INVALID);
    Restart();
    s = Open();
    EXPECT_EQ(Find(s, {}), std::vector<CK_OBJECT_HANDLE>{b});
    // Handles are not reused.
    EXPECT_NE(MakeData(s, "c", "3"), a);
}

TEST_F(ModuleTest, KeyMaterialOfHiddenKeysIsNotReadable) {
    CK_SESSION_HANDLE s = Open();
    ASSERT_EQ(Login(s), CKR_OK);
    RsaParts k = MakeRsa(1024);
    CK_OBJECT_HANDLE priv = ImportRsaPrivate(f, s, k, "k1");
    EXPECT_EQ(Attr(s, priv, CKA_MODULUS), k.n);
    CK_ULONG bits = 0;
    Bytes b = Attr(s, priv, CKA_MODULUS_BITS);
    ASSERT_EQ(b.size(), sizeof bits);
    std::memcpy(&bits, b.data(), sizeof bits);
    EXPECT_EQ(bits, 1024u);
    for (CK_ATTRIBUTE_TYPE t : {CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1,
                                CKA_EXPONENT_2, CKA_COEFFICIENT}) {
        CK_ATTRIBUTE a = {t, nullptr, 0};
        EXPECT_EQ(f->C_GetAttributeValue(s, priv, &a, 1), CKR_ATTRIBUTE_SENSITIVE) << t;
        EXPECT_EQ(a.ulValueLen, CK_UNAVAILABLE_INFORMATION);
    }
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE reveal = {CKA_EXTRACTABLE, &yes, 1};
    EXPECT_EQ(f->C_SetAttributeValue(s, priv, &reveal, 1), CKR_ATTRIBUTE_READ_ONLY);

    // A secret key marked sensitive hides its value too.
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_KEY_TYPE type = CKK_DES3;
    unsigned char value[24] = {1, 2, 3};
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls},
                           {CKA_KEY_TYPE, &type, sizeof type},
                           {CKA_SENSITIVE, &yes, 1},
                           {CKA_VALUE, value, sizeof value}};
    CK_OBJECT_HANDLE sk = 0;
    ASSERT_EQ(f->C_CreateObject(s, tmpl, std::size(tmpl), &sk), CKR_OK);
    CK_ATTRIBUTE v = {CKA_VALUE, nullptr, 0};
    EXPECT_EQ(f->C_GetAttributeValue(s, sk, &v, 1), CKR_ATTRIBUTE_SENSITIVE);
}

struct KeyLenCase {
    const char *name;
    CK_KEY_TYPE type;
    size_t len;
    CK_RV rv;
};

class KeyLengthTest : public ModuleTest, public ::testing::WithParamInterface<KeyLenCase> {};

TEST_P(KeyLengthTest, SecretKeyValueLengthIsChecked) {
    CK_SESSION_HANDLE s = Open();
    ASSERT_EQ(Login(s), CKR_OK);
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_KEY_TYPE type = GetParam().type;
    Bytes value(GetParam().len, 0x5A);
    CK_ULONG len = value.size();
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls},
                           {CKA_KEY_TYPE, &type, sizeof type},
                           {CKA_VALUE, value.data(), static_cast<CK_ULONG>(value.size())},
                           {CKA_VALUE_LEN, &len, sizeof len}};
    CK_OBJECT_HANDLE h = 0;
    EXPECT_EQ(f->C_CreateObject(s, tmpl, std::size(tmpl), &h), GetParam().rv);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyLengthTest,
    ::testing::Values(KeyLenCase{"Des8", CKK_DES, 8, CKR_OK},
                      KeyLenCase{"Des7", CKK_DES, 7, CKR_ATTRIBUTE_VALUE_INVALID},
                      KeyLenCase{"Des3_24", CKK_DES3, 24, CKR_OK},
                      KeyLenCase{"Des3_16", CKK_DES3, 16, CKR_ATTRIBUTE_VALUE_INVALID},
                      KeyLenCase{"Des2_16", CKK_DES2, 16, CKR_OK},
                      KeyLenCase{"Ssf16", CKK_KAVO_SSF, 16, CKR_OK},
                      KeyLenCase{"Ssf24", CKK_KAVO_SSF, 24, CKR_ATTRIBUTE_VALUE_INVALID},
                      KeyLenCase{"Empty", CKK_DES, 0, CKR_ATTRIBUTE_VALUE_INVALID}),
    [](const ::testing::TestParamInfo<KeyLenCase> &i) { return i.param.name; });

}  // namespace
}  // namespace kstest
