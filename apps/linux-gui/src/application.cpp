/*
 * Returns one GTK application object per thread, created lazily under the fixed id.
 */
#include "application.hpp"

namespace skiv::gui {

Glib::RefPtr<Gtk::Application> application_get() {
    thread_local const Glib::RefPtr<Gtk::Application> app =
        Gtk::Application::create(application_id);
    return app;
}

}  // namespace skiv::gui
