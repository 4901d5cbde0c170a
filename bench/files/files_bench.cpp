// Reading and writing a 64 KiB data file through the library, beside the
// same work done by direct PKCS#11 calls on the same module in the same
// process. Both sides make the same module calls in the same order with
// the same templates (checked before the run): a working session, the file
// found by its name, its access flag read, the file found again, the work,
// the session closed; and the same copies: the content is written from a
// work buffer of its own, and read into one and then copied to the
// caller's buffer, which stays untouched when a read fails. Each write
// brings new content (a counter in its first bytes moves), so that it times
// a real write: the soft token answers a value that did not change without
// writing, which the "/unchanged" case times on its own. The run ends with
// the library/direct time ratios.
#include <benchmark/benchmark.h>
#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/Comparison.h"
#include "kavokey_mp.h"
#include "platform/ModuleLoader.h"
#include "tests/support/TestStore.h"

namespace {

constexpr unsigned long kFileSize = 64 * 1024;
const char kFileName[] = "bench64k";
constexpr unsigned long kFileNameLen = sizeof(kFileName) - 1;

struct BenchToken {
    CardHandle card = nullptr;
    CK_FUNCTION_LIST_PTR functions = nullptr;
    CK_SLOT_ID slotId = 1;
    std::vector<unsigned char> content;    // moves on every changing write
    std::vector<unsigned char> unchanged;  // the same every time
    unsigned long long writes = 0;
    std::unique_ptr<kavotest::TestStore> store;
};

BenchToken &Token() {
    static BenchToken token;
    return token;
}

// A store of its own with one token roomy enough for the file, then the
// library opens the card and creates the file once.
bool SetUpToken() {
    BenchToken &t = Token();
    t.store = std::make_unique<kavotest::TestStore>();
    kst::TokenSettings settings;
    settings.label = "KAVO TEST";
    settings.totalPublicMemory = 4 * 1024 * 1024;
    settings.totalPrivateMemory = 4 * 1024 * 1024;
    if (t.store->Admin().UpdateToken(t.slotId, settings) != CKR_OK) return false;

    if (OpenCard(&t.card) != KEY_OK) return false;
    if (KavoKeyCreateFile(t.card, kFileName, kFileNameLen, kFileSize, FILE_TYPE_PUBLIC) != KEY_OK)
        return false;

    // The module the library loaded: same file name, so the same instance.
    platform::ModuleHandle module = platform::LoadModule(platform::TokenModuleFileName());
    auto getList =
        reinterpret_cast<CK_C_GetFunctionList>(platform::GetSymbol(module, "C_GetFunctionList"));
    if (getList == nullptr || getList(&t.functions) != CKR_OK) return false;

    t.content.resize(kFileSize);
    for (unsigned long i = 0; i < kFileSize; ++i) t.content[i] = static_cast<unsigned char>(i);
    t.unchanged = t.content;
    return true;
}

// What the library's file exports ask of the module around the work: a
// session, the object found by its label, its access flag read, the object
// found again, and at the end the session closed.
class DirectCall {
public:
    explicit DirectCall(const BenchToken &t) : m_t(t) {
        m_t.functions->C_OpenSession(m_t.slotId, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr,
                                     nullptr, &m_hSession);
        m_hObject = Find();
        CK_BBOOL priv = CK_FALSE;
        CK_ATTRIBUTE access[] = {{CKA_PRIVATE, &priv, 1}};
        m_t.functions->C_GetAttributeValue(m_hSession, m_hObject, access, std::size(access));
        m_hObject = Find();
    }
    ~DirectCall() { m_t.functions->C_CloseSession(m_hSession); }
    CK_SESSION_HANDLE Session() const { return m_hSession; }
    CK_OBJECT_HANDLE Object() const { return m_hObject; }

private:
    CK_OBJECT_HANDLE Find() {
        CK_OBJECT_CLASS cls = CKO_DATA;
        CK_BBOOL yes = CK_TRUE;
        CK_ATTRIBUTE byName[] = {
            {CKA_CLASS, &cls, sizeof(cls)},
            {CKA_TOKEN, &yes, sizeof(yes)},
            {CKA_LABEL, const_cast<char *>(kFileName), kFileNameLen},
        };
        CK_OBJECT_HANDLE hObject = CK_INVALID_HANDLE;
        CK_ULONG found = 0;
        m_t.functions->C_FindObjectsInit(m_hSession, byName, std::size(byName));
        m_t.functions->C_FindObjects(m_hSession, &hObject, 1, &found);
        m_t.functions->C_FindObjectsFinal(m_hSession);
        return hObject;
    }

    const BenchToken &m_t;
    CK_SESSION_HANDLE m_hSession = 0;
    CK_OBJECT_HANDLE m_hObject = 0;
};

// The content of the next changing write: the write counter in its first
// bytes, so no two writes of the run store the same value.
const std::vector<unsigned char> &NextContent() {
    BenchToken &t = Token();
    ++t.writes;
    std::memcpy(t.content.data(), &t.writes, sizeof t.writes);
    return t.content;
}

bool LibraryWriteOf(const std::vector<unsigned char> &content) {
    BenchToken &t = Token();
    return KavoKeyWriteData(t.card, kFileName, kFileNameLen, content.data(), kFileSize) == KEY_OK;
}

bool DirectWriteOf(const std::vector<unsigned char> &content) {
    BenchToken &t = Token();
    DirectCall call(t);
    std::unique_ptr<unsigned char[]> work(new unsigned char[kFileSize + 1]);
    std::memcpy(work.get(), content.data(), kFileSize);
    work[kFileSize] = 0;
    CK_ATTRIBUTE value[] = {{CKA_VALUE, work.get(), kFileSize}};
    return t.functions->C_SetAttributeValue(call.Session(), call.Object(), value,
                                            std::size(value)) == CKR_OK;
}

bool LibraryWrite() { return LibraryWriteOf(NextContent()); }
bool DirectWrite() { return DirectWriteOf(NextContent()); }

// The value the file already holds (after the first write of a run, which
// follows a changing one), answered without a write.
bool LibraryWriteUnchanged() { return LibraryWriteOf(Token().unchanged); }
bool DirectWriteUnchanged() { return DirectWriteOf(Token().unchanged); }

bool LibraryRead() {
    BenchToken &t = Token();
    static std::vector<unsigned char> buf(kFileSize);
    unsigned long len = kFileSize;
    bool ok = KavoKeyReadData(t.card, kFileName, kFileNameLen, buf.data(), &len) == KEY_OK &&
              len == kFileSize;
    benchmark::DoNotOptimize(buf.data());
    return ok;
}

bool DirectRead() {
    BenchToken &t = Token();
    static std::vector<unsigned char> buf(kFileSize);
    DirectCall call(t);
    CK_ATTRIBUTE value[] = {{CKA_VALUE, nullptr, 0}};
    if (t.functions->C_GetAttributeValue(call.Session(), call.Object(), value, 1) != CKR_OK)
        return false;
    const CK_ULONG length = value[0].ulValueLen;
    std::unique_ptr<unsigned char[]> work(new unsigned char[length + 1]);
    work[length] = 0;
    value[0].pValue = work.get();
    if (t.functions->C_GetAttributeValue(call.Session(), call.Object(), value, 1) != CKR_OK ||
        value[0].ulValueLen != kFileSize)
        return false;
    std::memcpy(buf.data(), work.get(), value[0].ulValueLen);
    benchmark::DoNotOptimize(buf.data());
    return true;
}

// A second file, made and deleted by the cases below; the restore step
// between two operations (untimed) gives each the state it starts from.
const char kNewName[] = "benchnew";
constexpr unsigned long kNewNameLen = sizeof(kNewName) - 1;
constexpr unsigned long kNewSize = 1024;

bool DeleteNew() {
    BenchToken &t = Token();
    return KavoKeyDelFile(t.card, kNewName, kNewNameLen) == KEY_OK;
}

bool CreateNew() {
    BenchToken &t = Token();
    return KavoKeyCreateFile(t.card, kNewName, kNewNameLen, kNewSize, FILE_TYPE_PUBLIC) == KEY_OK;
}

// The states the cases start from: the second file absent, or there.
bool NoNewFile() {
    BenchToken &t = Token();
    int rc = KavoKeyDelFile(t.card, kNewName, kNewNameLen);
    return rc == KEY_OK || rc == LAYER_ERR_NO_FILE;
}

bool NewFileThere() {
    BenchToken &t = Token();
    int rc = KavoKeyCreateFile(t.card, kNewName, kNewNameLen, kNewSize, FILE_TYPE_PUBLIC);
    return rc == KEY_OK || rc == KEY_ERR_FILE_EXISTS;
}

// The data objects of that name and access type (none, for a new file).
CK_ULONG CountNamed(const BenchToken &t, CK_SESSION_HANDLE session, CK_BBOOL *priv) {
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE sameName[] = {
        {CKA_CLASS, &cls, sizeof(cls)},
        {CKA_TOKEN, &yes, sizeof(yes)},
        {CKA_PRIVATE, priv, sizeof(CK_BBOOL)},
        {CKA_LABEL, const_cast<char *>(kNewName), kNewNameLen},
    };
    CK_OBJECT_HANDLE hObject = CK_INVALID_HANDLE;
    CK_ULONG found = 0;
    t.functions->C_FindObjectsInit(session, sameName, std::size(sameName));
    t.functions->C_FindObjects(session, &hObject, 1, &found);
    t.functions->C_FindObjectsFinal(session);
    return found;
}

// A session, the token's free memory, no file of that name and type
// found, the object made with its content, the session closed.
bool DirectCreate() {
    BenchToken &t = Token();
    CK_SESSION_HANDLE session = 0;
    if (t.functions->C_OpenSession(t.slotId, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr,
                                   &session) != CKR_OK)
        return false;
    CK_TOKEN_INFO info{};
    bool ok = t.functions->C_GetTokenInfo(t.slotId, &info) == CKR_OK &&
              info.ulFreePublicMemory > kNewSize + kNewNameLen + 73;
    CK_BBOOL no = CK_FALSE;
    ok = ok && CountNamed(t, session, &no) == 0;
    if (ok) {
        std::unique_ptr<unsigned char[]> content(new unsigned char[kNewSize]);
        std::memset(content.get(), 0x01, kNewSize);
        CK_OBJECT_CLASS cls = CKO_DATA;
        CK_BBOOL yes = CK_TRUE;
        CK_ATTRIBUTE creation[] = {
            {CKA_CLASS, &cls, sizeof(cls)},
            {CKA_TOKEN, &yes, sizeof(yes)},
            {CKA_PRIVATE, &no, sizeof(no)},
            {CKA_LABEL, const_cast<char *>(kNewName), kNewNameLen},
            {CKA_VALUE, content.get(), kNewSize},
        };
        CK_OBJECT_HANDLE hObject = CK_INVALID_HANDLE;
        ok =
            t.functions->C_CreateObject(session, creation, std::size(creation), &hObject) == CKR_OK;
    }
    t.functions->C_CloseSession(session);
    return ok;
}

// The file found by its name, its access flag read, found again, and
// destroyed, in a session of its own.
bool DirectDelete() {
    BenchToken &t = Token();
    CK_SESSION_HANDLE session = 0;
    if (t.functions->C_OpenSession(t.slotId, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr,
                                   &session) != CKR_OK)
        return false;
    auto find = [&]() {
        CK_OBJECT_CLASS cls = CKO_DATA;
        CK_BBOOL yes = CK_TRUE;
        CK_ATTRIBUTE byName[] = {
            {CKA_CLASS, &cls, sizeof(cls)},
            {CKA_TOKEN, &yes, sizeof(yes)},
            {CKA_LABEL, const_cast<char *>(kNewName), kNewNameLen},
        };
        CK_OBJECT_HANDLE hObject = CK_INVALID_HANDLE;
        CK_ULONG found = 0;
        t.functions->C_FindObjectsInit(session, byName, std::size(byName));
        t.functions->C_FindObjects(session, &hObject, 1, &found);
        t.functions->C_FindObjectsFinal(session);
        return found == 1 ? hObject : CK_INVALID_HANDLE;
    };
    CK_OBJECT_HANDLE hObject = find();
    CK_BBOOL priv = CK_TRUE;
    CK_ATTRIBUTE access[] = {{CKA_PRIVATE, &priv, 1}};
    bool ok =
        hObject != CK_INVALID_HANDLE &&
        t.functions->C_GetAttributeValue(session, hObject, access, std::size(access)) == CKR_OK &&
        priv == CK_FALSE;
    hObject = ok ? find() : CK_INVALID_HANDLE;
    ok = hObject != CK_INVALID_HANDLE && t.functions->C_DestroyObject(session, hObject) == CKR_OK;
    t.functions->C_CloseSession(session);
    return ok;
}

bool LibraryList() {
    BenchToken &t = Token();
    static FileListEntry entries[KAVO_FILE_LIST_MAX];
    unsigned long count = 0;
    bool ok = KavoKeyListFile(t.card, entries, &count) == KEY_OK && count == 1;
    benchmark::DoNotOptimize(entries);
    return ok;
}

// Every data object of the token found, each read (name, length, access)
// within the search into an entry of a work table, which is then copied
// to the caller's.
bool DirectList() {
    BenchToken &t = Token();
    static FileListEntry entries[KAVO_FILE_LIST_MAX];
    CK_SESSION_HANDLE session = 0;
    if (t.functions->C_OpenSession(t.slotId, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr,
                                   &session) != CKR_OK)
        return false;
    FileListEntry found[KAVO_FILE_LIST_MAX];
    std::memset(found, 0, sizeof(found));
    unsigned long count = 0;
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE listTemplate[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_TOKEN, &yes, sizeof(yes)}};
    bool ok =
        t.functions->C_FindObjectsInit(session, listTemplate, std::size(listTemplate)) == CKR_OK;
    while (ok && count < KAVO_FILE_LIST_MAX) {
        CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
        CK_ULONG n = 0;
        if (t.functions->C_FindObjects(session, &handle, 1, &n) != CKR_OK) ok = false;
        if (!ok || n == 0) break;
        unsigned char label[129] = {};
        CK_BBOOL priv = CK_FALSE;
        CK_ATTRIBUTE perObject[] = {
            {CKA_LABEL, label, 128}, {CKA_VALUE, nullptr, 0}, {CKA_PRIVATE, &priv, sizeof(priv)}};
        if (t.functions->C_GetAttributeValue(session, handle, perObject, std::size(perObject)) !=
            CKR_OK) {
            ok = false;
            break;
        }
        FileListEntry &entry = found[count++];
        const CK_ULONG copied = std::min<CK_ULONG>(perObject[0].ulValueLen, sizeof(entry.name));
        std::memcpy(entry.name, label, copied);
        entry.nameLen = static_cast<uint32_t>(perObject[0].ulValueLen);
        entry.type = priv == CK_TRUE ? FILE_TYPE_PRIVATE : FILE_TYPE_PUBLIC;
        entry.size = static_cast<uint32_t>(perObject[1].ulValueLen);
    }
    t.functions->C_FindObjectsFinal(session);
    t.functions->C_CloseSession(session);
    if (ok && count != 0) std::memcpy(entries, found, count * sizeof(FileListEntry));
    benchmark::DoNotOptimize(entries);
    return ok && count == 1;
}

}  // namespace

int main(int argc, char **argv) {
    int rc = kavobench::RunComparisons(
        argc, argv, "bench_files", SetUpToken,
        {
            {"KavoKeyWriteData", LibraryWrite, DirectWrite},
            {"KavoKeyWriteData/unchanged", LibraryWriteUnchanged, DirectWriteUnchanged},
            {"KavoKeyReadData", LibraryRead, DirectRead},
            {"KavoKeyListFile", LibraryList, DirectList, benchmark::kMicrosecond, nullptr,
             NoNewFile},
            {"KavoKeyCreateFile", CreateNew, DirectCreate, benchmark::kMicrosecond, NoNewFile},
            {"KavoKeyDelFile", DeleteNew, DirectDelete, benchmark::kMicrosecond, NewFileThere},
        });
    Token().store.reset();
    return rc;
}
