// Prints the result-code tables of docs/result-codes.md (the part between
// its markers), for the build target that brings the document up to date.
#include <cstdio>

#include "tests/docs/ResultCodeTable.h"

int main() {
    std::fputs(docs::ResultCodeMarkdown().c_str(), stdout);
    return 0;
}
