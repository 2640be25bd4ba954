#pragma once
// The two-page onboarding with the privacy consent, and the marker file that remembers the consent.

#include <gtkmm.h>

#include <memory>
#include <string>
#include <string_view>

namespace skiv::gui {

inline constexpr std::string_view onboarding_target = "skiv_taskbar::onboarding";
inline constexpr std::string_view onboarding_file_name = "onboarding.txt";

struct OnboardingWindow {
    std::unique_ptr<Gtk::Window> window;
    Gtk::Image* header = nullptr;
    // Kept out of the window while the other page shows.
    std::unique_ptr<Gtk::Box> page1;
    std::unique_ptr<Gtk::Box> page2;
    bool light = false;
};

OnboardingWindow onboarding_window_new(Gtk::Application* app);
// ONBOARDING_WINDOW: this thread's window, built on first use.
OnboardingWindow& onboarding_window_get();

std::string onboarding_file_path();
// Creates the marker holding "0" when missing, then sets ONBOARDING_ACCEPTED from it. Failures
// raise a critical error.
void load_onboarding_state();
// Records the answer in the flag and overwrites the marker's first byte.
void write_onboarding_state(bool accepted);

// While the daemon asks for the onboarding and it isn't accepted: shows it and returns true.
bool show_onboarding_if_needed();
void show_commitment_to_privacy();
void on_onboarding_accept();
void on_onboarding_decline();
void reset_onboarding_page();
void set_onboarding_images(bool light);

}  // namespace skiv::gui
