// No real dialogs yet on this platform: every prompt is a dialog that
// could not be created.
#include "ui/Prompt.h"

namespace ui {

PromptFactory *PlatformPromptFactory() { return nullptr; }

}  // namespace ui
