// Verb registry of the kavokey tool: each *_verbs.cpp file registers its
// verbs with KAVOKEY_VERB, so features add verbs without touching main.
#pragma once

#include <string>
#include <vector>

namespace kavokey {

using VerbFn = int (*)(const std::vector<std::string> &args);

struct Verb {
    const char *name;
    const char *usage;  // arguments and a one-line description
    VerbFn run;
};

std::vector<Verb> &Verbs();

struct VerbRegistrar {
    VerbRegistrar(const char *name, const char *usage, VerbFn run) {
        Verbs().push_back(Verb{name, usage, run});
    }
};

}  // namespace kavokey

#define KAVOKEY_VERB_CAT2(a, b) a##b
#define KAVOKEY_VERB_CAT(a, b) KAVOKEY_VERB_CAT2(a, b)
#define KAVOKEY_VERB(name, usage, fn) \
    static ::kavokey::VerbRegistrar KAVOKEY_VERB_CAT(kavokey_verb_, __LINE__)(name, usage, fn)
