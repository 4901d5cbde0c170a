// Words both tools print the same way: a token's label, and what is wrong
// with a soft token store directory.
#pragma once

#include <string>

namespace kavotools {

// An absolute path on this platform ("/...", "C:\\...", "\\\\server\\...").
bool IsAbsolutePath(const std::string &path);

// A token label as both tools show it: the blank padding of the PKCS#11
// field taken off, so that a label of blanks alone reads "" everywhere.
std::string LabelText(const std::string &padded);

// What is wrong with dir as a soft token store directory, in words that
// name it ("'store' is a relative path; ..."), or empty when nothing is:
// not absolute (when absolute is asked: the module's setting must be),
// missing, no directory, not writable. name: how the user gave it
// ("KAVO_SOFTTOKEN_DIR", "--dir").
enum class PathRule { Absolute, AnyPath };
std::string StoreDirProblem(const std::string &dir, const char *name,
                            PathRule rule = PathRule::Absolute);

// The soft token's store directory setting: the value of KAVO_SOFTTOKEN_DIR,
// or empty when it is not set.
std::string StoreDirSetting();

}  // namespace kavotools
