#pragma once
// APPLICATION: one GTK application object per thread that runs GTK.

#include <gtkmm/application.h>

#include <string_view>

namespace skiv::gui {

inline constexpr const char* application_id = "Orvanta.SKIV";

// This thread's application ("Orvanta.SKIV", default flags), created on the first call here and
// kept for the thread's life.
Glib::RefPtr<Gtk::Application> application_get();

}  // namespace skiv::gui
