#include "error_window.hpp"

#include <cstdlib>

#include "application.hpp"
#include "log_files/log.hpp"
#include "utility.hpp"
#include "window_flags.hpp"

namespace skiv::gui {
namespace {

using skiv::log::kv;

void dismiss(ErrorWindow& w) {
    set_flag(ERROR_PENDING, false);
    w.window->hide();
    if (w.ok_action != nullptr) w.ok_action();
}

void on_error_window_close() {
    dismiss(error_window_get());
}

bool on_error_window_delete(GdkEventAny*) {
    dismiss(error_window_get());
    return true;  // keep the window for the next error
}

[[noreturn]] void end_process() {
    std::abort();
}

std::unique_ptr<ErrorWindow> error_window_new(const Glib::RefPtr<Gtk::Application>& app) {
    auto w = std::make_unique<ErrorWindow>();
    w->window = std::make_unique<Gtk::Window>();
    auto& window = *w->window;
    if (app && app->is_registered()) window.set_application(app);
    window.set_modal(true);
    window.set_title("Orvanta Ostrel");
    window.set_size_request(300, 300);
    window.set_resizable(false);
    window.signal_delete_event().connect(&on_error_window_delete);

    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
    auto* image = w->image = Gtk::make_managed<Gtk::Image>();
    image->set_margin_top(20);
    image->set_margin_start(20);
    w->title = Gtk::make_managed<Gtk::Label>();
    w->title->set_margin_top(22);
    w->title->set_margin_start(15);
    w->title->set_margin_end(85);
    w->title->set_halign(Gtk::ALIGN_CENTER);
    w->title->set_size_request(200, -1);
    w->title->set_name("error");
    header->pack_start(*image, Gtk::PACK_SHRINK);
    header->pack_start(*w->title, Gtk::PACK_SHRINK);

    w->description = Gtk::make_managed<Gtk::Label>();
    w->description->set_margin_top(5);
    w->description->set_margin_start(30);
    w->description->set_margin_end(30);
    w->description->set_line_wrap(true);
    w->description->set_max_width_chars(40);
    w->description->set_size_request(100, 55);
    w->description->set_name("error_description");

    w->ok = Gtk::make_managed<Gtk::Button>("      OK      ");
    w->ok->set_margin_top(20);
    w->ok->set_halign(Gtk::ALIGN_CENTER);
    w->ok->signal_clicked().connect(&on_error_window_close);

    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    column->pack_start(*header, Gtk::PACK_SHRINK);
    column->pack_start(*w->description, Gtk::PACK_SHRINK);
    column->pack_start(*w->ok, Gtk::PACK_SHRINK);
    window.add(*column);
    return w;
}

void error_window_set_texts(ErrorWindow& w, std::string_view title, std::string_view description) {
    w.title->set_text(Glib::ustring(title.data(), title.size()));
    w.description->set_text(Glib::ustring(description.data(), description.size()));
    w.window->show_all();
}

}  // namespace

ErrorWindow& error_window_get() {
    // Never destroyed: the thread's GTK may be gone by the time thread-local storage is torn down.
    thread_local ErrorWindow* window = nullptr;
    if (window == nullptr) {
        window = error_window_new(application_get()).release();
        // Loaded once the window exists: a missing image directory reports through this window.
        if (const auto path = image_path("Error.png"); path.ok()) {
            window->image->set(path.value());
        } else {
            show_critical_error(path.error());
        }
    }
    return *window;
}

void show_error(std::string_view title, std::string_view message) {
    auto& w = error_window_get();
    if (w.window->get_visible()) {
        skiv::log::warn(error_window_target, "Windows is already visible");
        return;
    }
    skiv::log::info(error_window_target, "Showing error", kv("description", message));
    set_flag(ERROR_PENDING, true);
    w.ok_action = nullptr;
    error_window_set_texts(w, title, message);
}

void show_critical_error(std::string_view message) {
    skiv::log::error(error_window_target, fmt::format("Terminating app, error {}", message));
    set_flag(ERROR_PENDING, true);
    auto& w = error_window_get();
    w.ok_action = &end_process;
    error_window_set_texts(w, "Critical error!", message);
}

bool error_window_show_pending() {
    if (!flag(ERROR_PENDING)) return false;
    skiv::log::info(error_window_target, "show");
    auto& w = error_window_get();
    w.window->hide();
    w.window->show_all();
    return true;
}

std::string ipc_error_text(ipc::IpcStatus status) {
    using K = ipc::IpcStatus::Kind;
    std::string own = ipc::ipc_status_message(status);
    switch (status.kind) {
        case K::Success:
            return {};
        case K::CriticalError:
            return "Critical error";
        case K::ApiError:
            return status.api_message ? *status.api_message : own;
        case K::AdminOverride:
            if (status.admin_override.kind == ipc::AdminOverrideError::Kind::InvalidCode)
                return fmt::format("Invalid code. Please wait for {} seconds.",
                                   status.admin_override.seconds);
            return fmt::format("Too many incorrect attempts. Please wait until {} seconds.",
                               status.admin_override.seconds);
        case K::TargetApi:
            if (status.target_api == ipc::TargetApiError::TargetApiTimeout)
                return "Timeout occurred while fetching targets from API.";
            return "Targets filtering from API result exceeded the supported limit.";
        case K::MissingRegistration:
            return "There is no valid registration";
        case K::RegistrationMismatch:
            return "There is no match with the current registration information";
        case K::InProgressRegistration:
            return "There is already a registration in progress";
        case K::RegistrationExists:
            return "Registration already exists";
        case K::StringConversionError:
            return "Error converting from String to CString";
        case K::SkivNotConnected:
            return "SKIV is not connected";
        case K::StorageError:
            return "Error saving to persistent storage";
        case K::LimitReached:
            return "Cannot add any more trusted networks or excluded IPs";
        case K::NotFound:
            return "SSID from trusted networks or excluded IP is missing";
        case K::AlreadyExists:
            return "Item already exists";
        case K::InvalidGatewayId:
            return "The gateway ID is not a valid subdomain name";
        case K::InvalidUserData:
            return "Invalid data entered by an user";
        case K::InvalidAccountType:
            return "Invalid account type";
        case K::InvalidExcludedDomain:
            return "Invalid excluded domain";
        case K::InvalidJWT:
            return "Invalid JWT provided for trelk registration";
        case K::InvalidSsid:
            return "The provided SSID was invalid";
        case K::InvalidVNetId:
            return "Invalid virtual network ID";
        case K::NotAuthorized:
            return "Not authorized action";
        case K::OtherError:
            return "Internal error";
        case K::ApiErrorTooManyDevices:
            return "Api error: too many devices";
        case K::ApiErrorInvalidClaim:
            return "Api error: invalid claim";
        case K::InvalidMTU:
            return "Invalid MTU";
        case K::LocalNetworkAccessAlreadyActive:
            return "Local Network Access already active";
        case K::LocalNetworkRangeNotSupported:
            return "Local network range not supported";
        case K::SplitTunnelModeMismatch:
            return "Command not available for current split tunnel mode";
        case K::FailedToDetermineLocalNetwork:
            return "Failed to determine the local network for access";
        case K::ApiErrorInvalidRegistration:
            return "Invalid Registration";
        case K::FailedToSendLogFilterUpdate:
            return "Failed to send log filter update";
        case K::InvalidSkivConnectorToken:
            return "Error: Failed to parse SKIV Connector token";
        case K::FailedToSetInterfaceState:
            return "Failed to set interface state";
        case K::Timeout:
            return "Error: Command timed out";
        case K::FailedToStartPcap:
            return "Failed to start pcap";
        case K::PcapNotRunning:
            return "No active packet capture in progress";
        case K::FailedToGenerateOverrideCode:
            return "Failed to generate override code";
        case K::NoDnsProxy:
            return "DNS proxy is not running";
    }
    return own;
}

}  // namespace skiv::gui
