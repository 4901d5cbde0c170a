// Small helpers over GTK 4 for the manager's windows: labelled fields with
// mnemonics and accessible names, buttons, dialogs that answer Enter and
// Escape, and reading a secret out of an entry that is then emptied.
#pragma once

#include <gtk/gtk.h>
#include <libintl.h>

#include <functional>
#include <string>

#include "common/Secret.h"

#define _(text) gettext(text)
// A text marked for translation where it is defined, translated where used.
#define N_(text) text

namespace mgrgtk {

// A label whose text is value, named for assistive tools by what it shows.
GtkWidget *ValueLabel(const char *accessibleName);
void SetAccessibleName(GtkWidget *widget, const char *name);
void SetAccessibleDescription(GtkWidget *widget, const char *text);

// A text or password entry with a mnemonic label in the grid's row; the
// entry's accessible name is the label's text without the mnemonic mark.
GtkWidget *AddEntryRow(GtkGrid *grid, int row, const char *mnemonicLabel, bool secret);

GtkWidget *MnemonicButton(const char *label, std::function<void()> onClick);

// The entry's text as a secret, then the entry emptied: a PIN is kept no
// longer than the operation that takes it.
common::SecretBytes TakeSecret(GtkWidget *entry);
std::string EntryText(GtkWidget *entry);

// A modal dialog over parent with Cancel and the accept button; Enter
// accepts, Escape cancels. onAccept runs on accept and returns whether the
// dialog may close; the dialog is destroyed on close.
GtkWidget *FormDialog(GtkWindow *parent, const char *title, const char *acceptLabel,
                      GtkWidget *content, std::function<bool()> onAccept);

// Asks a question; onYes runs when the user accepts.
void Confirm(GtkWindow *parent, const char *title, const std::string &text, const char *yesLabel,
             std::function<void()> onYes);

// The file chooser; onPath runs with the chosen file's path.
void ChooseFile(GtkWindow *parent, const char *title, bool save,
                std::function<void(std::string)> onPath);

// A path entry with a Browse button beside it, in the grid's row.
GtkWidget *AddPathRow(GtkGrid *grid, int row, GtkWindow *parent, const char *mnemonicLabel,
                      bool save);

}  // namespace mgrgtk
