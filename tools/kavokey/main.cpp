// kavokey: drives the token-access library from a shell.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Verb.h"

namespace kavokey {

std::vector<Verb> &Verbs() {
    static std::vector<Verb> verbs;
    return verbs;
}

}  // namespace kavokey

static int Usage(FILE *out) {
    std::fprintf(out, "usage: kavokey <verb> [arguments]\n\nverbs:\n");
    auto verbs = kavokey::Verbs();
    std::sort(verbs.begin(), verbs.end(), [](const kavokey::Verb &a, const kavokey::Verb &b) {
        return std::strcmp(a.name, b.name) < 0;
    });
    for (const auto &v : verbs) std::fprintf(out, "  %-14s %s\n", v.name, v.usage);
    return out == stdout ? 0 : 2;
}

int main(int argc, char **argv) {
    if (argc < 2) return Usage(stderr);
    std::string verb = argv[1];
    if (verb == "help" || verb == "--help" || verb == "-h") return Usage(stdout);
    for (const auto &v : kavokey::Verbs()) {
        if (verb == v.name) return v.run(std::vector<std::string>(argv + 2, argv + argc));
    }
    std::fprintf(stderr, "kavokey: unknown verb '%s'\n", verb.c_str());
    return Usage(stderr);
}
