// The one object, GetLastErrorMsg and the exports that need no token.
#include "export/LastError.h"
#include "export/ResultCodes.h"
#include "kavokey_mp.h"
#include "token/DeviceList.h"

KAVO_THREAD_LOCAL int LastError = KEY_OK;

// Constructed at the first call of any export that reaches the token (and
// so loads the module); destroyed when the library is unloaded.
CDeviceList *GetDeviceList() {
    static CDeviceList devices;
    return &devices;
}

extern "C" const char *KAVO_API GetLastErrorMsg(void) {
    try {
        int code = GetDeviceList()->GetLayerError();
        LastError = code;
        return kavo::ResultMessage(code);
    } catch (...) {
        // The one object could not be made: nothing to explain but that.
        return kavo::ResultMessage(LAYER_ERR_NO_MODULE);
    }
}

// The extended initialisation is not available on these tokens; nothing is
// touched, the one object included.
extern "C" int KAVO_API InitCardEx(int, int, int, int, int, int, int, int, int) {
    return KEY_ERR_FAILED;
}
