/*
 * Builds the two-page onboarding window and keeps the consent answer in both the desktop's state
 * and the marker file. The constructor builds both pages but adds only page1; Next swaps page2 in,
 * and Accept or Decline hides the window, records the answer through write_onboarding_state and
 * puts page1 back, with only Accept going on to the login. load_onboarding_state has to run before
 * show_if_needed, which stays silent once onboarding_accepted is set. The shared
 * onboarding_first_page flag tells a theme change which page's header picture to show.
 */
#include "onboarding.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "app_dir.hpp"
#include "base_window.hpp"
#include "build_config.hpp"
#include "ipc.hpp"
#include "log_files/log.hpp"
#include "onboarding_marker.hpp"

namespace skiv::gui {

namespace {

// "<operation> onboarding.txt. <error>" as a critical error; the process ends once it is seen.
void report_onboarding_file_error(Desktop& desktop, const MarkerError& error) {
    // The text joins the operation word, the marker's file name and the reason, for example
    // "Opening onboarding.txt. Permission denied".
    desktop.show_critical_error(
        fmt::format("{} {}. {}", error.operation, onboarding_file_name, error.text));
}

// The label is managed, so the box it is added to owns it; top sets the top margin and side sets
// equal start and end margins.
Gtk::Label* text_label(const Glib::ustring& text, const Glib::ustring& name, int top, int side) {
    auto* l = Gtk::make_managed<Gtk::Label>(text);
    l->set_margin_top(top);
    l->set_margin_start(side);
    l->set_margin_end(side);
    name_widget(*l, name, text);
    return l;
}

// Side margin 35, with a 200-pixel minimum width and wrapping on, so a long title breaks across
// lines.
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

// The handler is moved into the clicked signal; like the labels, the button is owned by the box
// that takes it.
Gtk::Button* button(const Glib::ustring& label, const Glib::ustring& name,
                    sigc::slot<void()> handler) {
    auto* b = Gtk::make_managed<Gtk::Button>(label);
    name_widget(*b, name, label);
    b->signal_clicked().connect(std::move(handler));
    return b;
}

Gtk::LinkButton* link(const Glib::ustring& label, std::string_view path) {
    auto* l = Gtk::make_managed<Gtk::LinkButton>(
        fmt::format("https://{}{}", build::maker_site, path), label);
    name_widget(*l, "commitment_to_privacy_link", label);
    return l;
}

}  // namespace

void OnboardingWindow::build_page1() {
    auto* page = &page1;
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
    // Next leads to show_commitment_to_privacy, which replaces this page with page2.
    auto* next = button("Next", "what_is_skiv_next",
                        sigc::mem_fun(*this, &OnboardingWindow::show_commitment_to_privacy));
    next->set_margin_top(10);
    next->set_margin_bottom(10);
    next->set_size_request(-1, 35);
    bar->set_center_widget(*next);
    page->add(*bar);
}

void OnboardingWindow::build_page2() {
    auto* page = &page2;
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

    // Three bars follow: the consent sentence centred, then the two links with "and" between them,
    // then the Decline and Accept buttons.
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
    // Both buttons hide the window and write the answer; only Accept then opens the login.
    auto* decline = button("Decline", "commitment_to_privacy_decline",
                           sigc::mem_fun(*this, &OnboardingWindow::on_decline));
    decline->set_margin_start(100);
    decline->set_margin_end(10);
    decline->set_size_request(-1, 35);
    auto* accept = button("Accept", "commitment_to_privacy_accept",
                          sigc::mem_fun(*this, &OnboardingWindow::on_accept));
    accept->set_margin_start(10);
    accept->set_margin_end(100);
    buttons->add(*decline);
    buttons->add(*accept);
    page->add(*buttons);
}

void OnboardingWindow::set_header(bool first_page) {
    // The picture name depends on the page, and light_ selects the theme variant.
    header.set(
        desktop_.themed_picture(first_page ? "TeamWhatIsSkiv" : "TeamCommitmentToPrivacy", light_));
}

OnboardingWindow::OnboardingWindow(Desktop& desktop) : desktop_(desktop) {
    make_modal(*this, desktop_);
    set_size_request(-1, 350);
    name_widget(*this, "main", "Orvanta Ostrel");
    hide_on_delete(*this);

    headerbar_.set_name("main_headerbar");
    // This first-page picture stays until the theme signal calls set_images.
    header.set(desktop_.picture("TeamWhatIsSkiv.light.png"));
    header.set_margin_top(30);
    headerbar_.set_center_widget(header);
    set_titlebar(headerbar_);

    build_page1();
    build_page2();
    // page2 is built but stays outside the window until show_commitment_to_privacy swaps it in.
    add(page1);
    desktop_.signal_theme().connect(sigc::mem_fun(*this, &OnboardingWindow::set_images));
}

std::string onboarding_file_path() {
    return (std::filesystem::path(app_dir_path()) / onboarding_file_name).string();
}

void load_onboarding_state(Desktop& desktop) {
    // A missing marker is created holding "0", so a first run reads false.
    const auto accepted = read_onboarding_marker(onboarding_file_path());
    // On failure onboarding_accepted keeps its earlier value and the critical error is raised.
    if (!accepted) return report_onboarding_file_error(desktop, accepted.error());
    desktop.state().onboarding_accepted = *accepted;
}

void write_onboarding_state(Desktop& desktop, bool accepted) {
    // The state is set before the file is written, so a failed write still leaves the answer in
    // memory; onboarding_first_page goes back to true to match reset_page restoring page1.
    desktop.state().onboarding_accepted = accepted;
    desktop.state().onboarding_first_page = true;
    // Overwrites the first byte only: the marker keeps whatever follows it.
    if (auto written = write_onboarding_marker(onboarding_file_path(), accepted); !written)
        report_onboarding_file_error(desktop, written.error());
}

bool OnboardingWindow::show_if_needed() {
    // Whether the daemon asks for onboarding comes from the IPC cache's onboarding flag, read
    // inside its with() access.
    const bool asked = ipc_cache().with([](IpcCacheData& c) { return c.onboarding; });
    // A decline leaves onboarding_accepted false, so a later call can show the window again.
    if (!asked || desktop_.state().onboarding_accepted) return false;
    log::info(onboarding_target, "show");
    show_all();
    return true;
}

void OnboardingWindow::show_commitment_to_privacy() {
    log::info(onboarding_target, "show_commitment_to_privacy");
    // The flag changes before the header, so a theme change after this point repaints page2's
    // picture.
    desktop_.state().onboarding_first_page = false;
    set_header(false);
    // remove takes page1 out without destroying it, since it is a member.
    remove();
    add(page2);
    show_all();
}

void OnboardingWindow::on_accept() {
    hide();
    write_onboarding_state(desktop_, true);
    // The next showing starts on page1, matching onboarding_first_page, which
    // write_onboarding_state has already set to true.
    reset_page();
    desktop_.show_login();
}

void OnboardingWindow::on_decline() {
    hide();
    write_onboarding_state(desktop_, false);
    reset_page();
}

void OnboardingWindow::reset_page() {
    set_header(true);
    remove();
    add(page1);
}

void OnboardingWindow::set_images(bool light) {
    // light_ is stored so that later page switches pick the same theme variant.
    light_ = light;
    set_header(desktop_.state().onboarding_first_page);
}

}  // namespace skiv::gui
