// Loading the token module and resolving its two function lists.
#include "token/Pkcs11Layer.h"

KAVO_THREAD_LOCAL int CLayerError::s_running = KEY_OK;

CPkcs11Layer::CPkcs11Layer()
    : m_nLastError(KEY_OK),
      m_bTrue(CK_TRUE),
      m_bFalse(CK_FALSE),
      m_hModule(nullptr),
      m_pfnGetAuxFunctionList(nullptr) {
    LoadModule();
}

CPkcs11Layer::~CPkcs11Layer() {
    // C_Finalize is deliberately never called: other users of the module in
    // this process may still rely on it being initialised.
    FreeModule();
    m_hModule = nullptr;
    m_module.Detach();
    m_bListsReady.store(false);
}

int CPkcs11Layer::LoadModule() {
    return LayerOp([&]() -> int {
        m_hModule = platform::LoadModule(platform::TokenModuleToLoad());
        return m_hModule == nullptr ? LAYER_ERR_NO_MODULE : KEY_OK;
    });
}

int CPkcs11Layer::FreeModule() {
    return LayerOp([&]() -> int {
        if (m_hModule != nullptr) platform::FreeModule(m_hModule);
        return KEY_OK;
    });
}

bool CPkcs11Layer::EnsureFunctionLists() {
    if (m_bListsReady.load(std::memory_order_acquire)) return true;
    // Threads whose first calls come at once: one resolves the lists and
    // initialises the module while the others wait, so that no call reaches
    // the module before its C_Initialize and the lists are written once.
    std::lock_guard<std::mutex> lock(m_listsLock);
    if (m_bListsReady.load(std::memory_order_relaxed)) return true;

    auto notReady = [this]() {
        m_nLastError = LAYER_ERR_NO_MODULE;
        return false;
    };
    if (m_hModule == nullptr) return notReady();
    auto getFunctionList =
        reinterpret_cast<CK_C_GetFunctionList>(platform::GetSymbol(m_hModule, "C_GetFunctionList"));
    if (getFunctionList == nullptr) return notReady();
    m_pfnGetAuxFunctionList = reinterpret_cast<KavoGetAuxFunctionList>(
        platform::GetSymbol(m_hModule, "E_GetAuxFunctionList"));
    if (m_pfnGetAuxFunctionList == nullptr) return notReady();

    CK_FUNCTION_LIST_PTR functions = nullptr;
    if (getFunctionList(&functions) != CKR_OK) return notReady();
    KAVO_AUX_FUNCTION_LIST *aux = nullptr;
    if (m_pfnGetAuxFunctionList(&aux) != CKR_OK) return notReady();
    if (functions == nullptr || aux == nullptr) return notReady();
    m_module.Attach(functions, aux);

    // Whatever C_Initialize answers (CKR_CRYPTOKI_ALREADY_INITIALIZED when
    // another user of the module came first), the module counts as ready;
    // with both lists held it is never called again.
    m_module.C_Initialize(nullptr);
    m_bListsReady.store(true, std::memory_order_release);
    return true;
}
