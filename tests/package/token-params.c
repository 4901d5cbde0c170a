/* A user's first program over an installed kavokey: counts the tokens and
 * prints the first one's label and serial. On Linux it is built with
 * pkg-config against the installed package; on Windows it loads the
 * installed DLL from the directory given, as a host that keeps the DLLs in
 * a directory of their own does.
 *   token-params [directory of kavokey_mp.dll]
 * Prints "cards=N label=L serial=S"; exits 1 on a failed call. */
#include <kavokey_mp.h>
#include <stdio.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>

typedef int(KAVO_API *GetCardCountFn)(unsigned int *);
typedef int(KAVO_API *OpenCardFn)(CardHandle *);
typedef int(KAVO_API *CloseCardFn)(CardHandle);
typedef int(KAVO_API *GetKavoKeyParamFn)(CardHandle, unsigned int, char *, unsigned int *, int);
static GetCardCountFn pGetCardCount;
static OpenCardFn pOpenCard;
static CloseCardFn pCloseCard;
static GetKavoKeyParamFn pGetKavoKeyParam;

static int load(const char *dir) {
    char path[MAX_PATH];
    HMODULE lib;
    if (dir == NULL || strlen(dir) + sizeof "\\kavokey_mp.dll" > sizeof path) return 0;
    snprintf(path, sizeof path, "%s\\kavokey_mp.dll", dir);
    /* The library loads the token module by its bare name: the directory
     * of the DLLs joins the search order. */
    SetDllDirectoryA(dir);
    lib = LoadLibraryA(path);
    if (lib == NULL) {
        fprintf(stderr, "LoadLibrary %s failed: %lu\n", path, GetLastError());
        return 0;
    }
    pGetCardCount = (GetCardCountFn)(void (*)(void))GetProcAddress(lib, "GetCardCount");
    pOpenCard = (OpenCardFn)(void (*)(void))GetProcAddress(lib, "OpenCard");
    pCloseCard = (CloseCardFn)(void (*)(void))GetProcAddress(lib, "CloseCard");
    pGetKavoKeyParam = (GetKavoKeyParamFn)(void (*)(void))GetProcAddress(lib, "GetKavoKeyParam");
    return pGetCardCount && pOpenCard && pCloseCard && pGetKavoKeyParam;
}
#define GetCardCount pGetCardCount
#define OpenCard pOpenCard
#define CloseCard pCloseCard
#define GetKavoKeyParam pGetKavoKeyParam
#endif

static int param(CardHandle card, unsigned int selector, char *out, unsigned int size) {
    unsigned int len = size - 1;
    int rc = GetKavoKeyParam(card, selector, out, &len, 0);
    if (rc != KEY_OK || len >= size) return rc != KEY_OK ? rc : -1;
    out[len] = '\0';
    return KEY_OK;
}

int main(int argc, char **argv) {
    unsigned int count = 0;
    CardHandle card = NULL;
    char label[64], serial[64];
    int rc;
#ifdef _WIN32
    if (!load(argc > 1 ? argv[1] : ".")) return 1;
#else
    (void)argc;
    (void)argv;
#endif
    rc = GetCardCount(&count);
    if (rc != KEY_OK) {
        fprintf(stderr, "GetCardCount: 0x%08x\n", (unsigned)rc);
        return 1;
    }
    rc = OpenCard(&card);
    if (rc != KEY_OK) {
        fprintf(stderr, "OpenCard: 0x%08x\n", (unsigned)rc);
        return 1;
    }
    if ((rc = param(card, KAVO_PARAM_LABEL, label, sizeof label)) != KEY_OK ||
        (rc = param(card, KAVO_PARAM_SERIAL, serial, sizeof serial)) != KEY_OK) {
        fprintf(stderr, "GetKavoKeyParam: 0x%08x\n", (unsigned)rc);
        CloseCard(card);
        return 1;
    }
    CloseCard(card);
    printf("cards=%u label=%s serial=%s\n", count, label, serial);
    return 0;
}
