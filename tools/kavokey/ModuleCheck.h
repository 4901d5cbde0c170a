// Why the library could not use its token module, told from this process:
// which file it loads (KAVOKEY_MODULE's value, or the maker's module by its
// bare name), what the system's loader answers for it, and whether it is a
// standard PKCS#11 module that lacks the maker's auxiliary function list.
#pragma once

#include <string>

namespace kavokey {

// The words for LAYER_ERR_NO_MODULE: names the file and what is wrong with
// it, with the remedy.
std::string ModuleProblem();

// What is wrong with the soft token's store directory setting, or empty:
// KAVO_SOFTTOKEN_DIR relative, missing, no directory or not writable.
std::string StoreSettingProblem();

}  // namespace kavokey
