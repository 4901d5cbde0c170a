// The result-code tables of docs/result-codes.md, made from the project's
// result table (common/ResultTable): the library's codes and the module's
// most common ones, each with its message, meaning and remedy.
#pragma once

#include <string>

namespace docs {

// The two tables as the Markdown that docs/result-codes.md holds between its
// markers (kTableBegin, kTableEnd), the message column from the library.
std::string ResultCodeMarkdown();

extern const char *const kTableBegin;
extern const char *const kTableEnd;

}  // namespace docs
