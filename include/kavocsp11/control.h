/*
 * In-process test controls of the soft token module. They are exported by
 * the module beside C_GetFunctionList; a test resolves them from the module
 * that the library loaded (same file, same process).
 */
#ifndef KAVOCSP11_CONTROL_H
#define KAVOCSP11_CONTROL_H

#include <p11-kit/pkcs11.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Make the named PKCS#11 function ("C_Login", "E_Aux0", ...) answer rv.
 * once != 0: only its next call fails; once == 0: every call until cleared. */
CK_RV KST_SetFault(const char *function, CK_RV rv, int once);
/* Remove every fault. */
void KST_ClearFaults(void);
/* Number of calls of the named function since the last KST_ResetRecord. */
unsigned long KST_CallCount(const char *function);
/* Names of the calls since the last reset, in order, one per line, written
 * into buf (always terminated when cap > 0); returns the length needed. */
size_t KST_CallLog(char *buf, size_t cap);
/* Forget counts and the call log (faults stay). */
void KST_ResetRecord(void);
/* Bytes that auxiliary entry 0 last received; returns their number, copies
 * at most cap of them. 0 when entry 0 was never called. */
size_t KST_LastInitBlock(unsigned char *buf, size_t cap);

typedef CK_RV (*KST_SetFault_t)(const char *, CK_RV, int);
typedef void (*KST_ClearFaults_t)(void);
typedef unsigned long (*KST_CallCount_t)(const char *);
typedef size_t (*KST_CallLog_t)(char *, size_t);
typedef void (*KST_ResetRecord_t)(void);
typedef size_t (*KST_LastInitBlock_t)(unsigned char *, size_t);

#ifdef __cplusplus
}
#endif

#endif /* KAVOCSP11_CONTROL_H */
