/*
 * Builds the modal error dialog and drives its life cycle: show_error and show_critical_error set
 * the texts, mark the desktop state's error_pending flag and show the window. show_pending shows
 * it again while that flag is set. dismiss, reached from the OK button or the window's close,
 * clears the flag and hides the window. The critical_ flag, set by show_critical_error and cleared
 * by show_error, decides whether dismissing also flushes the log and aborts. ipc_error_text maps a
 * failed command's IPC status to the sentence the window shows.
 */
#include "error_window.hpp"

#include <cstdlib>

#include "log_files/log.hpp"

namespace skiv::gui {

using skiv::log::kv;

// The window keeps a reference to desktop for its whole life, so the Desktop must outlive it;
// every read and write of the shared state goes through desktop_.state().
ErrorWindow::ErrorWindow(Desktop& desktop) : desktop_(desktop) {
    // Also built before the application runs (a failure at start-up), when it can't take windows.
    if (desktop_.application() && desktop_.application()->is_registered())
        set_application(desktop_.application());
    // In GTK a size request is a minimum, and set_resizable(false) keeps the user from changing
    // the size.
    set_modal(true);
    set_title("Orvanta Ostrel");
    set_size_request(300, 300);
    set_resizable(false);

    image.set_margin_top(20);
    image.set_margin_start(20);
    title.set_margin_top(22);
    title.set_margin_start(15);
    title.set_margin_end(85);
    title.set_halign(Gtk::ALIGN_CENTER);
    title.set_size_request(200, -1);
    // These widget names let a style sheet target the two labels as "error" and
    // "error_description".
    title.set_name("error");
    header_.pack_start(image, Gtk::PACK_SHRINK);
    header_.pack_start(title, Gtk::PACK_SHRINK);

    description.set_margin_top(5);
    description.set_margin_start(30);
    description.set_margin_end(30);
    description.set_line_wrap(true);
    description.set_max_width_chars(40);
    description.set_size_request(100, 55);
    description.set_name("error_description");

    ok.set_margin_top(20);
    ok.set_halign(Gtk::ALIGN_CENTER);
    // The OK button and closing the window both end in dismiss, so the flag and the critical abort
    // behave the same either way.
    ok.signal_clicked().connect(sigc::mem_fun(*this, &ErrorWindow::dismiss));

    column_.pack_start(header_, Gtk::PACK_SHRINK);
    column_.pack_start(description, Gtk::PACK_SHRINK);
    column_.pack_start(ok, Gtk::PACK_SHRINK);
    add(column_);
}

// Returning true stops GTK's default handler, which would destroy the window.
bool ErrorWindow::on_delete_event(GdkEventAny*) {
    dismiss();
    return true;  // keep the window for the next error
}

void ErrorWindow::dismiss() {
    // Cleared before hiding so that a later show_pending finds nothing to show again.
    desktop_.state().error_pending = false;
    hide();
    // The log is drained first so that queued lines, including the one written by
    // show_critical_error, reach their writers before abort ends the process without running
    // destructors.
    if (critical_) skiv::log::drain();
    if (critical_) std::abort();
}

// Converted by pointer and length because a string_view need not end in a NUL; show_all then maps
// the window and all its children.
void ErrorWindow::set_texts(std::string_view title_text, std::string_view description_text) {
    title.set_text(Glib::ustring(title_text.data(), title_text.size()));
    description.set_text(Glib::ustring(description_text.data(), description_text.size()));
    show_all();
}

void ErrorWindow::show_error(std::string_view title_text, std::string_view message) {
    // Only one ordinary error is shown at a time. A second show_error while the first is on screen
    // is logged and dropped, and the first one's texts and flags stay as they were.
    if (get_visible()) {
        skiv::log::warn(error_window_target, "Windows is already visible");
        return;
    }
    skiv::log::info(error_window_target, "Showing error", kv("description", message));
    desktop_.state().error_pending = true;
    // Clears a critical flag that an earlier call may have left set, so dismissing this error only
    // hides the window.
    critical_ = false;
    set_texts(title_text, message);
}

// Unlike show_error, this checks no visibility: it overwrites any error on screen and marks it
// critical.
void ErrorWindow::show_critical_error(std::string_view message) {
    skiv::log::error(error_window_target, fmt::format("Terminating app, error {}", message));
    desktop_.state().error_pending = true;
    critical_ = true;
    set_texts("Critical error!", message);
}

bool ErrorWindow::show_pending() {
    if (!desktop_.state().error_pending) return false;
    skiv::log::info(error_window_target, "show");
    // Hiding first makes show_all map the window again, instead of doing nothing for a window that
    // is already visible.
    hide();
    show_all();
    return true;
}

// own, the IPC library's own message for the status, is computed up front. It is the answer for an
// ApiError with no message of its own, and for any kind value the switch does not name. Success
// gives an empty string.
std::string ipc_error_text(ipc::IpcStatus status) {
    using K = ipc::IpcStatus::Kind;
    std::string own = ipc::ipc_status_message(status);
    switch (status.kind()) {
        case K::Success:
            return {};
        case K::CriticalError:
            return "Critical error";
        case K::ApiError:
            // The daemon's own message wins when the ApiError carries one.
            if (const auto& message = status.get<K::ApiError>().message) return *message;
            return own;
        case K::AdminOverride: {
            const auto& error = status.get<K::AdminOverride>();
            // Both admin override texts show error.seconds(); only InvalidCode gets the "Invalid
            // code" wording, and every other kind gets the attempts wording.
            if (error.kind() == ipc::AdminOverrideError::Kind::InvalidCode)
                return fmt::format("Invalid code. Please wait for {} seconds.", error.seconds());
            return fmt::format("Too many incorrect attempts. Please wait until {} seconds.",
                               error.seconds());
        }
        case K::TargetApi:
            // TargetApiTimeout gets the timeout text, and any other TargetApi error gets the limit
            // text.
            if (status.get<K::TargetApi>() == ipc::TargetApiError::TargetApiTimeout)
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
    // Reached only when status.kind() holds a value outside the enumerators listed above.
    return own;
}

}  // namespace skiv::gui
