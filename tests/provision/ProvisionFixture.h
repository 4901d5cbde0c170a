// What the provisioning tests share: a fresh store with one token, card
// handles that are freed at the end, objects made straight through the
// module, and parameter answers read into a guarded buffer.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kavokey_mp.h"
#include "tests/support/SoftTokenControl.h"
#include "tests/support/TestStore.h"

namespace kavotest {

struct FreeCard {
    void operator()(KavoCard *card) const { std::free(card); }
};
using CardPtr = std::unique_ptr<KavoCard, FreeCard>;

// Opens the only token; fails the test when that does not work.
CardPtr OpenOnlyCard();

// The token's figures as the module reports them for slot 1.
CK_TOKEN_INFO ModuleTokenInfo();

// Creates a public token object of the class in slot 1 (certificate,
// public key or data) straight through the module.
void CreateObject(CK_OBJECT_CLASS cls);

// One call of GetKavoKeyParam into a buffer whose bytes past the stated
// capacity are watched.
struct ParamAnswer {
    static constexpr size_t kBufferSize = 96;
    static constexpr unsigned char kFill = 0xA5;

    int result = 0;
    unsigned int length = 0;
    std::vector<unsigned char> buffer;  // kBufferSize bytes after the call
    unsigned int capacity = 0;

    std::string Text() const { return std::string(buffer.begin(), buffer.begin() + length); }
    // True when no byte at or past the capacity was written.
    bool UntouchedFrom(size_t offset) const;
};

ParamAnswer QueryParam(CardHandle card, unsigned int selector, unsigned int capacity = 32);

}  // namespace kavotest
