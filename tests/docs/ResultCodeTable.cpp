#include "tests/docs/ResultCodeTable.h"

#include <cstdio>

#include "common/ResultTable.h"

namespace docs {

const char *const kTableBegin = "<!-- result-code tables: generated, do not edit -->";
const char *const kTableEnd = "<!-- end of generated tables -->";

namespace {

std::string Hex(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

void AppendTable(std::string &out, bool library) {
    out += "| Value | Name | Message | Meaning | What to do |\n";
    out += "|---|---|---|---|---|\n";
    for (const common::ResultRow &row : common::AllResults()) {
        if (row.library != library) continue;
        out += "| " + Hex(row.code) + " | `" + row.name + "` | \"" +
               common::ResultMessage(row.code) + "\" | " + row.meaning + " | " + row.remedy +
               " |\n";
    }
}

}  // namespace

std::string ResultCodeMarkdown() {
    std::string out = std::string(kTableBegin) + "\n\n";
    out += "### The library's codes\n\n";
    AppendTable(out, true);
    out += "\n### PKCS#11 codes passed up from the module (the most common)\n\n";
    AppendTable(out, false);
    out += "\n" + std::string(kTableEnd) + "\n";
    return out;
}

}  // namespace docs
