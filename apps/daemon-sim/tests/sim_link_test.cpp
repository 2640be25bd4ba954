// Drives the built simulator over real Unix sockets with a client of its own, so that the
// framing and the documents are checked independently of the simulator's code.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "answer_bound.hpp"

// The test's own environment, copied into the simulator's envp in Sim::start.
extern char** environ;

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using skiv::test_support::answer_bound;

// Returns a connected stream socket, or -1 when nothing is listening at the path. Paths longer
// than sun_path are cut to fit.
int connect_unix(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// True as soon as poll reports any event, which includes end of stream. False on timeout.
bool wait_readable(int fd, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(timeout.count())) > 0;
}

// Reads exactly n bytes; false on end of stream or timeout.
bool read_exact(int fd, char* out, std::size_t n, std::chrono::milliseconds timeout) {
    // The timeout applies to each wait on its own, so a slow trickle of bytes can take longer than
    // `timeout` in total.
    while (n > 0) {
        if (!wait_readable(fd, timeout)) return false;
        ssize_t got = read(fd, out, n);
        if (got <= 0) return false;
        out += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// One frame as received: the length decoded from the 8-byte header, and that many payload bytes.
struct Frame {
    std::uint64_t length = 0;
    std::string payload;
};

// A separate client for the simulator's framing: an 8-byte little-endian length followed by a JSON
// payload.
class Client {
  public:
    explicit Client(const std::string& path) : fd_(connect_unix(path)) {}
    ~Client() {
        if (fd_ >= 0) close(fd_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return fd_ >= 0; }

    // A short write fails the test. ASSERT only returns from this helper, so the caller goes on.
    void write_raw(const std::string& bytes) {
        ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // The length is written least significant byte first. For a 300-byte payload, the header is 2c
    // 01 00 00 00 00 00 00.
    void send_frame(const std::string& payload) {
        std::string frame(8, '\0');
        for (int i = 0; i < 8; ++i) {
            frame[static_cast<std::size_t>(i)] =
                static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> (8 * i)) & 0xff);
        }
        write_raw(frame + payload);
    }

    std::optional<Frame> read_frame(std::chrono::milliseconds timeout = answer_bound) {
        unsigned char header[8];
        if (!read_exact(fd_, reinterpret_cast<char*>(header), 8, timeout)) return std::nullopt;
        Frame frame;
        // Reads the header from byte 7 down to byte 0, so byte 0 ends up lowest. The header 2c 01
        // 00 … decodes back to 300.
        for (int i = 7; i >= 0; --i) frame.length = (frame.length << 8) | header[i];
        frame.payload.resize(frame.length);
        if (!read_exact(fd_, frame.payload.data(), frame.length, timeout)) return std::nullopt;
        return frame;
    }

    // A payload that is not JSON makes json::parse throw, and that fails the test. Tests that
    // expect broken frames use read_frame instead.
    std::optional<json> read_doc(std::chrono::milliseconds timeout = answer_bound) {
        auto frame = read_frame(timeout);
        if (!frame) return std::nullopt;
        return json::parse(frame->payload);
    }

    // True when the simulator closed the stream (rather than just staying quiet).
    bool at_end() {
        char byte;
        // Data arriving or a timeout both give false. Only a read of zero bytes after readiness
        // counts as a close.
        return wait_readable(fd_, answer_bound) && read(fd_, &byte, 1) == 0;
    }

    // Sends a request and gives the response of its reply; pushes on the way are kept.
    json request(const json& request) {
        // Request ids come from a per-client counter, so the first request here carries the id
        // that fmt_id(1) builds.
        std::string id = fmt_id(++counter_);
        send_frame(json{{"id", id}, {"request", request}}.dump());
        for (;;) {
            auto doc = read_doc();
            if (!doc) {
                ADD_FAILURE() << "no reply to " << request.dump();
                return nullptr;
            }
            // Documents with a null id are pushes. They are queued in `pushes` for next_push,
            // which keeps their order, and the loop keeps waiting for the matching id.
            if ((*doc)["id"].is_null()) {
                pushes.push_back((*doc)["response"]);
                continue;
            }
            EXPECT_EQ((*doc)["id"], id);
            return (*doc)["response"];
        }
    }

    // The next push, from those kept or from the stream.
    json next_push(std::chrono::milliseconds timeout = answer_bound) {
        // Queued pushes are handed out first, in arrival order. Otherwise the next document on the
        // stream must not carry a non-null id.
        if (pushes.empty()) {
            auto doc = read_doc(timeout);
            if (!doc) return nullptr;
            EXPECT_FALSE(doc->contains("id") && !(*doc)["id"].is_null()) << doc->dump();
            return (*doc)["response"];
        }
        auto push = pushes.front();
        pushes.erase(pushes.begin());
        return push;
    }

    // Pushes that arrived while request waited for its reply, oldest first.
    std::vector<json> pushes;

  private:
    static std::string fmt_id(int n) {
        char buf[40];
        // Builds ids shaped like UUIDs: n = 1 gives "00000000-0000-4000-8000-000000000001".
        // BrokenFramesOnCommand checks that the simulator's unknown-id reply doesn't carry this
        // id.
        std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", n);
        return buf;
    }

    int fd_;
    int counter_ = 0;
};

// The reply body of a plain status answer, for example {"ipc_status":"success"}.
json status(const char* code) {
    return {{"ipc_status", code}};
}

// Each test gets its own temporary directory. That directory holds the daemon socket, the control
// socket, the simulator's stderr log and any state file.
class Sim : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/skiv-sim-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }

    void TearDown() override {
        if (pid_ > 0) {
            // SIGTERM must make the simulator exit with code 0 and remove its socket file. Both
            // are checked here.
            kill(pid_, SIGTERM);
            int wstatus = 0;
            waitpid(pid_, &wstatus, 0);
            EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
            EXPECT_FALSE(fs::exists(socket_path())) << "socket left behind";
        }
        if (control_ >= 0) close(control_);
        if (stdin_ >= 0) close(stdin_);
        if (stdout_ >= 0) close(stdout_);
        // The simulator's stderr goes only to sim.log, so it is shown just for failed tests.
        if (HasFailure() && fs::exists(dir_ + "/sim.log")) {
            std::system(("cat " + dir_ + "/sim.log >&2").c_str());
        }
        fs::remove_all(dir_);
    }

    std::string socket_path() const { return dir_ + "/skiv_service"; }

    // Starts the simulator in RUNTIME_DIRECTORY=dir with a control socket, after the given flags.
    void start(std::vector<std::string> flags = {"--organization", "Example Team", "--support-url",
                                                 "https://support.example/help",
                                                 "--virtual-network", "Office", "--virtual-network",
                                                 "Lab"}) {
        // The flags given by the test are appended after these fixed ones.
        std::vector<std::string> args = {SKIV_DAEMON_SIM, "--control", dir_ + "/control",
                                         "--step-ms", "10"};
        args.insert(args.end(), flags.begin(), flags.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // RUNTIME_DIRECTORY points at the test directory, and any inherited copy is dropped, so
        // the socket is created in the test directory.
        std::vector<std::string> env_store = {"RUNTIME_DIRECTORY=" + dir_};
        std::vector<char*> envp = {env_store[0].data()};
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::string_view(*e).starts_with("RUNTIME_DIRECTORY=")) continue;
            envp.push_back(*e);
        }
        envp.push_back(nullptr);

        int in[2], out[2];
        // O_CLOEXEC keeps the test's pipe ends out of the child. The dup2 copies on fds 0 and 1
        // have no close-on-exec flag, so they survive the exec.
        ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir_ + "/sim.log").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_EQ(posix_spawn(&pid_, SKIV_DAEMON_SIM, &actions, nullptr, argv.data(), envp.data()),
                  0);
        posix_spawn_file_actions_destroy(&actions);
        // Closing the child's ends in the parent lets each side see end of stream when the other
        // one goes away.
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];

        // The simulator is treated as up once its control socket accepts a connection. Retries
        // come every 10 ms until answer_bound has passed.
        for (auto until = std::chrono::steady_clock::now() + answer_bound;
             std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(10ms)) {
            control_ = connect_unix(dir_ + "/control");
            if (control_ >= 0) break;
        }
        ASSERT_GE(control_, 0) << "the simulator did not come up";
    }

    // One control command and its answer line.
    std::string control(const std::string& line) {
        std::string text = line + "\n";
        EXPECT_EQ(write(control_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        // Answers are single lines, so the reply to this command is everything up to the next line
        // feed.
        return read_line(control_);
    }

    std::string stdin_command(const std::string& line) {
        std::string text = line + "\n";
        EXPECT_EQ(write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        // Commands typed on stdin are answered on the simulator's stdout, one line each.
        return read_line(stdout_);
    }

    static std::string read_line(int fd) {
        std::string answer;
        char c;
        while (read_exact(fd, &c, 1, answer_bound) && c != '\n') answer += c;
        return answer;
    }

    std::string dir_;
    pid_t pid_ = -1;
    int control_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
};

TEST_F(Sim, AnswersTheTextRequestsOfAnEnrolledDevice) {
    start();
    Client client(socket_path());
    ASSERT_TRUE(client.connected());

    EXPECT_EQ(client.request("get_organization"), (json{{"string", "Example Team"}}));
    EXPECT_EQ(client.request("get_support_url"),
              (json{{"string", "https://support.example/help"}}));

    auto reply = client.request("get_virtual_networks");
    ASSERT_TRUE(reply["string"].is_string()) << reply.dump();
    auto list = json::parse(reply["string"].get<std::string>());
    ASSERT_EQ(list["virtual_networks"].size(), 2u);
    const json office = list["virtual_networks"][0];
    const json lab = list["virtual_networks"][1];
    for (const auto& network : {office, lab}) {
        for (const char* key : {"id", "comment", "name", "is_default_network"}) {
            EXPECT_TRUE(network.contains(key)) << key;
        }
        // 36 is the length of the hyphenated UUID form.
        EXPECT_EQ(network["id"].get<std::string>().size(), 36u);
    }
    EXPECT_EQ(office["name"], "Office");
    // With the default flags, the first --virtual-network ("Office") is the default network and
    // also the selected one.
    EXPECT_EQ(office["is_default_network"], true);
    EXPECT_EQ(lab["is_default_network"], false);
    EXPECT_EQ(list["selected_virtual_network_id"], office["id"]);

    EXPECT_EQ(client.request({{"set_virtual_network", lab["id"]}}), status("success"));
    list = json::parse(client.request("get_virtual_networks")["string"].get<std::string>());
    EXPECT_EQ(list["selected_virtual_network_id"], lab["id"]);
    // An id that matches no listed network is refused with invalid_v_net_id, not with a generic
    // error.
    EXPECT_EQ(client.request({{"set_virtual_network", "not-a-network"}}),
              status("invalid_v_net_id"));

    // Requests the simulator doesn't model still get an answer, never silence.
    auto other = client.request("force_panic");
    ASSERT_TRUE(other.contains("ipc_status"));
    EXPECT_NE(other["ipc_status"], "success");
}

TEST_F(Sim, SettingsRecordIsCompleteAndFollowsSetMode) {
    start();
    Client client(socket_path());

    auto settings = client.request("get_app_settings")["app_settings"];
    ASSERT_TRUE(settings.is_object());
    // Keys the simulator must always send; settings that can be null are not all listed here.
    for (const char* key : {"always_on",
                            "switch_locked",
                            "operation_mode",
                            "disable_for_wifi",
                            "disable_for_ethernet",
                            "disable_for_networks",
                            "onboarding",
                            "split_config",
                            "fallback_domains",
                            "disable_auto_fallback",
                            "auth_client_secret",
                            "unpause_time",
                            "allow_updates",
                            "registration_scope",
                            "pre_login_enabled",
                            "register_interface_ip_with_dns",
                            "anycast_split_ips",
                            "compliance_environment",
                            "firewall_scope",
                            "sccm_vpn_boundary_support",
                            "enable_post_quantum"}) {
        EXPECT_TRUE(settings.contains(key)) << "required key missing: " << key;
    }
    EXPECT_EQ(settings["operation_mode"], "SkivWithDnsOverHttps");
    EXPECT_EQ(settings["unpause_time"], (json{{"secs", 0}, {"nanos", 0}}));
    EXPECT_EQ(settings["registration_scope"], (json{{"system", "default"}}));

    EXPECT_EQ(client.request({{"set_mode", "DnsOverHttps"}}), status("success"));
    // A successful set_mode is followed by a SettingsUpdated push.
    EXPECT_EQ(client.next_push(), (json{{"transient_update", "SettingsUpdated"}}));
    EXPECT_EQ(client.request("get_app_settings")["app_settings"]["operation_mode"], "DnsOverHttps");
    EXPECT_EQ(client.request({{"set_mode", "NoSuchMode"}})["ipc_status"], "other_error");
}

TEST_F(Sim, SwitchingOnPushesStagesThenConnected) {
    start();
    Client client(socket_path());

    // Turning always-on requires a registration first, so the first attempt fails until
    // new_registration creates one.
    EXPECT_EQ(client.request({{"set_always_on", true}}), status("missing_registration"));
    EXPECT_EQ(client.request("new_registration"), status("success"));
    EXPECT_EQ(client.request({{"set_always_on", true}}), status("success"));
    int connecting = 0;
    json push;
    // Takes any number of Connecting pushes; the first push that is not a Connecting stage must be
    // Connected.
    for (push = client.next_push(); push.is_object() && push["status"].contains("Connecting");
         push = client.next_push()) {
        ++connecting;
    }
    EXPECT_GE(connecting, 1);
    EXPECT_EQ(push, (json{{"status", "Connected"}}));

    EXPECT_EQ(client.request("get_daemon_status"), status("success"));
    // get_daemon_status answers success and then sends the current status as a separate push.
    EXPECT_EQ(client.next_push(), (json{{"status", "Connected"}}));

    EXPECT_EQ(client.request("new_registration"), status("registration_exists"));
    EXPECT_EQ(client.request({{"set_always_on", false}}), status("success"));
    EXPECT_EQ(client.next_push(), (json{{"status", {{"Disconnected", "Manual"}}}}));
}

TEST_F(Sim, ResetSettingsLeavesTheOrganization) {
    // --connected starts the simulator already connected, so the reset has a connection to drop.
    start({"--organization", "Example Team", "--connected"});
    Client client(socket_path());

    EXPECT_EQ(client.request("reset_settings"), status("success"));
    auto push = client.next_push();
    EXPECT_TRUE(push["status"].contains("Disconnected")) << push.dump();
    EXPECT_EQ(client.request("get_organization"), status("missing_registration"));
    EXPECT_EQ(client.request("get_virtual_networks"), status("missing_registration"));
    auto settings = client.request("get_app_settings")["app_settings"];
    EXPECT_TRUE(settings["organization"].is_null());
    EXPECT_EQ(settings["always_on"], false);
}

TEST_F(Sim, ControlPushesAndScriptedReplies) {
    start();
    // Push commands fail while no client is connected, because nothing would receive the push.
    EXPECT_EQ(control("push-status \"Connected\""), "error: no client connected");
    Client client(socket_path());
    ASSERT_EQ(client.request("get_daemon_status"), status("success"));  // now connected
    // Drops the status push that follows get_daemon_status, so the next push read is the scripted
    // one.
    client.next_push();

    EXPECT_EQ(control(R"(push-status {"Unable":"NoNetwork"})"), "ok");
    EXPECT_EQ(client.next_push(), (json{{"status", {{"Unable", "NoNetwork"}}}}));
    EXPECT_EQ(control(R"(push-update {"SessionChange":{"session_id":7}})"), "ok");
    EXPECT_EQ(client.next_push(),
              (json{{"transient_update", {{"SessionChange", {{"session_id", 7}}}}}}));

    EXPECT_EQ(control(R"(reply-next {"api_error":{"code":503,"message":null}})"), "ok");
    EXPECT_EQ(client.request("get_organization"),
              (json{{"ipc_status", {{"api_error", {{"code", 503}, {"message", nullptr}}}}}}));
    // reply-next affects only one request; the request after it gets the normal answer again.
    EXPECT_EQ(client.request("get_organization"), (json{{"string", "Example Team"}}));

    EXPECT_EQ(control("delay 150"), "ok");
    auto sent = std::chrono::steady_clock::now();
    EXPECT_EQ(client.request("get_organization"), (json{{"string", "Example Team"}}));
    // delay holds back each reply by at least the given number of milliseconds.
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 150ms);

    EXPECT_EQ(control("reply-next not json"), "error: reply-next needs an ipc_status JSON value");
}

// Someone typing at the simulator (`help`, a typo) is told the commands it knows, and every
// command it names is one it takes.
TEST_F(Sim, UnknownCommandNamesTheKnownOnes) {
    start();
    for (const std::string typed : {"help", "push-updates \"TrelkReauth\""}) {
        SCOPED_TRACE(typed);
        const std::string head =
            "error: unknown command " + typed.substr(0, typed.find(' ')) + "; known commands: ";
        auto answer = stdin_command(typed);
        ASSERT_TRUE(answer.starts_with(head)) << answer;

        std::vector<std::string> named;  // each command's name, without its argument
        // Splits the answer on ", " and keeps each item's first word. For example, "close, delay
        // MS" gives "close" and "delay".
        for (std::size_t at = head.size(); at < answer.size();) {
            auto end = std::min(answer.find(", ", at), answer.size());
            auto item = answer.substr(at, end - at);
            named.push_back(item.substr(0, item.find(' ')));
            at = end + 2;
        }
        EXPECT_NE(std::find(named.begin(), named.end(), "push-update"), named.end()) << answer;
        for (const auto& command : named) {
            // Every name in the list must be taken by the control socket as well as by stdin.
            EXPECT_FALSE(control(command).starts_with("error: unknown command")) << command;
        }
    }
}

TEST_F(Sim, BrokenFramesOnCommand) {
    start();
    Client client(socket_path());
    ASSERT_EQ(client.request("get_organization"), (json{{"string", "Example Team"}}));

    EXPECT_EQ(control("oversized"), "ok");
    auto frame = client.read_frame();
    ASSERT_TRUE(frame);
    // The oversized frame announces a length above 512000 bytes and then really sends that much.
    EXPECT_GT(frame->length, 512000u);

    EXPECT_EQ(control("malformed"), "ok");
    frame = client.read_frame();
    ASSERT_TRUE(frame);
    // json::parse with exceptions turned off gives a discarded value rather than throwing.
    EXPECT_TRUE(json::parse(frame->payload, nullptr, false).is_discarded()) << frame->payload;

    EXPECT_EQ(control("unknown-id"), "ok");
    auto doc = client.read_doc();
    ASSERT_TRUE(doc);
    EXPECT_TRUE((*doc)["id"].is_string());
    // The unknown-id reply carries a string id that matches no request this client sent.
    EXPECT_NE((*doc)["id"], "00000000-0000-4000-8000-000000000001");

    EXPECT_EQ(control("raw-frame [1,2]"), "ok");
    frame = client.read_frame();
    ASSERT_TRUE(frame);
    // raw-frame sends its argument text unchanged as the payload.
    EXPECT_EQ(frame->payload, "[1,2]");

    // Frames it can't read as requests are skipped; the connection goes on.
    client.send_frame("");
    client.send_frame("{not json");
    client.send_frame(R"({"request":"get_organization"})");
    EXPECT_EQ(client.request("get_organization"), (json{{"string", "Example Team"}}));

    // A request frame above the limit can't be followed: the simulator hangs up.
    std::string header(8, '\0');
    header[2] = 0x10;  // 1 MiB
    // Only the header is written. The announced length is over the limit, so the simulator must
    // hang up without waiting for a payload.
    client.write_raw(header);
    EXPECT_TRUE(client.at_end());
}

TEST_F(Sim, CloseAndListenAgain) {
    start();
    {
        Client client(socket_path());
        ASSERT_EQ(client.request("get_organization"), (json{{"string", "Example Team"}}));
        // close drops the connected clients, but the socket keeps listening for new ones.
        EXPECT_EQ(control("close"), "ok");
        EXPECT_TRUE(client.at_end());
    }
    Client again(socket_path());
    EXPECT_EQ(again.request("get_support_url"), (json{{"string", "https://support.example/help"}}));

    EXPECT_EQ(control("stop-listening"), "ok");
    // The temporary Client is destroyed at the end of this line; the check only needs connect to
    // fail.
    EXPECT_FALSE(Client(socket_path()).connected());
    // stop-listening keeps existing connections alive and answering.
    EXPECT_EQ(again.request("get_organization"), (json{{"string", "Example Team"}}));
    EXPECT_EQ(control("start-listening"), "ok");
    Client third(socket_path());
    EXPECT_EQ(third.request("get_organization"), (json{{"string", "Example Team"}}));
}

TEST_F(Sim, StartsOverAStaleSocketFromAStateFile) {
    // A socket file left behind by a daemon that died.
    int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    socket_path().copy(addr.sun_path, sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(stale);
    ASSERT_TRUE(fs::exists(socket_path()));

    std::string state_file = dir_ + "/state.json";
    FILE* f = std::fopen(state_file.c_str(), "w");
    std::fputs(R"({"organization":"Lab Org","operation_mode":"TunnelOnly","switch_locked":true,
                  "virtual_networks":[{"name":"Bench"}]})",
               f);
    std::fclose(f);
    // --onboarding is given beside the state file and still sets onboarding, even though the file
    // doesn't mention it.
    start({"--state", state_file, "--onboarding"});

    Client client(socket_path());
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.request("get_organization"), (json{{"string", "Lab Org"}}));
    auto settings = client.request("get_app_settings")["app_settings"];
    EXPECT_EQ(settings["operation_mode"], "TunnelOnly");
    EXPECT_EQ(settings["switch_locked"], true);
    EXPECT_EQ(settings["onboarding"], true);

    auto answer = stdin_command("state");
    ASSERT_TRUE(answer.starts_with("ok ")) << answer;
    // The state command answers "ok " followed by the state document; the network given only by
    // name comes back in it.
    auto state = json::parse(answer.substr(3));
    EXPECT_EQ(state["virtual_networks"][0]["name"], "Bench");
}

}  // namespace
