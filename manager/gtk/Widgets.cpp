#include "Widgets.h"

#include <cstring>
#include <memory>

namespace mgrgtk {

namespace {

std::string WithoutMnemonic(const char *label) {
    std::string text;
    for (const char *p = label; *p != '\0'; ++p) {
        if (*p == '_' && p[1] != '_') continue;
        text.push_back(*p);
    }
    return text;
}

struct Callback {
    std::function<void()> fn;
};

void OnClicked(GtkButton *, gpointer data) { static_cast<Callback *>(data)->fn(); }
void FreeCallback(gpointer data, GClosure *) { delete static_cast<Callback *>(data); }

struct DialogState {
    std::function<bool()> onAccept;
};

void OnResponse(GtkDialog *dialog, int response, gpointer data) {
    auto *state = static_cast<DialogState *>(data);
    if (response == GTK_RESPONSE_ACCEPT && state->onAccept && !state->onAccept()) return;
    gtk_window_destroy(GTK_WINDOW(dialog));
}

void FreeDialogState(gpointer data, GClosure *) { delete static_cast<DialogState *>(data); }

struct ChooserState {
    std::function<void(std::string)> onPath;
};

void OnChosen(GtkNativeDialog *native, int response, gpointer data) {
    std::unique_ptr<ChooserState> state(static_cast<ChooserState *>(data));
    if (response == GTK_RESPONSE_ACCEPT) {
        GFile *file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(native));
        if (file != nullptr) {
            char *path = g_file_get_path(file);
            if (path != nullptr) state->onPath(path);
            g_free(path);
            g_object_unref(file);
        }
    }
    g_object_unref(native);
}

}  // namespace

void SetAccessibleName(GtkWidget *widget, const char *name) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, name, -1);
}

void SetAccessibleDescription(GtkWidget *widget, const char *text) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                   text, -1);
}

GtkWidget *ValueLabel(const char *accessibleName) {
    GtkWidget *label = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    // The text is the value; the description says which value it is.
    SetAccessibleDescription(label, accessibleName);
    return label;
}

GtkWidget *AddEntryRow(GtkGrid *grid, int row, const char *mnemonicLabel, bool secret) {
    GtkWidget *label = gtk_label_new_with_mnemonic(mnemonicLabel);
    gtk_label_set_xalign(GTK_LABEL(label), 1);
    GtkWidget *entry = secret ? gtk_password_entry_new() : gtk_entry_new();
    gtk_widget_set_hexpand(entry, TRUE);
    if (secret) gtk_password_entry_set_show_peek_icon(GTK_PASSWORD_ENTRY(entry), TRUE);
    // Enter in a field accepts its dialog.
    g_object_set(entry, "activates-default", TRUE, nullptr);
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), entry);
    SetAccessibleName(entry, WithoutMnemonic(mnemonicLabel).c_str());
    gtk_grid_attach(grid, label, 0, row, 1, 1);
    gtk_grid_attach(grid, entry, 1, row, 1, 1);
    return entry;
}

GtkWidget *MnemonicButton(const char *label, std::function<void()> onClick) {
    GtkWidget *button = gtk_button_new_with_mnemonic(label);
    // GTK 4.8 names a button by its label with the mnemonic mark kept.
    SetAccessibleName(button, WithoutMnemonic(label).c_str());
    g_signal_connect_data(button, "clicked", G_CALLBACK(OnClicked),
                          new Callback{std::move(onClick)}, FreeCallback, GConnectFlags(0));
    return button;
}

common::SecretBytes TakeSecret(GtkWidget *entry) {
    const char *text = gtk_editable_get_text(GTK_EDITABLE(entry));
    common::SecretBytes secret(text, text != nullptr ? std::strlen(text) : 0);
    gtk_editable_set_text(GTK_EDITABLE(entry), "");
    return secret;
}

std::string EntryText(GtkWidget *entry) {
    const char *text = gtk_editable_get_text(GTK_EDITABLE(entry));
    return text != nullptr ? text : "";
}

GtkWidget *FormDialog(GtkWindow *parent, const char *title, const char *acceptLabel,
                      GtkWidget *content, std::function<bool()> onAccept) {
    GtkWidget *dialog = gtk_dialog_new_with_buttons(
        title, parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        _("_Cancel"), GTK_RESPONSE_CANCEL, acceptLabel, GTK_RESPONSE_ACCEPT, nullptr);
    GtkWidget *area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_widget_set_margin_top(content, 12);
    gtk_widget_set_margin_bottom(content, 12);
    gtk_widget_set_margin_start(content, 12);
    gtk_widget_set_margin_end(content, 12);
    gtk_box_append(GTK_BOX(area), content);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    g_signal_connect_data(dialog, "response", G_CALLBACK(OnResponse),
                          new DialogState{std::move(onAccept)}, FreeDialogState, GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(dialog));
    return dialog;
}

void Confirm(GtkWindow *parent, const char *title, const std::string &text, const char *yesLabel,
             std::function<void()> onYes) {
    GtkWidget *label = gtk_label_new(text.c_str());
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 50);
    FormDialog(parent, title, yesLabel, label, [onYes] {
        onYes();
        return true;
    });
}

void ChooseFile(GtkWindow *parent, const char *title, bool save,
                std::function<void(std::string)> onPath) {
    GtkFileChooserNative *native = gtk_file_chooser_native_new(
        title, parent, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
        save ? _("_Save") : _("_Open"), _("_Cancel"));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    g_signal_connect(native, "response", G_CALLBACK(OnChosen), new ChooserState{std::move(onPath)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

GtkWidget *AddPathRow(GtkGrid *grid, int row, GtkWindow *parent, const char *mnemonicLabel,
                      bool save) {
    GtkWidget *entry = AddEntryRow(grid, row, mnemonicLabel, false);
    GtkWidget *browse = MnemonicButton(_("_Browse…"), [parent, entry, save] {
        ChooseFile(parent, _("Choose a file"), save, [entry](std::string path) {
            gtk_editable_set_text(GTK_EDITABLE(entry), path.c_str());
        });
    });
    gtk_grid_attach(grid, browse, 2, row, 1, 1);
    return entry;
}

}  // namespace mgrgtk
