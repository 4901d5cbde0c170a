// System services of the store and its control command: directories,
// file tests and secret terminal input.
// The only place in the soft token that differs between Linux and Windows.
#pragma once

#include <string>

namespace kst::sys {

// Creates dir and its missing parents, readable and writable by the user
// only. True when the directory exists afterwards.
bool MakePrivateDir(const std::string &dir);
bool FileExists(const std::string &path);
// Creates an empty file only the user may read and write, unless it exists.
bool MakePrivateFile(const std::string &path);
std::string JoinPath(const std::string &dir, const std::string &name);
// The per-user data directory the store lives in when no directory is set.
std::string UserDataDir();
// Reads one line of secret input: from the terminal without echo after
// showing prompt, or from standard input when that is not a terminal.
bool ReadSecretLine(const char *prompt, std::string &out);
bool InputIsTerminal();
// Value of an environment variable, empty when unset.
std::string EnvValue(const char *name);

}  // namespace kst::sys
