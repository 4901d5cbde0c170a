/*
 * Contract between the token-access library and the token maker's PKCS#11
 * module beyond the standard function list: the auxiliary function list
 * returned by E_GetAuxFunctionList, the token initialisation block of
 * auxiliary entry 0 and the token record of auxiliary entry 2.
 */
#ifndef KAVOCSP11_MODULE_EXT_H
#define KAVOCSP11_MODULE_EXT_H

#include <p11-kit/pkcs11.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Vendor attribute that names the key container of an object. */
#define CKA_VENDOR_CONTAINER ((CK_ATTRIBUTE_TYPE)0x804D524CUL)
/* Maker-defined key type and mechanisms. */
#define CKK_KAVO_SSF ((CK_KEY_TYPE)0x80000021UL)
#define CKM_KAVO_SSF_ECB ((CK_MECHANISM_TYPE)0x80000024UL)
#define CKM_KAVO_SSF_TYPE ((CK_MECHANISM_TYPE)0x80000021UL)
#define CKM_KAVO_EXT_29 ((CK_MECHANISM_TYPE)0x80000029UL)

/* Auxiliary entries: every entry takes a slot ID and one pointer. */
typedef CK_RV (*KavoAuxFunction)(CK_SLOT_ID slotId, void *arg);

#define KAVO_AUX_ENTRY_COUNT 32
#define KAVO_AUX_INIT_TOKEN 0        /* arg: TokenInitBlock bytes */
#define KAVO_AUX_GET_TOKEN_RECORD 2  /* arg: 8-byte TokenAuxRecord */
#define KAVO_AUX_GET_RSA_CAPACITY 17 /* arg: CK_ULONG* */

/* Same packing as the platform's CK_FUNCTION_LIST (1 byte on Windows). */
#if defined(_WIN32)
#pragma pack(push, 1)
#endif
typedef struct KAVO_AUX_FUNCTION_LIST {
    CK_VERSION version;
    KavoAuxFunction entries[KAVO_AUX_ENTRY_COUNT];
} KAVO_AUX_FUNCTION_LIST;
#if defined(_WIN32)
#pragma pack(pop)
#endif

typedef CK_RV (*KavoGetAuxFunctionList)(KAVO_AUX_FUNCTION_LIST **list);

/*
 * TokenInitBlock: little-endian, no padding. The user PIN address field at
 * offset 14 is as wide as a pointer (4 bytes on 32-bit builds, 8 on LP64);
 * every later field moves by the difference.
 */
#define KAVO_INIT_ADDR_WIDTH ((size_t)sizeof(void *))
#define KAVO_INIT_OFF(orig) ((size_t)((orig) < 18 ? (orig) : (orig) + (KAVO_INIT_ADDR_WIDTH - 4)))
#define KAVO_INIT_BLOCK_SIZE KAVO_INIT_OFF(38)

/* TokenAuxRecord of auxiliary entry 2. */
#define KAVO_AUX_RECORD_SIZE 8

/* The layouts above, checked where the header is compiled. On Windows,
 * 32-bit and 64-bit alike, CK_ULONG is 32 bits and the function lists are
 * packed to 1 byte; the init block's address field is a pointer wide (4
 * bytes on 32-bit builds, 8 on 64-bit ones). */
#ifdef __cplusplus
#define KAVO_LAYOUT_CHECK(cond, what) static_assert(cond, what)
#else
#define KAVO_LAYOUT_CHECK(cond, what) _Static_assert(cond, what)
#endif
#if defined(_WIN32)
KAVO_LAYOUT_CHECK(sizeof(CK_ULONG) == 4, "CK_ULONG is 32 bits on Windows");
KAVO_LAYOUT_CHECK(sizeof(KAVO_AUX_FUNCTION_LIST) ==
                      sizeof(CK_VERSION) + KAVO_AUX_ENTRY_COUNT * sizeof(KavoAuxFunction),
                  "the auxiliary function list is packed to 1 byte");
#endif
#if defined(_WIN64) || defined(__LP64__)
KAVO_LAYOUT_CHECK(KAVO_INIT_ADDR_WIDTH == 8 && KAVO_INIT_BLOCK_SIZE == 42,
                  "64-bit init block: 8-byte address field, 42 bytes");
#else
KAVO_LAYOUT_CHECK(KAVO_INIT_ADDR_WIDTH == 4 && KAVO_INIT_BLOCK_SIZE == 38,
                  "32-bit init block: 4-byte address field, 38 bytes");
#endif
#undef KAVO_LAYOUT_CHECK

#ifdef __cplusplus
}
#endif

#endif /* KAVOCSP11_MODULE_EXT_H */
