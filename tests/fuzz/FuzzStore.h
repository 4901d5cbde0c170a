// What the soft token fuzz targets share: a store of their own with one
// initialised token, the keys every program starts with, and the check
// that the store is still sound.
#pragma once

#include <p11-kit/pkcs11.h>

#include <set>
#include <string>

namespace kavofuzz {

// A new directory under the temporary directory, removed at exit.
std::string TempDir(const char *prefix);
// A store in dir (anything there before is removed): slot 1 holding a
// token initialised with SO PIN 12345678 and user PIN 123456.
bool MakeStore(const std::string &dir);
// Keys of every kind on the token, hidden and open, token and public,
// neither modifiable nor destroyable; the handles of every object then on
// the token.
std::set<CK_OBJECT_HANDLE> MakeBaseline(CK_FUNCTION_LIST *f);
// Keeps a copy of the store's file, and puts it back (with the module
// finalised): a fresh store without making its keys again.
bool SaveStore(const std::string &dir);
bool RestoreStore(const std::string &dir);
// The store file opens and SQLite's integrity check answers "ok".
bool StoreIntact(const std::string &dir);

}  // namespace kavofuzz
