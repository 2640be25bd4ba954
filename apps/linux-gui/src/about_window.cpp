#include "about_window.hpp"

#include <fmt/format.h>

#include "base_window.hpp"
#include "build_config.hpp"

namespace skiv::gui {

namespace {

thread_local std::unique_ptr<AboutWindow> about_window_cell;

Gtk::LinkButton* about_link(const Glib::ustring& label, const std::string& uri, int top) {
    auto* link = Gtk::make_managed<Gtk::LinkButton>(uri, label);
    link->set_halign(Gtk::ALIGN_CENTER);
    link->set_margin_top(top);
    name_widget(*link, "about_link", label);
    return link;
}

}  // namespace

AboutWindow about_window_new(Gtk::Application* app) {
    AboutWindow a;
    a.window = modal_window_new(app);
    auto& window = *a.window;
    window.set_title("About Orvanta Ostrel");
    window.set_size_request(380, 350);
    hide_on_delete(window);

    a.logo = Gtk::make_managed<Gtk::Image>(window_image_path("OVLogo.light.png"));
    a.logo->set_margin_top(30);
    name_widget(*a.logo, "", "Orvanta");

    const std::string maker = fmt::format("https://{}", build::maker_site);
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    box->add(*a.logo);
    box->add(*about_link("Privacy policy", maker + "/application/privacypolicy", 31));
    box->add(*about_link("Terms of service", maker + "/application/terms", 7));
    box->add(*about_link("Third party licenses",
                         fmt::format("https://{}/skiv-client/legal/3rdparty", build::docs_site),
                         7));

    auto* version = Gtk::make_managed<Gtk::Label>("Version  2025.5.943.0");
    version->set_margin_top(60);
    box->add(*version);

    auto* notice = Gtk::make_managed<Gtk::Label>();
    notice->set_margin_top(15);
    notice->set_margin_bottom(25);
    notice->set_markup("&#169; 2025 Orvanta, Inc. All rights reserved.");
    box->add(*notice);

    window.add(*box);
    return a;
}

AboutWindow& about_window_get() {
    if (!about_window_cell) {
        about_window_cell = std::make_unique<AboutWindow>(about_window_new(window_application()));
    }
    return *about_window_cell;
}

void set_about_logo(bool light) {
    about_window_get().logo->set(window_themed_image_path("OVLogo", light));
}

}  // namespace skiv::gui
