#pragma once
// The two-page onboarding with the privacy consent, and the marker file that remembers the consent.

#include <gtkmm.h>

#include <string>
#include <string_view>

#include "desktop.hpp"

namespace skiv::gui {

inline constexpr std::string_view onboarding_target = "skiv_taskbar::onboarding";
inline constexpr std::string_view onboarding_file_name = "onboarding.txt";

class OnboardingWindow : public Gtk::Window {
    // Declared before the widgets it holds, so that they go first.
    Gtk::Box headerbar_;

  public:
    explicit OnboardingWindow(Desktop& desktop);

    // While the daemon asks for the onboarding and it isn't accepted: shows it and returns true.
    bool show_if_needed();
    void show_commitment_to_privacy();
    void on_accept();
    void on_decline();
    void reset_page();
    void set_images(bool light);

    Gtk::Image header;
    // Kept out of the window while the other page shows.
    Gtk::Box page1{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Box page2{Gtk::ORIENTATION_VERTICAL, 0};

  private:
    void build_page1();
    void build_page2();
    void set_header(bool first_page);

    Desktop& desktop_;
    bool light_ = false;
};

std::string onboarding_file_path();
// Creates the marker holding "0" when missing, then records in the desktop's state whether it
// holds "1". Failures raise a critical error.
void load_onboarding_state(Desktop& desktop);
// Records the answer in the state and overwrites the marker's first byte.
void write_onboarding_state(Desktop& desktop, bool accepted);

}  // namespace skiv::gui
