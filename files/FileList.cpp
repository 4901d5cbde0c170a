// The list of data files: every CKO_DATA token object the session can see,
// up to KAVO_FILE_LIST_MAX of them, as FileListEntry records.
#include <cstddef>
#include <cstring>
#include <iterator>

#include "token/FindGuard.h"
#include "token/Pkcs11Layer.h"

// The record is 32 bytes with its 32-bit fields at fixed offsets on every
// build; callers read it as raw bytes.
static_assert(sizeof(FileListEntry) == 32, "FileListEntry is 32 bytes");
static_assert(offsetof(FileListEntry, name) == 0, "name at offset 0");
static_assert(sizeof(FileListEntry::name) == 20, "20 bytes of name");
static_assert(offsetof(FileListEntry, nameLen) == 20, "nameLen at offset 20");
static_assert(offsetof(FileListEntry, type) == 24, "type at offset 24");
static_assert(offsetof(FileListEntry, size) == 28, "size at offset 28");

namespace {

constexpr CK_ULONG kLabelCapacity = 128;

}  // namespace

int CPkcs11Layer::ListFileObjects(CK_SESSION_HANDLE hSession, FileListEntry *entries,
                                  unsigned long *count) {
    return LayerOp([&]() -> int {
        if (entries == nullptr || count == nullptr) return KEY_ERR_PARAM;
        if (!EnsureFunctionLists()) return LAYER_ERR_NO_MODULE;

        CK_OBJECT_CLASS dataClass = CKO_DATA;
        CK_ATTRIBUTE listTemplate[] = {
            {CKA_CLASS, &dataClass, sizeof(dataClass)},
            {CKA_TOKEN, &m_bTrue, sizeof(CK_BBOOL)},
        };
        CFindGuard find(*this, hSession, listTemplate, std::size(listTemplate),
                        CFindGuard::EndAlways);
        if (find.InitResult() != CKR_OK) return static_cast<int>(find.InitResult());

        // Each object found is read at once, within the search.
        *count = 0;
        while (*count < KAVO_FILE_LIST_MAX) {
            CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
            CK_ULONG found = 0;
            CK_RV rv = find.Next(&handle, 1, &found);
            if (rv != CKR_OK) return static_cast<int>(rv);
            if (found == 0) break;

            // One spare zero byte keeps the label terminated for the trace.
            unsigned char label[kLabelCapacity + 1] = {};
            CK_BBOOL priv = CK_FALSE;
            CK_ATTRIBUTE perObject[] = {
                {CKA_LABEL, label, kLabelCapacity},
                {CKA_VALUE, nullptr, 0},
                {CKA_PRIVATE, &priv, sizeof(priv)},
            };
            rv = m_module.C_GetAttributeValue(hSession, handle, perObject, 3);
            if (rv != CKR_OK) return static_cast<int>(rv);

            FileListEntry &entry = entries[*count];
            CK_ULONG labelLen = perObject[0].ulValueLen;
            // A name longer than the entry's room is cut to it; nameLen keeps
            // the real length so the caller can tell.
            CK_ULONG copied = labelLen < sizeof(entry.name) ? labelLen : sizeof(entry.name);
            std::memset(entry.name, 0, sizeof(entry.name));
            std::memcpy(entry.name, label, copied);
            entry.nameLen = static_cast<uint32_t>(labelLen);
            entry.type = priv == CK_TRUE ? FILE_TYPE_PRIVATE : FILE_TYPE_PUBLIC;
            entry.size = static_cast<uint32_t>(perObject[1].ulValueLen);
            ++*count;
        }
        // The search ends (C_FindObjectsFinal) when the guard goes.
        return KEY_OK;
    });
}
