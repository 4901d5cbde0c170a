// Resource and control identifiers of the two dialogs, shared by the
// resource script and the dialog code.
#pragma once

#define IDD_TOKEN_DIALOG 1005
#define IDD_PIN_DIALOG 1008
#define IDI_PIN_ICON 1006
#define IDI_TOKEN_ICON 1007

#define IDC_TOKEN_LIST 1000
#define IDC_PIN_EDIT 1002
#define IDC_LABEL_TEXT 1003
