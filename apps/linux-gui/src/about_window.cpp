/*
 * Builds the modal about box once per desktop: a vertical box gets the logo, three centred link
 * buttons, the version label and the notice in that order, and the window joins the desktop's
 * application. Closing only hides it, so show_about brings the same window back, and later logos
 * follow the desktop's theme signal through set_logo.
 */
#include "about_window.hpp"

#include <fmt/format.h>

#include "base_window.hpp"
#include "build_config.hpp"

namespace skiv::gui {

namespace {

// Returns a centred link button owned by its container (make_managed), so box_ deletes it; top is
// the gap above it, 31 for the first link and 7 for the next two.
Gtk::LinkButton* about_link(const Glib::ustring& label, const std::string& uri, int top) {
    auto* link = Gtk::make_managed<Gtk::LinkButton>(uri, label);
    link->set_halign(Gtk::ALIGN_CENTER);
    link->set_margin_top(top);
    name_widget(*link, "about_link", label);
    return link;
}

}  // namespace

AboutWindow::AboutWindow(Desktop& desktop) : desktop_(desktop) {
    make_modal(*this, desktop_);
    set_title("About Orvanta Ostrel");
    set_size_request(380, 350);
    hide_on_delete(*this);

    logo.set(desktop_.picture("OVLogo.light.png"));
    logo.set_margin_top(30);
    name_widget(logo, "", "Orvanta");

    const std::string maker = fmt::format("https://{}", build::maker_site);
    box_.add(logo);
    box_.add(*about_link("Privacy policy", maker + "/application/privacypolicy", 31));
    box_.add(*about_link("Terms of service", maker + "/application/terms", 7));
    box_.add(*about_link("Third party licenses",
                         fmt::format("https://{}/skiv-client/legal/3rdparty", build::docs_site),
                         7));

    version_.set_margin_top(60);
    box_.add(version_);

    notice_.set_margin_top(15);
    notice_.set_margin_bottom(25);
    notice_.set_markup("&#169; 2025 Orvanta, Inc. All rights reserved.");
    box_.add(notice_);

    add(box_);
    desktop_.signal_theme().connect(sigc::mem_fun(*this, &AboutWindow::set_logo));
}

void AboutWindow::show_about() {
    hide();
    show_all();
}

void AboutWindow::set_logo(bool light) {
    logo.set(desktop_.themed_picture("OVLogo", light));
}

}  // namespace skiv::gui
