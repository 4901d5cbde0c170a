// kavokey-manager: the desktop token manager, a program of its own over the
// shipped library (which it loads as any application does).
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libintl.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <memory>
#include <string>

#include "MainWindow.h"

namespace {

std::shared_ptr<mgrgtk::MainWindow> g_window;

// The translations: in a build tree beside the program (<bin>/../locale),
// else where the installation put them.
std::string LocaleDir() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        char *dir = g_path_get_dirname(self);
        std::string beside = std::string(dir) + "/../locale";
        g_free(dir);
        if (g_file_test((beside + "/zh_CN/LC_MESSAGES/kavokey-manager.mo").c_str(),
                        G_FILE_TEST_EXISTS))
            return beside;
    }
    return KAVOMGR_LOCALEDIR;
}

// SIGTERM ends the program as closing its window does.
gboolean OnTerminate(gpointer app) {
    g_application_quit(G_APPLICATION(app));
    return G_SOURCE_REMOVE;
}

// The desktop's light or dark choice (GNOME's color-scheme), which GTK 4
// itself does not follow: the dark variant of the theme when it asks.
void ApplyColorScheme(GSettings *settings) {
    char *scheme = g_settings_get_string(settings, "color-scheme");
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 g_strcmp0(scheme, "prefer-dark") == 0, nullptr);
    g_free(scheme);
}

void OnColorScheme(GSettings *settings, const char *, gpointer) { ApplyColorScheme(settings); }

void FollowColorScheme() {
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    GSettingsSchema *schema = source != nullptr ? g_settings_schema_source_lookup(
                                                      source, "org.gnome.desktop.interface", TRUE)
                                                : nullptr;
    if (schema == nullptr) return;
    const bool known = g_settings_schema_has_key(schema, "color-scheme");
    g_settings_schema_unref(schema);
    if (!known) return;
    // Kept for the program's life, to hear changes.
    GSettings *settings = g_settings_new("org.gnome.desktop.interface");
    ApplyColorScheme(settings);
    g_signal_connect(settings, "changed::color-scheme", G_CALLBACK(OnColorScheme), nullptr);
}

void OnActivate(GtkApplication *app, gpointer) {
    if (g_window) return;
    FollowColorScheme();
    g_window = mgrgtk::ShowMainWindow(app);
}

}  // namespace

int main(int argc, char **argv) {
    std::setlocale(LC_ALL, "");
    bindtextdomain("kavokey-manager", LocaleDir().c_str());
    bind_textdomain_codeset("kavokey-manager", "UTF-8");
    textdomain("kavokey-manager");
    // One instance per run: the tests start several in one session.
    GtkApplication *app = gtk_application_new("org.kavokey.Manager", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(OnActivate), nullptr);
    g_unix_signal_add(SIGTERM, OnTerminate, app);
    const int status = g_application_run(G_APPLICATION(app), argc, argv);
    g_window.reset();
    g_object_unref(app);
    return status;
}
