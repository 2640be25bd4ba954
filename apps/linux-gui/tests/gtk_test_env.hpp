#pragma once
// In-process GTK for the GUI tests: this thread's application, registered so that GTK is set up
// and windows can join it. Registration happens off the session bus, so parallel tests don't
// find each other's instance.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cstdlib>

#include "application.hpp"

namespace skiv::gui::gtk_test {

inline void init_gtk() {
    static const bool done = [] {
        ::setenv("NO_AT_BRIDGE", "1", 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/skiv-gtk-test", 1);
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        auto app = application_get();
        return app->register_application();
    }();
    ASSERT_TRUE(done);
}

// This thread's application, registered; what a test's desktop is built with.
inline Glib::RefPtr<Gtk::Application> gtk_application() {
    init_gtk();
    return application_get();
}

// Runs the default main context until nothing is pending.
inline void pump() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

}  // namespace skiv::gui::gtk_test
