#pragma once
// The about box: the maker's logo, three links, the version and the legal notice.

#include <gtkmm.h>

#include "desktop.hpp"

namespace skiv::gui {

class AboutWindow : public Gtk::Window {
    // Declared before the widgets it holds, so that they go first.
    Gtk::Box box_{Gtk::ORIENTATION_VERTICAL, 0};

  public:
    explicit AboutWindow(Desktop& desktop);

    // Brings the one about box to the front.
    void show_about();
    void set_logo(bool light);

    Gtk::Image logo;

  private:
    Desktop& desktop_;
    Gtk::Label version_{"Version  2025.5.943.0"};
    Gtk::Label notice_;
};

}  // namespace skiv::gui
