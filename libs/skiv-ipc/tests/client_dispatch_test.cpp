// How a decoded envelope reaches a pending callback or a callback slot.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "log_files/capture.hpp"
#include "skiv-ipc/client.hpp"

using namespace skiv::ipc;
using skiv::json::Uuid;
using Kind = IpcResponse::Kind;

namespace {

// Builds a reply envelope carrying `id` and one payload of kind K. `if constexpr` compares the
// variant's declared payload type for K with T at compile time. A T that matches is moved in as
// is. Any other T is moved into a `std::unique_ptr<T>` first. So a case can pass a plain record
// such as a `Config`, or an already boxed `std::make_unique<PageResponse>()`, through the same
// helper.
template <Kind K, class T>
IpcResponseWrapper reply(std::optional<Uuid> id, T value) {
    IpcResponseWrapper w;
    w.id = id;
    using Held = IpcResponse::payload_type<K>;
    if constexpr (std::is_same_v<Held, T>) {
        w.response.emplace<K>(std::move(value));
    } else {  // a boxed record
        w.response.emplace<K>(std::make_unique<T>(std::move(value)));
    }
    return w;
}

// Renders a status through its fmt formatter, which yields the bare kind name the cases expect,
// e.g. "NotAuthorized".
std::string status_text(const IpcStatus& s) {
    return fmt::format("{}", s);
}

// Gives each case a fresh callbacks/pending pair whose push slots record into vectors, so a test
// can check that a reply never leaked into them. The notifier is shared between `ClientCallbacks`
// and the fixture, so status pushes land in `statuses`.
struct Fixture {
    std::shared_ptr<StatusNotifier> notifier =
        std::make_shared<StatusNotifier>(std::make_shared<StatusBroadcast>());
    SharedPair pair{std::make_shared<ClientCallbacks>(notifier),
                    std::make_shared<PendingRequests>()};
    std::vector<std::string> updates;
    std::vector<std::string> statuses;
    std::vector<std::string> dns_logs;

    // The recorders capture `this`, so a Fixture must stay where it was built. Each test keeps it
    // as a local for exactly that reason.
    Fixture() {
        pair.callbacks->updates.replace(
            [this](TransientUpdate u) { updates.push_back(fmt::format("{}", u)); });
        notifier->status_callback.replace(
            [this](skiv::primitives::DaemonStatus s) { statuses.push_back(fmt::format("{}", s)); });
        pair.callbacks->dns_log.replace([this](std::string s) { dns_logs.push_back(s); });
    }
};

// One dispatch scenario. `make` builds the pending callback, which writes what it saw into the
// given string. `answer` builds the reply for the inserted id. `want` is the expected
// "status|payload" text. `warning` is a fragment that must appear in exactly one logged line.
struct Case {
    const char* what;
    std::function<Callback(std::string&)> make;
    std::function<IpcResponseWrapper(Uuid)> answer;
    std::string want;
    std::string warning;  // empty: no warning
};

// Turns a payload renderer into a callback factory of kind K. The callback writes "status|rendered
// payload" into `out`, which it holds by reference, so the string must outlive the callback. In
// the loop it is `got`, which lives for the whole iteration.
template <CallbackKind K, class F>
std::function<Callback(std::string&)> make(F render) {
    return [render](std::string& out) {
        return Callback::make<K>([&out, render](IpcStatus s, auto payload) {
            out = status_text(s) + "|" + render(payload);
        });
    };
}

}  // namespace

// Even a reply of the wrong kind makes `dispatch_response` succeed. The callback still runs with
// `CriticalError` and a default payload, and one warning is logged.
TEST(DispatchResponse, CallsThePendingCallbackByKind) {
    using Config = skiv::settings::GlobalConfiguration;
    // Captured by copy in the `[=]` answer lambdas below, so every case can reuse it.
    const IpcStatus not_authorized(IpcStatus::Kind::NotAuthorized);
    auto as_string = [](const auto& v) { return fmt::format("{}", skiv::dbg(v)); };

    const Case cases[] = {
        {"IpcStatus gets the received status",
         [](std::string& out) {
             return Callback::make<CallbackKind::IpcStatus>(
                 [&out](IpcStatus s) { out = status_text(s); });
         },
         [=](Uuid id) { return reply<Kind::IpcStatus>(id, not_authorized); }, "NotAuthorized", ""},
        {"IpcStatus answered by settings",
         [](std::string& out) {
             return Callback::make<CallbackKind::IpcStatus>(
                 [&out](IpcStatus s) { out = status_text(s); });
         },
         [](Uuid id) { return reply<Kind::AppSettings>(id, Config{}); }, "CriticalError",
         "WARN skiv_ipc::client::client: Critical error encountered in IpcStatus callback "
         "response=AppSettings("},
        {"AppSettings answered by an error status",
         make<CallbackKind::AppSettings>([](const Config& c) {
             // An error-status answer hands the callback default settings. Comparing formatted
             // text against a default `Config` detects that without field-by-field checks.
             return fmt::format("{}", c) == fmt::format("{}", Config{}) ? "default" : "other";
         }),
         [=](Uuid id) { return reply<Kind::IpcStatus>(id, not_authorized); },
         "NotAuthorized|default", ""},
        {"AppSettings with its reply",
         make<CallbackKind::AppSettings>([=](const Config& c) { return as_string(c.onboarding); }),
         [](Uuid id) {
             Config c;
             c.onboarding = true;
             return reply<Kind::AppSettings>(id, c);
         },
         "Success|true", ""},
        {"String gets a NUL-terminated copy", make<CallbackKind::String>([](const char* p) {
             // Prints the first four bytes in hex so the terminating NUL is visible. For "abc"
             // this gives 61 62 63 00.
             return p == nullptr ? std::string("null")
                                 : fmt::format("{:02x}", fmt::join(p, p + 4, " "));
         }),
         [](Uuid id) { return reply<Kind::String>(id, std::string("abc")); }, "Success|61 62 63 00",
         ""},
        {"String with a NUL inside",
         make<CallbackKind::String>([](const char* p) { return p == nullptr ? "null" : p; }),
         [](Uuid id) { return reply<Kind::String>(id, std::string("a\0b", 3)); },
         "StringConversionError|null", ""},
        {"String answered by a boolean",
         make<CallbackKind::String>([](const char* p) { return p == nullptr ? "null" : p; }),
         [](Uuid id) { return reply<Kind::Bool>(id, true); }, "CriticalError|null",
         "WARN skiv_ipc::client::client: Critical error encountered during String callback "
         "response=Bool(true)"},
        {"OwnedString", make<CallbackKind::OwnedString>(as_string),
         [](Uuid id) { return reply<Kind::String>(id, std::string("x")); }, "Success|\"x\"", ""},
        {"Override", make<CallbackKind::Override>(as_string),
         [](Uuid id) { return reply<Kind::Uint>(id, std::uint64_t{7}); }, "Success|7", ""},
        {"PauseEndSecs answered by a boolean", make<CallbackKind::PauseEndSecs>(as_string),
         [](Uuid id) { return reply<Kind::Bool>(id, false); }, "CriticalError|0",
         "WARN skiv_ipc::client::client: Critical error encountered during PauseEndSecs callback "
         "response=Bool(false)"},
        {"FileWritten answered by an error status", make<CallbackKind::FileWritten>(as_string),
         [=](Uuid id) { return reply<Kind::IpcStatus>(id, not_authorized); },
         "NotAuthorized|Err(\"" + ipc_status_message(not_authorized) + "\")", ""},
        {"FileWritten answered by a number", make<CallbackKind::FileWritten>(as_string),
         [](Uuid id) { return reply<Kind::Uint>(id, std::uint64_t{1}); },
         "CriticalError|Err(\"Critical error in FileWritten callback\")",
         "WARN skiv_ipc::client::client: Critical error encountered during FileWritten callback"},
        {"RegistrationInfo with none", make<CallbackKind::RegistrationInfo>(as_string),
         [](Uuid id) {
             // An empty optional is a valid reply and renders as "None".
             return reply<Kind::RegistrationInfo>(id, std::optional<RegistrationInfo>());
         },
         "Success|None", ""},
        {"Account converted to its C record", make<CallbackKind::Account>([](const AccountFfi& a) {
             // The expected "acme 3" shows the organization copied over and `account_type`
             // rendered as a plain number.
             return fmt::format("{} {}", a.organization, a.account_type);
         }),
         [](Uuid id) {
             RegistrationInfo info;
             // Selects the Team alternative of the account variant and sets its organization in
             // one step.
             info.account.type.emplace<SkivAccount::Kind::Team>().organization = "acme";
             return reply<Kind::Account>(id, info);
         },
         "Success|acme 3", ""},
        {"SettingsFFI answered by an error status is empty",
         make<CallbackKind::SettingsFFI>([](const SettingsFfi& s) {
             // With an error status the record arrives zeroed, so both fields print as 0.
             return fmt::format("{} {}", s.onboarding, s.allowed_to_leave);
         }),
         [=](Uuid id) { return reply<Kind::IpcStatus>(id, not_authorized); }, "NotAuthorized|0 0",
         ""},
        {"SettingsFFI carries the mode and its proxy port",
         make<CallbackKind::SettingsFFI>([](const SettingsFfi& s) {
             return fmt::format("{} {}", s.operation_mode, s.proxy_port);
         }),
         [](Uuid id) {
             Config c;
             // A SkivProxy mode with port 8080 must show up as that mode's code plus `proxy_port`
             // 8080 in the C record.
             c.operation_mode.emplace<ServiceMode::SkivProxy>(std::uint16_t{8080});
             return reply<Kind::AppSettings>(id, c);
         },
         "Success|5 8080", ""},
        {"Targets", make<CallbackKind::Targets>([](const PageResponse& p) {
             return fmt::format("{}", p.result.size());
         }),
         [](Uuid id) { return reply<Kind::Targets>(id, std::make_unique<PageResponse>()); },
         "Success|0", ""},
        {"DnsFallbacks answered by another kind defaults to Disabled",
         make<CallbackKind::DnsFallbacks>([](const DnsFallbacks& d) {
             // A wrong-kind answer must still yield a usable value, here the Disabled variant.
             return d.kind() == DnsFallbacks::Kind::Disabled ? "Disabled" : "other";
         }),
         [](Uuid id) { return reply<Kind::Bool>(id, true); }, "CriticalError|Disabled",
         "Critical error encountered during DnsFallbacks callback"},
    };

    // A new log sink and fixture per case keep warnings, pending entries and recorded pushes from
    // carrying over between cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        skiv::log::CaptureSink log;
        Fixture f;
        std::string got;
        const Uuid id = Uuid::new_v4();
        // The callback writes into `got` by reference, which stays alive until the checks below.
        f.pair.pending->insert(id, c.make(got));
        EXPECT_TRUE(dispatch_response(f.pair, c.answer(id)).ok());
        EXPECT_EQ(got, c.want);
        // The pending entry is consumed whether or not its kind matched the reply.
        EXPECT_EQ(f.pair.pending->size(), 0u);
        EXPECT_TRUE(f.updates.empty());
        // Warnings are fragments such as "response=AppSettings(", so `count` has to match part of
        // a line, not the whole line.
        if (c.warning.empty()) {
            EXPECT_EQ(log.lines().size(), 0u) << fmt::format("{}", fmt::join(log.lines(), "\n"));
        } else {
            ASSERT_EQ(log.lines().size(), 1u);
            EXPECT_EQ(log.count(c.warning), 1u) << log.lines()[0];
        }
    }
}

// A non-push reply with no matching pending entry makes dispatch fail. The client then pushes
// `IpcError` to the updates slot and logs an error. This holds both when the id is unknown and
// when it is absent.
TEST(DispatchResponse, ReplyWithoutPendingEntryGivesUpTheConnection) {
    for (bool with_id : {true, false}) {
        SCOPED_TRACE(with_id);
        skiv::log::CaptureSink log;
        Fixture f;
        bool called = false;
        // A pending entry exists under some other id, so the test proves that a mismatched id is
        // not routed to it.
        f.pair.pending->insert(Uuid::new_v4(), Callback::make<CallbackKind::IpcStatus>(
                                                   [&](IpcStatus) { called = true; }));
        std::optional<Uuid> id;
        if (with_id) id = Uuid::new_v4();

        auto result = dispatch_response(f.pair, reply<Kind::Bool>(id, true));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(fmt::format("{}", result.error()),
                  "Custom { kind: Other, error: \"Unable to bind command response\" }");
        EXPECT_EQ(f.updates, std::vector<std::string>{"IpcError"});
        EXPECT_EQ(log.lines(), std::vector<std::string>{
                                   "ERROR skiv_ipc::client::client: Unable to find callback. This "
                                   "is a bug. response=Bool(true)"});
        EXPECT_FALSE(called);
        // The unrelated entry survives the failure and stays waiting.
        EXPECT_EQ(f.pair.pending->size(), 1u);
    }
}

// Status, TransientUpdate and DNSLog replies go to their slots by kind. This happens even when
// they carry the id of a pending request, and that request keeps waiting.
TEST(DispatchResponse, PushesGoByKindWhateverTheirId) {
    skiv::log::CaptureSink log;
    Fixture f;
    bool called = false;
    const Uuid id = Uuid::new_v4();
    f.pair.pending->insert(
        id, Callback::make<CallbackKind::IpcStatus>([&](IpcStatus) { called = true; }));

    const skiv::primitives::DaemonStatus connected =
        skiv::primitives::DaemonStatus::Kind::Connected;
    // The id matches the pending entry, yet the status goes to the status callback.
    EXPECT_TRUE(dispatch_response(f.pair, reply<Kind::Status>(id, connected)).ok());
    EXPECT_TRUE(
        dispatch_response(f.pair, reply<Kind::TransientUpdate>(
                                      id, TransientUpdate(TransientUpdate::Kind::SettingsUpdated)))
            .ok());
    EXPECT_TRUE(
        dispatch_response(f.pair, reply<Kind::DNSLog>(std::nullopt, std::string("q"))).ok());

    EXPECT_EQ(f.statuses, std::vector<std::string>{"Connected"});
    EXPECT_EQ(f.updates, std::vector<std::string>{"SettingsUpdated"});
    EXPECT_EQ(f.dns_logs, std::vector<std::string>{"q"});
    EXPECT_FALSE(called);
    EXPECT_EQ(f.pair.pending->size(), 1u);             // still waits for its own reply
    EXPECT_EQ(f.notifier->sender->held().size(), 0u);  // no receiver: nothing kept

    // A genuine IpcStatus reply under the same id finally consumes the entry and calls it, with
    // nothing logged along the way.
    EXPECT_TRUE(dispatch_response(f.pair, reply<Kind::IpcStatus>(id, IpcStatus())).ok());
    EXPECT_TRUE(called);
    EXPECT_EQ(log.lines().size(), 0u);
}

// While a receiver exists the sender keeps a ring of recent statuses. The callback still sees
// every status.
TEST(StatusBroadcast, KeepsTheNewestSixteenWhileReceiversExist) {
    auto notifier = std::make_shared<StatusNotifier>(std::make_shared<StatusBroadcast>());
    std::vector<std::uint32_t> seen;
    notifier->status_callback.replace([&](skiv::primitives::DaemonStatus s) {
        seen.push_back(static_cast<std::uint32_t>(s.kind()));
    });
    {
        // Holding the receiver only inside this block ties the kept history to its lifetime.
        StatusBroadcast::Receiver receiver(notifier->sender);
        // Sends 20 statuses whose kinds cycle 0,1,2,3.
        for (int i = 0; i < 20; ++i) {
            const skiv::primitives::DaemonStatus s =
                static_cast<skiv::primitives::DaemonStatus::Kind>(i % 4);
            handle_status_update(*notifier, s);
        }
        const auto held = notifier->sender->held();
        ASSERT_EQ(held.size(), 16u);
        // Twenty sent minus sixteen kept drops the first four, so the oldest kept is i=4, kind
        // 4%4=0. The newest is i=19, kind 3.
        EXPECT_EQ(static_cast<int>(held.front().kind()), 4 % 4);
        EXPECT_EQ(static_cast<int>(held.back().kind()), 19 % 4);
    }
    // The callback saw all 20, independent of the ring's size.
    EXPECT_EQ(seen.size(), 20u);
    // With the receiver gone, the sender keeps nothing.
    EXPECT_EQ(notifier->sender->held().size(), 0u);
}
