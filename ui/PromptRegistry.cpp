// The prompt in use: the platform's dialogs, unless a test installed
// another one.
#include "ui/Prompt.h"

namespace ui {

namespace {
// Made on first use, so that no static initialiser can see it unset.
PromptFactory *&Current() {
    static PromptFactory *factory = PlatformPromptFactory();
    return factory;
}
}  // namespace

PromptFactory *GetPromptFactory() { return Current(); }

PromptFactory *SetPromptFactory(PromptFactory *factory) {
    PromptFactory *previous = Current();
    Current() = factory;
    return previous;
}

}  // namespace ui
