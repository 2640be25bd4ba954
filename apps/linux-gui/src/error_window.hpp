#pragma once
// The one window that shows errors the user must see, and the critical error that ends the
// process once acknowledged.

#include <gtkmm.h>

#include <string>
#include <string_view>

#include "desktop.hpp"
#include "skiv-ipc/proto/ipc_status.hpp"

namespace skiv::gui {

inline constexpr std::string_view error_window_target = "skiv_taskbar::error_window";

class ErrorWindow : public Gtk::Window {
    // Declared before the widgets they hold, so that those go first.
    Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL};

  public:
    explicit ErrorWindow(Desktop& desktop);

    // Shows the error unless one is on screen (then WARN and drop it).
    void show_error(std::string_view title, std::string_view message);
    // Shows "Critical error!" with the message, replacing any error; dismissing it aborts the
    // process.
    void show_critical_error(std::string_view message);
    // While an error waits for the user: brings its window to the front and returns true.
    bool show_pending();

    Gtk::Image image;
    Gtk::Label title;
    Gtk::Label description;
    Gtk::Button ok{"      OK      "};

  private:
    bool on_delete_event(GdkEventAny* event) override;
    void dismiss();
    void set_texts(std::string_view title, std::string_view description);

    Desktop& desktop_;
    // Dismissing ends the process; kept once set.
    bool critical_ = false;
};

// The error window's text for a failed command's status.
std::string ipc_error_text(ipc::IpcStatus status);

}  // namespace skiv::gui
