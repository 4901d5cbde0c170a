// The bridge's auxiliary entries over the soft token: any entry, any slot,
// initialisation blocks of any content (the user PIN field pointing at a
// PIN the input gives, of any length, or at nothing), with and without an
// SO login through the bridge first, and the record and capacity entries
// after each change. The token must still take its PINs afterwards.
#include <dlfcn.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kavocsp11/module_ext.h"
#include "tests/fuzz/FuzzStore.h"

namespace {

CK_FUNCTION_LIST *g_f = nullptr;
KAVO_AUX_FUNCTION_LIST *g_aux = nullptr;
std::string g_dir;

const char kUser[] = "123456";
const char kSo[] = "12345678";

CK_UTF8CHAR_PTR Utf8(const char *s) {
    return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(s));
}

// The store as every input finds it: PINs as made, through a new start of
// the bridge when an entry changed them.
void Restore() {
    CK_SESSION_HANDLE s = 0;
    bool ok = g_f->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s) ==
                  CKR_OK &&
              g_f->C_Login(s, CKU_USER, Utf8(kUser), 6) == CKR_OK;
    g_f->C_CloseAllSessions(1);
    if (ok) return;
    g_f->C_Finalize(nullptr);
    if (!kavofuzz::MakeStore(g_dir) || g_f->C_Initialize(nullptr) != CKR_OK) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_dir = kavofuzz::TempDir("kavo-fuzz-aux");
    if (!kavofuzz::MakeStore(g_dir)) std::abort();
    setenv("KAVO_SOFTTOKEN_DIR", g_dir.c_str(), 1);
    setenv("KAVOBRIDGE_TARGET", KST_MODULE_PATH, 1);
    void *bridge = dlopen(KAVO_BRIDGE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!bridge) {
        std::fprintf(stderr, "%s\n", dlerror());
        std::abort();
    }
    auto get =
        reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST_PTR_PTR)>(dlsym(bridge, "C_GetFunctionList"));
    auto getAux = reinterpret_cast<KavoGetAuxFunctionList>(dlsym(bridge, "E_GetAuxFunctionList"));
    if (!get || !getAux || get(&g_f) != CKR_OK || getAux(&g_aux) != CKR_OK ||
        g_f->C_Initialize(nullptr) != CKR_OK)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    bool changed = false;
    for (int step = 0; step < 4 && in.remaining_bytes() > 0; ++step) {
        if (in.ConsumeBool()) {
            // An SO login through the bridge, right or wrong, which the
            // bridge remembers for entry 0.
            CK_SESSION_HANDLE s = 0;
            if (g_f->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s) ==
                CKR_OK) {
                bool right = in.ConsumeIntegralInRange(0, 3) != 0;
                g_f->C_Login(s, CKU_SO, Utf8(right ? kSo : "87654321"), 8);
                g_f->C_CloseSession(s);
            }
        }
        unsigned entry = in.ConsumeIntegralInRange<unsigned>(0, KAVO_AUX_ENTRY_COUNT - 1);
        if (in.ConsumeIntegralInRange(0, 3)) entry = in.PickValueInArray({0u, 2u, 17u});
        CK_SLOT_ID slot =
            in.ConsumeIntegralInRange<CK_SLOT_ID>(0, 3) ? 1 : in.ConsumeIntegral<uint8_t>();
        KavoAuxFunction fn = g_aux->entries[entry];
        if (!fn) continue;
        // The block, with the user PIN field pointing at the input's PIN.
        std::vector<unsigned char> block = in.ConsumeBytes<unsigned char>(KAVO_INIT_BLOCK_SIZE);
        block.resize(KAVO_INIT_BLOCK_SIZE);
        std::string pin = in.ConsumeRandomLengthString(300);
        uintptr_t addr =
            in.ConsumeIntegralInRange(0, 7) ? reinterpret_cast<uintptr_t>(pin.c_str()) : 0;
        for (size_t i = 0; i < KAVO_INIT_ADDR_WIDTH; ++i)
            block[KAVO_INIT_OFF(14) + i] = static_cast<unsigned char>(addr >> (8 * i));
        unsigned char out[64] = {0};
        void *arg = nullptr;
        switch (in.ConsumeIntegralInRange(0, 5)) {
            case 0:
                break;
            case 1:
            case 2:
                arg = out;
                break;
            default:
                arg = block.data();
                break;
        }
        if (entry == KAVO_AUX_INIT_TOKEN && arg == out) arg = block.data();
        if (fn(slot, arg) == CKR_OK && entry == KAVO_AUX_INIT_TOKEN) changed = true;
    }
    if (changed) Restore();
    return 0;
}
