// Drives the library's dialogs as a user would, from the X side of Wine:
// the export runs on a thread of its own while the test finds its dialog
// by title and acts on it with xdotool (keys, clicks). Every wait is
// bounded, so that a dialog that misbehaves fails the test rather than
// hanging it.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace uitest {

// Runs a shell script on the Linux side (xdotool, import); its exit code,
// or -1 when it could not be started or did not end in time.
int RunUnix(const std::string &script, int timeoutMs = 20000);

// A string quoted for the shell.
std::string ShellQuote(const std::string &text);

// The visible dialog with this title, waited for; null after timeoutMs.
HWND WaitForDialog(const wchar_t *title, int timeoutMs = 15000);

// The screen point at the middle of a rectangle.
POINT Centre(const RECT &rect);
// Clicks the screen point (left button); with ctrl held when ctrl is set.
bool Click(POINT at, bool ctrl = false);
bool ClickControl(HWND dialog, int id);
// Types the text into the window that has the keyboard focus.
bool Type(const std::string &text);
// Presses one key by its X name ("Return", "Escape").
bool Press(const char *key);

// Waits (bounded) until the condition holds: input sent from the X side
// reaches the dialog's thread some time after xdotool has returned.
bool WaitFor(const std::function<bool()> &condition, int timeoutMs = 5000);
// Types the text into the edit control that has the keyboard focus and
// waits until the edit holds that many characters.
bool TypeInto(HWND edit, const std::string &text);
// Control ID of the dialog's control that has the keyboard focus; 0 when
// none of them has it.
int FocusedId(HWND dialog);
// Face name of the font the dialog's controls use.
std::string FontFace(HWND dialog);

// Text of a control, as UTF-8.
std::string ControlText(HWND dialog, int id);
// The rows of a list view: each row's column texts, as UTF-8.
std::vector<std::vector<std::string>> ListRows(HWND list);
// Positions of the selected rows, lowest first.
std::vector<int> SelectedRows(HWND list);
// Screen point inside a row, on its first column.
POINT RowPoint(HWND list, int row);

// Saves the dialog's window, as it shows on the screen, into the PNG file
// given by the environment variable KAVO_SCREENSHOT_DIR and the name;
// does nothing when the variable is not set.
void Screenshot(HWND dialog, const char *name);

// Runs an export on a thread of its own while drive acts on the dialog
// titled title; returns the export's result. When the dialog does not
// appear, or stays open after drive, the test fails and the dialog is
// cancelled; the result is then what the export gave.
int WithDialog(std::function<int()> exportCall, const wchar_t *title,
               std::function<void(HWND)> drive);

// Runs a program of the build (beside the test program) with arguments;
// its exit code, -1 when it did not run or end in time.
int RunBuildProgram(const char *program, const std::string &arguments);

}  // namespace uitest
