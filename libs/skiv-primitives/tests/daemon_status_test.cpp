/*
 * Tests the daemon status reader from tables, where each case pairs a JSON document with the debug
 * text it must produce or the error it must raise, minus the position. Accepted forms cover bare
 * and one-key unit variants, nested newtype payloads, and struct variants written as objects or
 * arrays. Refused forms pin the exact reader messages. A last test checks copies, equality, nested
 * access and the default status.
 */
#include "skiv-primitives/daemon_status.hpp"

#include <gtest/gtest.h>

#include "json/reader.hpp"

namespace skiv::primitives {
namespace {

// The log form of what reads, or "error: <message>" without its position.
std::string read_status(std::string_view text) {
    auto r = json::read_document<DaemonStatus>(text);
    // A successful read is shown through daemon_status_debug, so these cases also check every
    // formatter on the path.
    if (r) return daemon_status_debug(*r);
    const auto& m = r.error().message;
    // Drops the text from the last " at line " onward, or nothing when the message has no
    // position.
    return "error: " + m.substr(0, m.rfind(" at line "));
}

struct Case {
    const char* json;
    const char* expected;
};

TEST(DaemonStatusRead, AcceptedForms) {
    // A unit variant reads as a bare string or as a one-key object holding null, and whitespace
    // around it is ignored. Struct variants take an object, with unknown keys skipped, or an array
    // in field order, such as [["a"]] for Port53Bound.
    const Case cases[] = {
        {R"("Connected")", "Connected"},
        {R"({"Connected":null})", "Connected"},
        {R"( {"Connected" : null} )", "Connected"},
        {R"({"Disconnected":"Manual"})", "Disconnected(Manual)"},
        {R"({"Disconnected":{"Manual":null}})", "Disconnected(Manual)"},
        {R"({"Disconnected":"Paused"})", "Disconnected(Paused)"},
        {R"({"Disconnected":{"InternalDNSError":""}})", R"(Disconnected(InternalDNSError("")))"},
        {R"({"Disconnected":{"InternalTunnelError":"x \"y\"\n"}})",
         R"(Disconnected(InternalTunnelError("x \"y\"\n")))"},
        {R"({"Disconnected":"DisabledForWiFi"})", "Disconnected(DisabledForWiFi)"},
        {R"({"Connecting":"SettingRoutes"})", "Connecting(SettingRoutes)"},
        {R"({"Connecting":"EnsuringMtlsIdentity"})", "Connecting(EnsuringMtlsIdentity)"},
        {R"({"Connecting":{"PerformingHappyEyeballs":["192.0.2.4:443","[2001:db8::1]:2408"]}})",
         "Connecting(PerformingHappyEyeballs((192.0.2.4:443, [2001:db8::1]:2408)))"},
        {R"({"Connecting":{"EstablishingConnection":"10.0.0.1:0"}})",
         "Connecting(EstablishingConnection(10.0.0.1:0))"},
        {R"({"Unable":"NoNetwork"})", "Unable(NoNetwork)"},
        {R"({"Unable":{"ConnectivityCheckFailed":"HostUnreachable"}})",
         "Unable(ConnectivityCheckFailed(HostUnreachable))"},
        {R"({"Unable":{"RegistrationMissing":{"Revoked":null}}})",
         "Unable(RegistrationMissing(Revoked))"},
        {R"({"Unable":{"InsufficientSystemResource":"Disk"}})",
         "Unable(InsufficientSystemResource(Disk))"},
        {R"({"Unable":{"Port53Bound":{"offending_processes":[]}}})",
         "Unable(Port53Bound { offending_processes: [] })"},
        {R"({"Unable":{"Port53Bound":{"x":1,"offending_processes":["dnsmasq","named"]}}})",
         R"(Unable(Port53Bound { offending_processes: ["dnsmasq", "named"] }))"},
        {R"({"Unable":{"Port53Bound":[["a"]]}})",
         R"(Unable(Port53Bound { offending_processes: ["a"] }))"},
        {R"({"Unable":{"TLSInterceptionBlockingDOH":{"gateway_url":"https://g"}}})",
         R"(Unable(TLSInterceptionBlockingDOH { gateway_url: "https://g" }))"},
        {R"({"Unable":{"ConflictingNetwork":{"FailedToExcludeLan":{"lan":"192.168.1.0/24"}}}})",
         "Unable(ConflictingNetwork(FailedToExcludeLan { lan: 192.168.1.0/24 }))"},
        {R"({"Unable":{"ConflictingNetwork":{"IncludedLan":{"lan":"10.0.0.0/8","rule":["10.0.0.0/16",null]}}}})",
         "Unable(ConflictingNetwork(IncludedLan { lan: 10.0.0.0/8, rule: (10.0.0.0/16, None) }))"},
        {R"({"Unable":{"ConflictingNetwork":{"IncludedLan":["fd00::/8",["fd00::/16","office"]]}}})",
         R"(Unable(ConflictingNetwork(IncludedLan { lan: fd00::/8, rule: (fd00::/16, Some("office")) })))"},
        {R"({"Unable":"FailedToReadSystemDNSConfig"})", "Unable(FailedToReadSystemDNSConfig)"},
    };
    // Streaming the input onto a failure names the case that broke.
    for (const auto& c : cases) EXPECT_EQ(read_status(c.json), c.expected) << c.json;
}

TEST(DaemonStatusRead, RefusedForms) {
    // Each payload form must match its variant. A unit variant takes only null, and a newtype or
    // struct variant cannot appear as a bare name. Names must match case exactly, and the error
    // lists every name in table order.
    const Case cases[] = {
        {R"({"Connected":false})", "error: invalid type: boolean `false`, expected unit variant"},
        {R"({"Connected":0})", "error: invalid type: integer `0`, expected unit variant"},
        {R"({"Connected":{}})", "error: invalid type: map, expected unit variant"},
        {R"("Disconnected")", "error: invalid type: unit variant, expected newtype variant"},
        {R"("Unable")", "error: invalid type: unit variant, expected newtype variant"},
        {R"({"Disconnected":"InternalDNSError"})",
         "error: invalid type: unit variant, expected newtype variant"},
        {R"({"Unable":"Port53Bound"})",
         "error: invalid type: unit variant, expected struct variant"},
        {R"("connected")",
         "error: unknown variant `connected`, expected one of `Disconnected`, `Connecting`, "
         "`Connected`, `Unable`"},
        {R"({"Disconnected":"DisabledForWifi"})",
         "error: unknown variant `DisabledForWifi`, expected one of `Manual`, `DisabledForWiFi`, "
         "`DisabledForEthernet`, `DisabledForNetwork`, `DisabledByOverride`, `Paused`, "
         "`InternalDNSError`, `InternalTunnelError`, `InternalmTLSError`, `SettingsChanged`, "
         "`RegistrationChanged`, `EmergencyDisconnect`"},
        {R"({"Unable":{"InsufficientSystemResource":"Cpu"}})",
         "error: unknown variant `Cpu`, expected one of `FileDescriptor`, `Memory`, `Disk`"},
        {R"({"Connected":null,"Unable":"NoNetwork"})", "error: expected value"},
        {R"({"Unable":{"Port53Bound":{}}})", "error: missing field `offending_processes`"},
        {R"({"Unable":{"Port53Bound":{"offending_processes":[],"offending_processes":[]}}})",
         "error: duplicate field `offending_processes`"},
        {R"({"Unable":{"Port53Bound":[]}})",
         "error: invalid length 0, expected struct variant UnableReason::Port53Bound with 1 "
         "element"},
        {R"({"Unable":{"Port53Bound":[[],[]]}})", "error: trailing characters"},
        {R"({"Unable":{"TLSInterceptionBlockingDOH":"x"}})",
         "error: invalid type: string \"x\", expected struct variant "
         "UnableReason::TLSInterceptionBlockingDOH"},
        {R"({"Connecting":{"PerformingHappyEyeballs":["192.0.2.4:443"]}})",
         "error: invalid length 1, expected a tuple of size 2"},
        {R"({"Connecting":{"PerformingHappyEyeballs":["192.0.2.4:1","192.0.2.4:2","192.0.2.4:3"]}})",
         "error: trailing characters"},
        {R"({"Connecting":{"EstablishingConnection":"192.0.2.4"}})",
         "error: invalid socket address syntax"},
        {R"({"Connecting":{"EstablishingConnection":5}})",
         "error: invalid type: integer `5`, expected socket address"},
        {R"({"Unable":{"ConflictingNetwork":{"IncludedLan":{"lan":"10.0.0.0/8","rule":["10.0.0.0/16"]}}}})",
         "error: invalid length 1, expected a tuple of size 2"},
        {R"({"Unable":{"ConflictingNetwork":{"IncludedLan":["10.0.0.0/8"]}}})",
         "error: invalid length 1, expected struct variant InvalidSplitConfigIpRule::IncludedLan "
         "with 2 elements"},
        {R"({"Unable":{"ConflictingNetwork":{"FailedToExcludeLan":{"lan":"10.0.0.0"}}}})",
         "error: invalid IP address syntax"},
        {R"(5)", "error: expected value"},
        {R"({})", "error: expected value"},
    };
    // An object with zero or two keys and a bare number all fail with expected value. An array
    // longer than its variant's fields fails with trailing characters, as three addresses do for
    // PerformingHappyEyeballs.
    for (const auto& c : cases) EXPECT_EQ(read_status(c.json), c.expected) << c.json;
}

TEST(DaemonStatus, CopiesCompareEqual) {
    auto r = json::read_document<DaemonStatus>(
        R"({"Unable":{"Port53Bound":{"offending_processes":["a","b"]}}})");
    ASSERT_TRUE(r);
    const DaemonStatus copy = *r;
    // The copy keeps the nested vector payload, so it compares equal to the original.
    EXPECT_EQ(copy, *r);
    EXPECT_EQ(copy.kind(), DaemonStatus::Kind::Unable);
    const auto* port53 =
        copy.get<DaemonStatus::Kind::Unable>().get_if<UnableReason::Kind::Port53Bound>();
    // ASSERT ends the test on a null pointer, so the next line never dereferences it.
    ASSERT_NE(port53, nullptr);
    EXPECT_EQ(port53->offending_processes, (std::vector<std::string>{"a", "b"}));
    // Statuses of different kinds compare unequal, so the Unable copy differs from Connected.
    EXPECT_NE(copy, DaemonStatus(DaemonStatus::Kind::Connected));
    EXPECT_EQ(DaemonStatus(), DaemonStatus(DaemonStatus::Kind::Connected))
        << "a status nobody set reads as connected";
    // The DisconnectReason converts to a DaemonStatus of kind Disconnected here, so its debug text
    // comes back wrapped in Disconnected(...).
    EXPECT_EQ(daemon_status_debug(DisconnectReason(DisconnectReason::Kind::Paused)),
              "Disconnected(Paused)");
}

}  // namespace
}  // namespace skiv::primitives
