#include "onboarding.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "app_dir.hpp"
#include "auth_window.hpp"
#include "base_window.hpp"
#include "build_config.hpp"
#include "ipc.hpp"
#include "log_files/log.hpp"
#include "onboarding_marker.hpp"
#include "window_flags.hpp"

namespace skiv::gui {

namespace {

thread_local std::unique_ptr<OnboardingWindow> onboarding_window_cell;

// "<operation> onboarding.txt. <error>" as a critical error; the process ends once it is seen.
void report_onboarding_file_error(const MarkerError& error) {
    window_show_critical_error(
        fmt::format("{} {}. {}", error.operation, onboarding_file_name, error.text));
}

Gtk::Label* text_label(const Glib::ustring& text, const Glib::ustring& name, int top, int side) {
    auto* l = Gtk::make_managed<Gtk::Label>(text);
    l->set_margin_top(top);
    l->set_margin_start(side);
    l->set_margin_end(side);
    name_widget(*l, name, text);
    return l;
}

Gtk::Label* title_label(const Glib::ustring& text, int top) {
    auto* l = text_label(text, "onboarding_title", top, 35);
    l->set_size_request(200, -1);
    l->set_line_wrap(true);
    return l;
}

Gtk::Box* bottom_bar(const Glib::ustring& name) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
    box->set_name(name);
    return box;
}

Gtk::Button* button(const Glib::ustring& label, const Glib::ustring& name, void (*handler)()) {
    auto* b = Gtk::make_managed<Gtk::Button>(label);
    name_widget(*b, name, label);
    b->signal_clicked().connect(handler);
    return b;
}

Gtk::LinkButton* link(const Glib::ustring& label, std::string_view path) {
    auto* l = Gtk::make_managed<Gtk::LinkButton>(
        fmt::format("https://{}{}", build::maker_site, path), label);
    name_widget(*l, "commitment_to_privacy_link", label);
    return l;
}

std::unique_ptr<Gtk::Box> build_page1() {
    auto page = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    page->add(*title_label("What is Orvanta Ostrel?", 30));
    page->add(
        *text_label("Your organization is using Orvanta Ostrel,\n"
                    "a security platform that makes connections\n"
                    "to the Internet and application faster and safer.\n"
                    "With your device enrolled in Orvanta Ostrel,\n"
                    "you are getting:\n"
                    "\n"
                    "- a more secure browser experience\n"
                    "- automatic protection from malware and other\n"
                    "online threats\n"
                    "- anytime, anywhere access to workforce apps",
                    "onboarding_info", 20, 20));
    auto* bar = bottom_bar("onboarding_bottom_bar");
    bar->set_margin_top(49);
    bar->set_size_request(-1, 50);
    auto* next = button("Next", "what_is_skiv_next", &show_commitment_to_privacy);
    next->set_margin_top(10);
    next->set_margin_bottom(10);
    next->set_size_request(-1, 35);
    bar->set_center_widget(*next);
    page->add(*bar);
    return page;
}

std::unique_ptr<Gtk::Box> build_page2() {
    auto page = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    page->add(*title_label("Your Privacy", 15));
    auto* question =
        text_label("What information is available to the administrators\nof my organization?",
                   "commitment_to_privacy_question", 15, 25);
    question->set_size_request(200, -1);
    question->set_line_wrap(true);
    page->add(*question);
    page->add(
        *text_label("The following information may be viewed by\n"
                    "administrators from your organization:\n"
                    "\n"
                    "- the websites you visit\n"
                    "- the times you visited them",
                    "onboarding_info", 20, 20));

    auto* accept_bar = bottom_bar("onboarding_bottom_bar");
    accept_bar->set_margin_top(37);
    auto* agree =
        text_label("By accepting, you agree to our", "commitment_to_privacy_accept_label", 7, 0);
    accept_bar->set_center_widget(*agree);
    page->add(*accept_bar);

    auto* links = bottom_bar("onboarding_bottom_bar");
    auto* privacy = link("Privacy policy", "/application/privacypolicy");
    privacy->set_margin_start(85);
    auto* terms = link("Terms of service", "/application/terms");
    terms->set_margin_end(20);
    links->add(*privacy);
    links->add(*text_label("and", "commitment_to_privacy_accept_label", 0, 0));
    links->add(*terms);
    page->add(*links);

    auto* buttons = bottom_bar("commitment_to_privacy_buttons_box");
    auto* decline = button("Decline", "commitment_to_privacy_decline", &on_onboarding_decline);
    decline->set_margin_start(100);
    decline->set_margin_end(10);
    decline->set_size_request(-1, 35);
    auto* accept = button("Accept", "commitment_to_privacy_accept", &on_onboarding_accept);
    accept->set_margin_start(10);
    accept->set_margin_end(100);
    buttons->add(*decline);
    buttons->add(*accept);
    page->add(*buttons);
    return page;
}

void set_header(OnboardingWindow& o, bool first_page) {
    o.header->set(window_themed_image_path(
        first_page ? "TeamWhatIsSkiv" : "TeamCommitmentToPrivacy", o.light));
}

}  // namespace

OnboardingWindow onboarding_window_new(Gtk::Application* app) {
    OnboardingWindow o;
    o.window = modal_window_new(app);
    auto& window = *o.window;
    window.set_size_request(-1, 350);
    name_widget(window, "main", "Orvanta Ostrel");
    hide_on_delete(window);

    auto* headerbar = Gtk::make_managed<Gtk::Box>();
    headerbar->set_name("main_headerbar");
    o.header = Gtk::make_managed<Gtk::Image>(window_image_path("TeamWhatIsSkiv.light.png"));
    o.header->set_margin_top(30);
    headerbar->set_center_widget(*o.header);
    window.set_titlebar(*headerbar);

    o.page1 = build_page1();
    o.page2 = build_page2();
    window.add(*o.page1);
    return o;
}

OnboardingWindow& onboarding_window_get() {
    if (!onboarding_window_cell) {
        onboarding_window_cell =
            std::make_unique<OnboardingWindow>(onboarding_window_new(window_application()));
    }
    return *onboarding_window_cell;
}

std::string onboarding_file_path() {
    return (std::filesystem::path(app_dir_path()) / onboarding_file_name).string();
}

void load_onboarding_state() {
    const auto accepted = read_onboarding_marker(onboarding_file_path());
    if (!accepted) return report_onboarding_file_error(accepted.error());
    set_flag(ONBOARDING_ACCEPTED, *accepted);
}

void write_onboarding_state(bool accepted) {
    set_flag(ONBOARDING_ACCEPTED, accepted);
    set_flag(ONBOARDING_FIRST_PAGE, true);
    // Overwrites the first byte only: the marker keeps whatever follows it.
    if (auto written = write_onboarding_marker(onboarding_file_path(), accepted); !written)
        report_onboarding_file_error(written.error());
}

bool show_onboarding_if_needed() {
    const bool asked = ipc_cache().with([](IpcCacheData& c) { return c.onboarding; });
    if (!asked || flag(ONBOARDING_ACCEPTED)) return false;
    log::info(onboarding_target, "show");
    onboarding_window_get().window->show_all();
    return true;
}

void show_commitment_to_privacy() {
    log::info(onboarding_target, "show_commitment_to_privacy");
    set_flag(ONBOARDING_FIRST_PAGE, false);
    auto& o = onboarding_window_get();
    set_header(o, false);
    o.window->remove();
    o.window->add(*o.page2);
    o.window->show_all();
}

void on_onboarding_accept() {
    onboarding_window_get().window->hide();
    write_onboarding_state(true);
    reset_onboarding_page();
    auth_window_show();
}

void on_onboarding_decline() {
    onboarding_window_get().window->hide();
    write_onboarding_state(false);
    reset_onboarding_page();
}

void reset_onboarding_page() {
    auto& o = onboarding_window_get();
    set_header(o, true);
    o.window->remove();
    o.window->add(*o.page1);
}

void set_onboarding_images(bool light) {
    auto& o = onboarding_window_get();
    o.light = light;
    set_header(o, flag(ONBOARDING_FIRST_PAGE));
}

}  // namespace skiv::gui
