#include "tests/fuzz/FuzzStore.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <vector>

#include "kavocsp11/module_ext.h"
#include "softtoken/admin/StoreAdmin.h"

namespace kavofuzz {

namespace {

// Made on first use: a target may ask for its directory before the static
// objects of this file are constructed.
std::vector<std::string> &Dirs() {
    static auto *dirs = new std::vector<std::string>;
    return *dirs;
}

void RemoveDirs() {
    std::error_code ec;
    for (const std::string &d : Dirs()) std::filesystem::remove_all(d, ec);
}

CK_UTF8CHAR_PTR Utf8(const char *s) {
    return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(s));
}

void MakeSecret(CK_FUNCTION_LIST *f, CK_SESSION_HANDLE s, CK_KEY_TYPE type, size_t len,
                CK_BBOOL priv, CK_BBOOL sensitive, CK_BBOOL extractable) {
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    std::vector<unsigned char> value(len);
    for (size_t i = 0; i < len; ++i) value[i] = static_cast<unsigned char>(0x31 + 7 * i);
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                        {CKA_KEY_TYPE, &type, sizeof type},
                        {CKA_TOKEN, &yes, 1},
                        {CKA_PRIVATE, &priv, 1},
                        {CKA_SENSITIVE, &sensitive, 1},
                        {CKA_EXTRACTABLE, &extractable, 1},
                        {CKA_ENCRYPT, &yes, 1},
                        {CKA_DECRYPT, &yes, 1},
                        {CKA_SIGN, &yes, 1},
                        {CKA_VERIFY, &yes, 1},
                        {CKA_WRAP, &yes, 1},
                        {CKA_UNWRAP, &yes, 1},
                        {CKA_MODIFIABLE, &no, 1},
                        {CKA_DESTROYABLE, &no, 1},
                        {CKA_VALUE, value.data(), value.size()}};
    CK_OBJECT_HANDLE h = 0;
    f->C_CreateObject(s, t, std::size(t), &h);
}

}  // namespace

std::string TempDir(const char *prefix) {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + ".XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) std::abort();
    if (Dirs().empty()) std::atexit(RemoveDirs);
    Dirs().emplace_back(buf.data());
    return Dirs().back();
}

bool MakeStore(const std::string &dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    kst::StoreAdmin admin(dir);
    kst::SlotSettings slot;
    slot.token.label = "FUZZ";
    // Wrong PINs of a program never lock the token for the next one.
    slot.token.pinRetries = 1000000;
    return admin.Create(false) == CKR_OK && admin.AddSlot(slot) == CKR_OK &&
           admin.InitToken(1, "FUZZ", "12345678", "123456") == CKR_OK;
}

std::set<CK_OBJECT_HANDLE> MakeBaseline(CK_FUNCTION_LIST *f) {
    CK_SESSION_HANDLE s = 0;
    std::set<CK_OBJECT_HANDLE> all;
    if (f->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s) != CKR_OK)
        return all;
    f->C_Login(s, CKU_USER, Utf8("123456"), 6);
    const CK_BBOOL T = CK_TRUE, F = CK_FALSE;
    MakeSecret(f, s, CKK_AES, 16, T, T, T);
    MakeSecret(f, s, CKK_AES, 32, T, F, F);
    MakeSecret(f, s, CKK_AES, 24, T, F, T);
    MakeSecret(f, s, CKK_AES, 16, F, T, T);  // public yet sensitive
    MakeSecret(f, s, CKK_DES3, 24, T, T, F);
    MakeSecret(f, s, CKK_DES, 8, T, F, T);
    MakeSecret(f, s, CKK_GENERIC_SECRET, 32, T, T, T);
    MakeSecret(f, s, CKK_GENERIC_SECRET, 20, T, F, T);
    MakeSecret(f, s, CKK_KAVO_SSF, 16, T, T, T);
    // Programs neither change nor destroy these: each starts from the same keys.
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    CK_ULONG bits = 1024;
    CK_ATTRIBUTE rsaPub[] = {{CKA_TOKEN, &yes, 1},     {CKA_MODULUS_BITS, &bits, sizeof bits},
                             {CKA_ENCRYPT, &yes, 1},   {CKA_VERIFY, &yes, 1},
                             {CKA_WRAP, &yes, 1},      {CKA_MODIFIABLE, &no, 1},
                             {CKA_DESTROYABLE, &no, 1}};
    CK_ATTRIBUTE rsaPriv[] = {{CKA_TOKEN, &yes, 1},     {CKA_DECRYPT, &yes, 1},
                              {CKA_SIGN, &yes, 1},      {CKA_UNWRAP, &yes, 1},
                              {CKA_MODIFIABLE, &no, 1}, {CKA_DESTROYABLE, &no, 1}};
    CK_MECHANISM rsaGen = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE hp = 0, hs = 0;
    f->C_GenerateKeyPair(s, &rsaGen, rsaPub, std::size(rsaPub), rsaPriv, std::size(rsaPriv), &hp,
                         &hs);
    unsigned char p256[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
    CK_ATTRIBUTE ecPub[] = {{CKA_TOKEN, &yes, 1},
                            {CKA_EC_PARAMS, p256, sizeof p256},
                            {CKA_VERIFY, &yes, 1},
                            {CKA_MODIFIABLE, &no, 1},
                            {CKA_DESTROYABLE, &no, 1}};
    CK_ATTRIBUTE ecPriv[] = {{CKA_TOKEN, &yes, 1},
                             {CKA_SIGN, &yes, 1},
                             {CKA_MODIFIABLE, &no, 1},
                             {CKA_DESTROYABLE, &no, 1}};
    CK_MECHANISM ecGen = {CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    f->C_GenerateKeyPair(s, &ecGen, ecPub, std::size(ecPub), ecPriv, std::size(ecPriv), &hp, &hs);
    CK_OBJECT_CLASS data = CKO_DATA;
    CK_ATTRIBUTE d[] = {{CKA_CLASS, &data, sizeof data}, {CKA_TOKEN, &yes, 1},
                        {CKA_LABEL, Utf8("note"), 4},    {CKA_VALUE, Utf8("hello"), 5},
                        {CKA_MODIFIABLE, &no, 1},        {CKA_DESTROYABLE, &no, 1}};
    f->C_CreateObject(s, d, std::size(d), &hp);
    if (f->C_FindObjectsInit(s, nullptr, 0) == CKR_OK) {
        CK_OBJECT_HANDLE found[32];
        CK_ULONG n = 0;
        while (f->C_FindObjects(s, found, 32, &n) == CKR_OK && n > 0) all.insert(found, found + n);
        f->C_FindObjectsFinal(s);
    }
    f->C_Logout(s);
    f->C_CloseSession(s);
    return all;
}

bool SaveStore(const std::string &dir) {
    std::error_code ec;
    std::filesystem::copy_file(dir + "/softtoken.db", dir + "/pristine.db",
                               std::filesystem::copy_options::overwrite_existing, ec);
    return !ec;
}

bool RestoreStore(const std::string &dir) {
    std::error_code ec;
    for (const char *side : {"-wal", "-shm", "-journal"})
        std::filesystem::remove(dir + "/softtoken.db" + side, ec);
    std::filesystem::copy_file(dir + "/pristine.db", dir + "/softtoken.db",
                               std::filesystem::copy_options::overwrite_existing, ec);
    return !ec;
}

bool StoreIntact(const std::string &dir) {
    sqlite3 *db = nullptr;
    std::string path = dir + "/softtoken.db";
    bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
    sqlite3_stmt *st = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
         sqlite3_step(st) == SQLITE_ROW &&
         std::strcmp(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)), "ok") == 0;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return ok;
}

}  // namespace kavofuzz
