#include "ipc_error_window.hpp"

#include "ipc.hpp"
#include "main_window_ui.hpp"
#include "window_flags.hpp"

namespace skiv::gui {

namespace {

thread_local std::unique_ptr<IpcErrorWindow> ipc_error_window_cell;

void on_ipc_error_gear_clicked() {
    set_flag(IPC_ERROR_MENU_SHOWN, true);
    auto& w = ipc_error_window_get();
    popup_at_gear(*w.menu, *w.toolbar.gear);
}

void on_ipc_error_bug_clicked() {
    const auto url = ipc_cache().with([](IpcCacheData& c) { return c.support_url; });
    window_open_url(url);
}

}  // namespace

IpcErrorWindow ipc_error_window_new(Gtk::Application* app) {
    IpcErrorWindow w;
    auto base = base_window_new(app);
    w.window = std::move(base.window);
    w.window->property_is_active().signal_changed().connect([window = w.window.get()] {
        if (!window->is_active() && !flag(IPC_ERROR_MENU_SHOWN)) window->hide();
    });

    const Glib::ustring text = "The Orvanta SKIV service is not available. Try rebooting.";
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    label->set_margin_top(41);
    label->set_margin_start(30);
    label->set_margin_end(30);
    label->set_line_wrap(true);
    label->set_max_width_chars(20);
    label->set_size_request(60, 55);
    label->set_justify(Gtk::JUSTIFY_CENTER);
    name_widget(*label, "ipc_error_description", text);
    base.content->add(*label);

    w.toolbar = build_toolbar(&on_ipc_error_gear_clicked);
    w.toolbar.bug->signal_clicked().connect(&on_ipc_error_bug_clicked);
    w.toolbar.box->set_margin_top(81);
    base.content->add(*w.toolbar.box);

    w.menu = std::make_unique<Gtk::Menu>();
    w.menu->signal_hide().connect([] { set_flag(IPC_ERROR_MENU_SHOWN, false); });
    auto* about = Gtk::make_managed<Gtk::MenuItem>("About Ostrel");
    about->signal_activate().connect(&show_about_window);
    w.menu->append(*about);
    return w;
}

IpcErrorWindow& ipc_error_window_get() {
    if (!ipc_error_window_cell) {
        ipc_error_window_cell =
            std::make_unique<IpcErrorWindow>(ipc_error_window_new(window_application()));
    }
    return *ipc_error_window_cell;
}

void show_ipc_error_window(bool has_support_url) {
    auto& w = ipc_error_window_get();
    show_bug_button(*w.toolbar.bug, has_support_url);
    w.window->show_all();
}

void set_ipc_error_window_images(bool light) {
    set_toolbar_images(ipc_error_window_get().toolbar, light);
}

}  // namespace skiv::gui
