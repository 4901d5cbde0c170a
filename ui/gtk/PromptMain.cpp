// kavokey-prompt: the library's PIN dialog and token selection dialog as
// GTK 3 windows, in a process of their own so that no caller ever gets GTK
// loaded into it. Standard input and output are a socket to the library;
// the requests and answers are described in ui/posix/PromptProcess.h. The
// program exits after one answer, and with status 1 and no answer when it
// cannot open a display; when the library goes away (its end of the socket
// closes) the dialog ends at once, window and all, with no answer. What the
// program and its libraries would print goes to traces instead.
#include <gtk/gtk.h>
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/DebugChannel.h"
#include "ui/gtk/Accessibility.h"
#include "ui/gtk/Diagnostics.h"
#include "ui/gtk/PromptTexts.h"
#include "ui/posix/PromptCodec.h"

namespace {

using ui::posix::HexDecode;
using ui::posix::HexEncode;
using ui::posix::SecretBytes;

// Request lines from the library, read from standard input.
class RequestReader {
public:
    // One line without its newline; false at the end of input.
    bool Next(std::string &line) {
        for (;;) {
            size_t nl = m_buffer.find('\n');
            if (nl != std::string::npos) {
                line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                return true;
            }
            if (!Fill()) return false;
        }
    }
    // Reads what is there now (after poll said so); false at the end.
    bool Fill() {
        char buf[4096];
        ssize_t n;
        do {
            n = read(0, buf, sizeof buf);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return false;
        m_buffer.append(buf, static_cast<size_t>(n));
        return true;
    }
    bool HasLine() const { return m_buffer.find('\n') != std::string::npos; }

private:
    std::string m_buffer;
};

RequestReader g_requests;

// Writes the answer and ends the dialog's main loop; the process then
// exits. The answer line may hold the PIN: it is wiped once written.
void Answer(const std::string &word, const char *value, size_t len) {
    SecretBytes line;
    line.append(word.data(), word.size());
    if (value != nullptr) {
        std::string hex = HexEncode(value, len);
        line.push_back(' ');
        line.append(hex.data(), hex.size());
        common::Wipe(&hex[0], hex.size());
    }
    line.push_back('\n');
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = write(1, line.chars() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    gtk_main_quit();
}

void Cancel() { Answer("CANCEL", nullptr, 0); }

// Labels from a token may be any bytes; GTK shows UTF-8 only.
std::string Displayable(const std::string &text) {
    gchar *valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
    std::string out = valid;
    g_free(valid);
    return out;
}

// Our own picture of a USB token: a blue body, a steel plug, a lit lamp.
GdkPixbuf *TokenPicture(int size) {
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t *cr = cairo_create(surface);
    double s = size / 32.0;
    cairo_scale(cr, s, s);
    cairo_translate(cr, 16, 16);
    cairo_rotate(cr, -M_PI / 4);
    // Plug.
    cairo_rectangle(cr, -5, -16, 10, 9);
    cairo_set_source_rgb(cr, 0.75, 0.77, 0.80);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.35, 0.37, 0.40);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_rectangle(cr, -3, -13, 2, 2);
    cairo_rectangle(cr, 1, -13, 2, 2);
    cairo_fill(cr);
    // Body.
    double x = -8, y = -8, w = 16, h = 22, r = 4;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0.11, 0.36, 0.75);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.05, 0.18, 0.42);
    cairo_stroke(cr);
    // Lamp and key ring.
    cairo_arc(cr, 0, 0, 2.5, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, 0.30, 0.90, 0.35);
    cairo_fill(cr);
    cairo_arc(cr, 0, 10, 2, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);
    cairo_destroy(cr);
    GdkPixbuf *pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
    cairo_surface_destroy(surface);
    return pixbuf;
}

// A window as the dialogs want it: a caption, no close box, not resizable,
// modal and in front of the calling application; Escape and the window
// manager's close request are the cancel button.
GtkWidget *DialogWindow(const char *title) {
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_window_set_deletable(GTK_WINDOW(window), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_modal(GTK_WINDOW(window), TRUE);
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);
    GdkPixbuf *icon = TokenPicture(48);
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget *, GdkEvent *, gpointer) {
                         Cancel();
                         return TRUE;
                     }),
                     nullptr);
    g_signal_connect(window, "key-press-event",
                     G_CALLBACK(+[](GtkWidget *, GdkEventKey *event, gpointer) -> gboolean {
                         if (event->keyval != GDK_KEY_Escape) return FALSE;
                         Cancel();
                         return TRUE;
                     }),
                     nullptr);
    return window;
}

GtkWidget *ButtonRow(GtkWidget *ok, GtkWidget *cancel) {
    GtkWidget *row = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(row), GTK_BUTTONBOX_END);
    gtk_box_set_spacing(GTK_BOX(row), 12);
    gtk_container_add(GTK_CONTAINER(row), ok);
    gtk_container_add(GTK_CONTAINER(row), cancel);
    gtk_widget_set_can_default(ok, TRUE);
    // The default button looks it, as Windows draws its default button.
    gtk_style_context_add_class(gtk_widget_get_style_context(ok), "suggested-action");
    g_signal_connect(cancel, "clicked", G_CALLBACK(+[](GtkButton *, gpointer) { Cancel(); }),
                     nullptr);
    return row;
}

GtkWidget *LeftLabel(const std::string &text) {
    GtkWidget *label = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    return label;
}

// Brings the dialog up in front, with its default button set.
void Present(GtkWidget *window, GtkWidget *defaultButton, GtkWidget *focus) {
    gtk_widget_grab_default(defaultButton);
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    gtk_widget_grab_focus(focus);
}

struct TokenDialog;
void FillRows(TokenDialog &dialog, const std::string &line);

// Lines from the library while a dialog is open: ROWS refills the token
// dialog (the PIN dialog expects none). The end of input is the library's
// end of the socket closing, its caller gone: nobody waits for an answer,
// and a window left open would take a PIN for nobody, so the dialog ends.
gboolean OnRequest(GIOChannel *, GIOCondition, gpointer data) {
    if (!g_requests.Fill()) {
        prompt::Trace("the library closed its end: the dialog ends");
        gtk_main_quit();
        return FALSE;
    }
    std::string line;
    while (g_requests.HasLine() && g_requests.Next(line)) {
        if (data != nullptr && line.compare(0, 4, "ROWS") == 0)
            FillRows(*static_cast<TokenDialog *>(data), line);
    }
    return TRUE;
}

// Runs the dialog's main loop, watching the socket, until an answer or the
// end of input; the window goes before the program does.
void RunUntilAnswered(GtkWidget *window, TokenDialog *dialog) {
    GIOChannel *channel = g_io_channel_unix_new(0);
    guint watch = g_io_add_watch(channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                 OnRequest, dialog);
    gtk_main();
    // Gone already when the end of input ended it.
    if (GSource *source = g_main_context_find_source_by_id(nullptr, watch))
        g_source_destroy(source);
    g_io_channel_unref(channel);
    gtk_widget_destroy(window);
}

int RunPinDialog(const std::string &labelText) {
    platform::DebugOutput(("kavokey-prompt: PIN dialog: " + labelText).c_str());
    GtkWidget *window = DialogWindow(prompt_texts::kPinTitle);
    GtkWidget *grid = gtk_grid_new();
    gtk_container_set_border_width(GTK_CONTAINER(grid), 16);
    gtk_grid_set_row_spacing(GTK_GRID(grid), 10);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
    gtk_container_add(GTK_CONTAINER(window), grid);

    GdkPixbuf *picture = TokenPicture(32);
    GtkWidget *icon = gtk_image_new_from_pixbuf(picture);
    g_object_unref(picture);
    gtk_widget_set_valign(icon, GTK_ALIGN_START);
    gtk_grid_attach(GTK_GRID(grid), icon, 0, 0, 1, 2);
    gtk_grid_attach(GTK_GRID(grid), LeftLabel(Displayable(labelText)), 1, 0, 2, 1);
    gtk_grid_attach(GTK_GRID(grid), LeftLabel(prompt_texts::kPinExplanation), 1, 1, 2, 1);

    GtkWidget *entry = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
    gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_entry_set_width_chars(GTK_ENTRY(entry), 18);
    gtk_widget_set_hexpand(entry, TRUE);
    GtkWidget *pinLabel = LeftLabel(prompt_texts::kPinLabel);
    gtk_grid_attach(GTK_GRID(grid), pinLabel, 0, 2, 2, 1);
    gtk_grid_attach(GTK_GRID(grid), entry, 2, 2, 1, 1);

    GtkWidget *ok = gtk_button_new_with_mnemonic(prompt_texts::kPinLogin);
    GtkWidget *cancel = gtk_button_new_with_mnemonic(prompt_texts::kPinCancel);
    gtk_grid_attach(GTK_GRID(grid), ButtonRow(ok, cancel), 0, 3, 3, 1);
    g_signal_connect(ok, "clicked", G_CALLBACK(+[](GtkButton *, gpointer entry) {
                         // The entry's buffer wipes the text it drops.
                         const char *pin = gtk_entry_get_text(GTK_ENTRY(entry));
                         Answer("OK", pin, std::strlen(pin));
                         gtk_entry_set_text(GTK_ENTRY(entry), "");
                     }),
                     entry);
    Present(window, ok, entry);
    RunUntilAnswered(window, nullptr);
    return 0;
}

enum { kColIcon, kColLabel, kColSerial, kColRawSerial, kColumns };

struct TokenDialog {
    GtkListStore *store;
    GtkTreeView *view;
    GdkPixbuf *rowIcon;
};

// "ROWS label:serial ..." refills the list; the selection is lost.
void FillRows(TokenDialog &dialog, const std::string &line) {
    gtk_list_store_clear(dialog.store);
    std::string trace = "kavokey-prompt: token rows:";
    size_t pos = 4;
    while (pos < line.size()) {
        size_t end = line.find(' ', pos + 1);
        if (end == std::string::npos) end = line.size();
        std::string item = line.substr(pos + 1, end - pos - 1);
        pos = end;
        size_t colon = item.find(':');
        std::vector<char> label, serial;
        if (colon == std::string::npos || !HexDecode(item.data(), colon, label) ||
            !HexDecode(item.data() + colon + 1, item.size() - colon - 1, serial)) {
            continue;
        }
        std::string labelText(label.begin(), label.end());
        std::string serialText(serial.begin(), serial.end());
        trace += " [" + labelText + "|" + serialText + "]";
        std::string raw = HexEncode(serial.data(), serial.size());
        GtkTreeIter it;
        gtk_list_store_append(dialog.store, &it);
        gtk_list_store_set(dialog.store, &it, kColIcon, dialog.rowIcon, kColLabel,
                           Displayable(labelText).c_str(), kColSerial,
                           Displayable(serialText).c_str(), kColRawSerial, raw.c_str(), -1);
    }
    gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(dialog.view));
    platform::DebugOutput(trace.c_str());
}

// OK: the serial number of the first selected row, or nothing when no row
// is selected.
void ConfirmToken(TokenDialog &dialog) {
    GtkTreeModel *model = nullptr;
    GList *rows =
        gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(dialog.view), &model);
    GtkTreePath *first = nullptr;
    for (GList *r = rows; r != nullptr; r = r->next) {
        GtkTreePath *path = static_cast<GtkTreePath *>(r->data);
        if (first == nullptr || gtk_tree_path_compare(path, first) < 0) first = path;
    }
    std::vector<char> serial;
    GtkTreeIter it;
    if (first != nullptr && gtk_tree_model_get_iter(model, &it, first)) {
        gchar *raw = nullptr;
        gtk_tree_model_get(model, &it, kColRawSerial, &raw, -1);
        if (raw != nullptr) HexDecode(raw, std::strlen(raw), serial);
        g_free(raw);
    }
    g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    Answer("OK", serial.data(), std::min<size_t>(serial.size(), 31));
}

// The positions of the selected rows, as a trace: what a click or a key
// did to the selection.
void TraceSelection(GtkTreeSelection *selection, gpointer) {
    GList *rows = gtk_tree_selection_get_selected_rows(selection, nullptr);
    std::string trace = "token rows selected:";
    for (GList *r = rows; r != nullptr; r = r->next) {
        const gint *indices = gtk_tree_path_get_indices(static_cast<GtkTreePath *>(r->data));
        if (indices != nullptr) trace += " " + std::to_string(indices[0]);
    }
    g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    prompt::Trace(trace);
}

GtkTreeViewColumn *CentredColumn(const char *title) {
    GtkTreeViewColumn *column = gtk_tree_view_column_new();
    gtk_tree_view_column_set_title(column, title);
    gtk_tree_view_column_set_alignment(column, 0.5f);
    gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
    return column;
}

int RunTokenDialog() {
    TokenDialog dialog{};
    dialog.store =
        gtk_list_store_new(kColumns, GDK_TYPE_PIXBUF, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING);
    dialog.rowIcon = TokenPicture(16);

    GtkWidget *window = DialogWindow(prompt_texts::kTokenTitle);
    gtk_window_set_default_size(GTK_WINDOW(window), 340, 250);
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_container_set_border_width(GTK_CONTAINER(box), 10);
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_box_pack_start(GTK_BOX(box), LeftLabel(prompt_texts::kTokenExplanation), FALSE, FALSE, 0);

    GtkWidget *view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(dialog.store));
    dialog.view = GTK_TREE_VIEW(view);
    gtk_tree_selection_set_mode(gtk_tree_view_get_selection(dialog.view), GTK_SELECTION_MULTIPLE);
    GtkTreeViewColumn *name = CentredColumn(prompt_texts::kTokenNameColumn);
    GtkCellRenderer *pix = gtk_cell_renderer_pixbuf_new();
    GtkCellRenderer *text = gtk_cell_renderer_text_new();
    g_object_set(text, "xalign", 0.5f, nullptr);
    gtk_tree_view_column_pack_start(name, pix, FALSE);
    gtk_tree_view_column_pack_start(name, text, TRUE);
    gtk_tree_view_column_add_attribute(name, pix, "pixbuf", kColIcon);
    gtk_tree_view_column_add_attribute(name, text, "text", kColLabel);
    gtk_tree_view_append_column(dialog.view, name);
    GtkTreeViewColumn *serial = CentredColumn(prompt_texts::kTokenSerialColumn);
    GtkCellRenderer *serialText = gtk_cell_renderer_text_new();
    g_object_set(serialText, "xalign", 0.5f, nullptr);
    gtk_tree_view_column_pack_start(serial, serialText, TRUE);
    gtk_tree_view_column_add_attribute(serial, serialText, "text", kColSerial);
    gtk_tree_view_append_column(dialog.view, serial);
    // Each column takes half the list's width.
    g_signal_connect(view, "size-allocate",
                     G_CALLBACK(+[](GtkWidget *w, GdkRectangle *area, gpointer) {
                         int half = area->width / 2;
                         for (int i = 0; i < 2; ++i) {
                             GtkTreeViewColumn *c = gtk_tree_view_get_column(GTK_TREE_VIEW(w), i);
                             if (gtk_tree_view_column_get_fixed_width(c) != half)
                                 gtk_tree_view_column_set_fixed_width(c, half);
                         }
                     }),
                     nullptr);
    GtkWidget *scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_container_add(GTK_CONTAINER(scrolled), view);
    gtk_box_pack_start(GTK_BOX(box), scrolled, TRUE, TRUE, 0);

    GtkWidget *ok = gtk_button_new_with_label(prompt_texts::kTokenOk);
    GtkWidget *cancel = gtk_button_new_with_label(prompt_texts::kTokenCancel);
    gtk_box_pack_start(GTK_BOX(box), ButtonRow(ok, cancel), FALSE, FALSE, 0);
    g_signal_connect(ok, "clicked", G_CALLBACK(+[](GtkButton *, gpointer d) {
                         ConfirmToken(*static_cast<TokenDialog *>(d));
                     }),
                     &dialog);
    // Enter in the list is the OK button, as in a dialog whose default
    // button takes Enter; Space and a double click on a row only select
    // it, as in the Windows list (the list's own "row-activated" is left
    // unanswered).
    g_signal_connect(view, "key-press-event",
                     G_CALLBACK(+[](GtkWidget *, GdkEventKey *event, gpointer d) -> gboolean {
                         switch (event->keyval) {
                             case GDK_KEY_Return:
                             case GDK_KEY_KP_Enter:
                             case GDK_KEY_ISO_Enter:
                                 ConfirmToken(*static_cast<TokenDialog *>(d));
                                 return TRUE;
                             default:
                                 return FALSE;
                         }
                     }),
                     &dialog);
    g_signal_connect(gtk_tree_view_get_selection(dialog.view), "changed",
                     G_CALLBACK(TraceSelection), nullptr);

    std::string line;
    if (g_requests.Next(line) && line.compare(0, 4, "ROWS") == 0) FillRows(dialog, line);
    // The keyboard focus starts on the OK button, with no row selected.
    Present(window, ok, ok);
    RunUntilAnswered(window, &dialog);
    g_object_unref(dialog.rowIcon);
    g_object_unref(dialog.store);
    return 0;
}

// The user's locale, with UTF-8 characters where it has another codeset
// (the C locale of a session without one): the windows' titles are also
// set in the locale's encoding for window managers and tools that read
// only WM_NAME, and the Chinese titles have no form in ASCII.
void UseUserLocale() {
    gtk_disable_setlocale();
    setlocale(LC_ALL, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) setlocale(LC_CTYPE, "C.UTF-8");
}

}  // namespace

int main(int argc, char **argv) {
    prompt::StderrToTraces diagnostics;
    UseUserLocale();
    bool opened;
    {
        prompt::AccessibilityCheck accessibility;
        opened = gtk_init_check(&argc, &argv);
    }
    if (!opened) {
        const char *wayland = std::getenv("WAYLAND_DISPLAY");
        const char *x11 = std::getenv("DISPLAY");
        prompt::Trace(std::string("cannot open the display (WAYLAND_DISPLAY=") +
                      (wayland != nullptr ? wayland : "") +
                      ", DISPLAY=" + (x11 != nullptr ? x11 : "") + "): no dialog");
        return 1;
    }
    std::string request;
    if (!g_requests.Next(request)) return 1;
    if (request.compare(0, 4, "PIN ") == 0) {
        std::vector<char> label;
        if (!HexDecode(request.data() + 4, request.size() - 4, label)) return 1;
        return RunPinDialog(std::string(label.begin(), label.end()));
    }
    if (request == "TOKEN") return RunTokenDialog();
    return 1;
}
