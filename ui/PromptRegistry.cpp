// The prompt in use. None is installed by default: the dialogs cannot be
// created, which callers treat as a cancellation.
#include "ui/Prompt.h"

namespace ui {

namespace {
PromptFactory *g_factory = nullptr;
}

PromptFactory *GetPromptFactory() { return g_factory; }

PromptFactory *SetPromptFactory(PromptFactory *factory) {
    PromptFactory *previous = g_factory;
    g_factory = factory;
    return previous;
}

}  // namespace ui
