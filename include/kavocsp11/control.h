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
 * once == 0: every call until cleared; once == n > 0: its n-th next call
 * fails, and only that one (1: the next call; the calls before it proceed). */
CK_RV KST_SetFault(const char *function, CK_RV rv, int once);
/* Remove every fault. */
void KST_ClearFaults(void);
/* Calls are counted and logged only while recording is on: off when the
 * module is loaded, unless the environment variable KAVO_SOFTTOKEN_RECORD
 * is "1" at its first call. on != 0: start recording, from an empty record;
 * on == 0: stop and forget the record. */
void KST_SetRecording(int on);
/* 1 while recording is on, else 0. */
int KST_Recording(void);
/* Number of calls of the named function since recording started or the
 * last KST_ResetRecord. */
unsigned long KST_CallCount(const char *function);
/* Names of the calls since recording started or the last reset, in order,
 * one per line, written into buf (always terminated when cap > 0); returns
 * the length needed. The log keeps at most KST_CALL_LOG_MAX bytes: the
 * names of later calls are dropped (they are still counted). */
size_t KST_CallLog(char *buf, size_t cap);
#define KST_CALL_LOG_MAX 65536
/* Forget counts and the call log (faults and the recording switch stay). */
void KST_ResetRecord(void);
/* Bytes that auxiliary entry 0 last received; returns their number, copies
 * at most cap of them. 0 when entry 0 was never called. */
size_t KST_LastInitBlock(unsigned char *buf, size_t cap);

typedef CK_RV (*KST_SetFault_t)(const char *, CK_RV, int);
typedef void (*KST_ClearFaults_t)(void);
typedef void (*KST_SetRecording_t)(int);
typedef int (*KST_Recording_t)(void);
typedef unsigned long (*KST_CallCount_t)(const char *);
typedef size_t (*KST_CallLog_t)(char *, size_t);
typedef void (*KST_ResetRecord_t)(void);
typedef size_t (*KST_LastInitBlock_t)(unsigned char *, size_t);

#ifdef __cplusplus
}
#endif

#endif /* KAVOCSP11_CONTROL_H */
