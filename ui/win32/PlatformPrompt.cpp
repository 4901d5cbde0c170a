// The Windows prompts: the PIN dialog and the token selection dialog as
// Win32 dialogs from the library's own templates.
#include <memory>

#include "ui/Prompt.h"
#include "ui/win32/PinDialog.h"
#include "ui/win32/TokenListWindow.h"

namespace ui {

namespace {
class Win32Prompts : public PromptFactory {
public:
    std::unique_ptr<PinDialog> CreatePinDialog(const char *labelText) override {
        return std::make_unique<win32::CPinDialog>(labelText);
    }
    std::unique_ptr<TokenWindow> CreateTokenDialog(TokenRowSource rows) override {
        return std::make_unique<win32::CTokenListWindow>(std::move(rows));
    }
};
}  // namespace

PromptFactory *PlatformPromptFactory() {
    static Win32Prompts prompts;
    return &prompts;
}

}  // namespace ui
