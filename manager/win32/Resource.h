// Identifiers of the manager's Win32 window, shared with its tests.
#pragma once

#define IDD_MANAGER 2001
#define IDI_MANAGER 2002
#define IDC_TOKENS 2010
#define IDC_DETAILS 2011
#define IDC_CONTAINERS 2012
#define IDC_FILES 2013
#define IDC_PIN_USER 2020
#define IDC_PIN_SO 2021
#define IDC_PIN_UNBLOCK 2022
#define IDC_OLD_PIN 2023
#define IDC_NEW_PIN 2024
#define IDC_AGAIN_PIN 2025
#define IDC_APPLY 2026
#define IDC_REFRESH 2027
#define IDC_STATUS 2028
