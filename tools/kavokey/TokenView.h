// What kavokey shows beyond the library's answers, read from the token
// module the library has loaded in this process: the PIN state flags of
// the token information, and the whole list of data files (the library
// lists at most KAVO_FILE_LIST_MAX). Nothing here initialises the module
// or changes the token; a module the library has not started answers
// nothing.
#pragma once

#include <p11-kit/pkcs11.h>

#include <string>
#include <vector>

namespace kavokey {

struct PinState {
    bool countLow = false;
    bool finalTry = false;
    bool locked = false;
};

struct TokenFile {
    std::string name;
    bool isPrivate = false;
    unsigned long size = 0;
};

class TokenView {
public:
    TokenView();
    ~TokenView();
    TokenView(const TokenView &) = delete;
    TokenView &operator=(const TokenView &) = delete;

    // The token's flags; false when the module cannot tell.
    bool PinStates(unsigned long slot, PinState &user, PinState &so) const;
    // Every data object of the token that this process may see; false when
    // the module cannot tell.
    bool Files(unsigned long slot, std::vector<TokenFile> &files) const;

private:
    void *m_module = nullptr;
    CK_FUNCTION_LIST *m_functions = nullptr;
};

}  // namespace kavokey
