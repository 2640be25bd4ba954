// The reply text conversions and the support URL check, as the cache stores their results.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "ipc.hpp"
#include "log_files/capture.hpp"

namespace skiv::gui {
namespace {

TEST(ReplyText, InvalidUtf8BecomesReplacementCharactersAndTrimmingIsUnicode) {
    // A null pointer converts to an empty string instead of failing.
    EXPECT_EQ(convert_reply_text(nullptr), "");
    // A single invalid byte mid-text becomes one replacement sequence, and the text on either side
    // of it is kept.
    EXPECT_EQ(convert_reply_text("ok\xff"
                                 "x"),
              "ok\xEF\xBF\xBDx");
    // A truncated sequence is one replacement, not one per byte.
    EXPECT_EQ(convert_reply_text("a\xE2\x82"), "a\xEF\xBF\xBD");
    // Unlike the truncated case above, these two bytes form no sequence together, so each becomes
    // a replacement of its own.
    EXPECT_EQ(convert_reply_text("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    // Trimming removes the trailing multi-byte sequences as whitespace, along with ASCII space,
    // newline and tab, while the space inside the name stays.
    EXPECT_EQ(trim_unicode(" \n\tExample Team\xE3\x80\x80\xC2\xA0"), "Example Team");
    // Text made only of whitespace trims to an empty string.
    EXPECT_EQ(trim_unicode("  "), "");
}

// One row of the table: the text passed to check_support_url, the text it must return for caching,
// and a substring that must appear in exactly one captured log line.
struct SupportUrlCase {
    const char* given;
    const char* cached;
    const char* logged;  // a line the check must log
};

class SupportUrl : public ::testing::TestWithParam<SupportUrlCase> {};

TEST_P(SupportUrl, IsCheckedRepairedOrEmptied) {
    // The sink must exist before the call so that the check's log line is captured.
    skiv::log::CaptureSink sink;
    const auto& c = GetParam();
    EXPECT_EQ(check_support_url(c.given), c.cached);
    // On failure, every captured line is printed so that the actual log can be compared with the
    // expected one.
    EXPECT_EQ(sink.count(c.logged), 1u) << fmt::format("{}", fmt::join(sink.lines(), "\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SupportUrl,
    ::testing::Values(
        SupportUrlCase{"", "", "INFO skiv_taskbar::ipc: Check support_url \"\""},
        SupportUrlCase{"https://help.example.com/a?b=c", "https://help.example.com/a?b=c",
                       "Check support_url"},
        SupportUrlCase{"HTTPS://help.example.com", "HTTPS://help.example.com", "Check support_url"},
        SupportUrlCase{"mailto:help@example.com", "mailto:help@example.com", "Check support_url"},
        SupportUrlCase{
            "help.example.com/support", "https://help.example.com/support",
            "INFO skiv_taskbar::ipc: Fixed support_url \"https://help.example.com/support\""},
        SupportUrlCase{"help.example.com/support", "https://help.example.com/support",
                       "WARN skiv_taskbar::ipc: ParseError::RelativeUrlWithoutBase)"},
        SupportUrlCase{
            "help.example.com:8080", "",
            "ERROR skiv_taskbar::ipc: support_url has invalid scheme \"help.example.com\""},
        SupportUrlCase{"ftp://files.example.com", "",
                       "ERROR skiv_taskbar::ipc: support_url has invalid scheme \"ftp\""},
        SupportUrlCase{"https://", "https://",
                       "ERROR skiv_taskbar::ipc: support_url error: EmptyHost"},
        SupportUrlCase{"https://help.example.com:99999", "https://help.example.com:99999",
                       "ERROR skiv_taskbar::ipc: support_url error: InvalidPort"},
        SupportUrlCase{"https://[::1", "https://[::1",
                       "ERROR skiv_taskbar::ipc: support_url error: InvalidIpv6Address"},
        SupportUrlCase{"//example.com/x", "https:////example.com/x",
                       "INFO skiv_taskbar::ipc: Fixed support_url \"https:////example.com/x\""},
        SupportUrlCase{"/help", "https:///help",
                       "INFO skiv_taskbar::ipc: Fixed support_url \"https:///help\""},
        SupportUrlCase{"http:example.com", "http:example.com", "Check support_url"},
        SupportUrlCase{"https:\\\\example.com\\x", "https:\\\\example.com\\x", "Check support_url"},
        SupportUrlCase{"ht\ttps://example.com", "ht\ttps://example.com", "Check support_url"},
        SupportUrlCase{"foo://exa mple.com", "foo://exa mple.com",
                       "ERROR skiv_taskbar::ipc: support_url error: InvalidDomainCharacter"},
        SupportUrlCase{"https://xn--/", "https://xn--/",
                       "ERROR skiv_taskbar::ipc: support_url error: IdnaError"},
        SupportUrlCase{"https://256.0.0.1", "https://256.0.0.1",
                       "ERROR skiv_taskbar::ipc: support_url error: InvalidIpv4Address"},
        SupportUrlCase{"https://0x100000000", "https://0x100000000",
                       "ERROR skiv_taskbar::ipc: support_url error: InvalidIpv4Address"}));

// Both failures are forwarded within one pass, before anything is drained, so the error channel
// can collapse them into one signal while each update is still delivered.
TEST(CallbackErrorSignal, TwoFailuresInOnePassGiveOneSignalAndBothUpdates) {
    asio::io_context io;
    CallbackErrorChannel errors;
    auto [status_tx, status_rx] = glib_channel<DaemonStatusMessage>();
    auto [updates_tx, updates_rx] = glib_channel<TransientUpdateMessage>();
    auto [action_tx, action_rx] = glib_channel<UiAction>();
    auto [command_tx, command_rx] = command_channel<GuiCommandMessage>(io.get_executor());
    IpcHandle handle{status_tx, updates_tx, action_tx, command_tx};
    // The context is created by the test and must be unreferenced at the end.
    GMainContext* context = g_main_context_new();
    int updates = 0;
    std::move(updates_rx).attach(context, [&](TransientUpdateMessage) { ++updates; });

    // Both calls use the same IpcError update; only the number of signals and updates is counted.
    const ipc::TransientUpdate failure(ipc::TransientUpdate::Kind::IpcError);
    forward_transient_update(errors, updates_tx, handle, failure);
    forward_transient_update(errors, updates_tx, handle, failure);
    int signals = 0;
    while (errors.try_receive()) ++signals;
    // Non-blocking iterations until none is pending run every update callback attached to the
    // context.
    while (g_main_context_iteration(context, FALSE)) {
    }
    EXPECT_EQ(signals, 1);
    EXPECT_EQ(updates, 2);

    // After the pass the channel is closed; a late failure is still forwarded.
    errors.close();
    // Closing the error channel does not stop the update itself from reaching the GTK side.
    forward_transient_update(errors, updates_tx, handle, failure);
    while (g_main_context_iteration(context, FALSE)) {
    }
    EXPECT_EQ(updates, 3);
    g_main_context_unref(context);
}

}  // namespace
}  // namespace skiv::gui
