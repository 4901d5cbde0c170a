// Administration of a soft token store: what the control command and the
// test suites use to create stores, describe slots and tokens, initialise
// tokens and plug them in and out while applications run.
#pragma once

#include <p11-kit/pkcs11.h>

#include <array>
#include <string>
#include <vector>

namespace kst {

// Per-token figures reported through C_GetTokenInfo and the auxiliary list.
struct TokenSettings {
    std::string label;  // blank-padded to 32 bytes when reported
    std::string manufacturer = "Kavo";
    std::string model = "SoftToken";
    std::string serial;  // blank-padded to 16; empty: derived from the slot ID
    CK_VERSION hardware{1, 0};
    CK_VERSION firmware{1, 0};
    // Memory figures; CK_UNAVAILABLE_INFORMATION is reported as it stands.
    // Free memory is the total less what the stored objects take.
    CK_ULONG totalPublicMemory = 64 * 1024;
    CK_ULONG totalPrivateMemory = 64 * 1024;
    // Mechanism types listed beyond the ones the module implements
    // (maker-defined types such as 0x80000029).
    std::vector<CK_MECHANISM_TYPE> extraMechanisms;
    // When false, the listed mechanisms omit 0x80000021/0x80000024 types.
    bool listSsf = true;
    std::array<unsigned char, 8> auxRecord{};  // TokenAuxRecord of entry 2
    CK_ULONG rsaCapacity = 8;                  // answer of auxiliary entry 17
    CK_ULONG pinRetries = 5;                   // wrong PINs before lock
};

struct SlotSettings {
    CK_SLOT_ID id = 1;
    bool removable = true;
    bool present = true;
    std::string description = "Kavo soft token slot";
    TokenSettings token;
};

class StoreAdmin {
public:
    // dir: the store directory; empty means DefaultStoreDir().
    explicit StoreAdmin(std::string dir = std::string());
    const std::string &Dir() const { return m_dir; }

    // Creates the directory (0700) and an empty store. withDefaultSlot adds
    // slot 1, removable, holding a token that is not yet initialised.
    CK_RV Create(bool withDefaultSlot = true);
    CK_RV AddSlot(const SlotSettings &slot);
    CK_RV RemoveSlot(CK_SLOT_ID id);
    CK_RV UpdateToken(CK_SLOT_ID id, const TokenSettings &token);
    // Initialises the slot's token: wipes its objects, sets label and PINs.
    CK_RV InitToken(CK_SLOT_ID id, const std::string &label, const std::string &soPin,
                    const std::string &userPin);
    // Hot plug: insert (true) or remove (false) the slot's token.
    CK_RV SetPresent(CK_SLOT_ID id, bool present);
    // Human-readable state of every slot and token (no secrets).
    CK_RV Describe(std::string &out) const;

private:
    std::string m_dir;
};

// The store directory the module uses: $KAVO_SOFTTOKEN_DIR, else a per-user
// data directory ($XDG_DATA_HOME/kavocsp11 or ~/.local/share/kavocsp11; on
// Windows %LOCALAPPDATA%\kavocsp11).
std::string DefaultStoreDir();

}  // namespace kst
