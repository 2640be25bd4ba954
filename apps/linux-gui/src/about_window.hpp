#pragma once
// The about box: the maker's logo, three links, the version and the legal notice.

#include <gtkmm.h>

#include <memory>

namespace skiv::gui {

struct AboutWindow {
    std::unique_ptr<Gtk::Window> window;
    Gtk::Image* logo = nullptr;
};

AboutWindow about_window_new(Gtk::Application* app);
// ABOUT_WINDOW: this thread's about box, built on first use.
AboutWindow& about_window_get();

void set_about_logo(bool light);

}  // namespace skiv::gui
