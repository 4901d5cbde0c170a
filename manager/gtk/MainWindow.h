// The manager's window: the tokens present on the left, refreshed on the
// slot notice; on the right the chosen token's details, its containers and
// certificates, its data files and its PINs. Every operation runs on the
// worker thread; the window shows a busy indicator meanwhile and the
// outcome, in words with the code, in its status line.
#pragma once

#include <gtk/gtk.h>

#include <memory>

namespace mgrgtk {

class MainWindow;

// Makes the window for the application and shows it.
std::shared_ptr<MainWindow> ShowMainWindow(GtkApplication *app);

}  // namespace mgrgtk
