// The dialogs' texts as the users know them from the Windows dialogs; GTK
// marks mnemonics with '_' where Windows uses '&'.
#pragma once

namespace prompt_texts {

constexpr const char *kPinTitle = "验证PIN码";
constexpr const char *kPinLogin = "登陆(_L)";
constexpr const char *kPinCancel = "取消(_C)";
constexpr const char *kPinLabel = "用户PIN码：";
constexpr const char *kPinExplanation = "现在需要验证您的用户PIN码。";

constexpr const char *kTokenTitle = "选择令牌设备";
constexpr const char *kTokenOk = "确定";
constexpr const char *kTokenCancel = "取消";
constexpr const char *kTokenExplanation = "请在列表框内选择一个令牌设备。";
constexpr const char *kTokenNameColumn = "设备名称";
constexpr const char *kTokenSerialColumn = "设备序列号";

}  // namespace prompt_texts
