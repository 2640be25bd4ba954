// The tray's values from its model, and the embedded images they pick.

#include <gtest/gtest.h>

#include <array>

#include "taskbar_icon.hpp"

namespace skiv::gui {
namespace {

using primitives::DaemonStatus;
using Update = ipc::TransientUpdate;

// Checks the tray values computed from a TrayModel without any bus: the icon name and image kind
// for each status and update, the pixels of the embedded 48 by 48 images, the menu click that ends
// the reauth image and writes to the tray channel, and the fixed identity strings. model() builds
// a TrayModel from an optional status and update with a fresh channel's sender and drops the
// receiver. pixel() reads the four bytes at (y * width + x) * 4, alpha first as the transparency
// checks show; for (12, 20) that is offset 3888.
std::array<int, 4> pixel(const sni::Pixmap& p, int x, int y) {
    const auto i = static_cast<std::size_t>((y * p.width + x) * 4);
    return {p.argb[i], p.argb[i + 1], p.argb[i + 2], p.argb[i + 3]};
}

// The receiver is dropped on return, which the name and image tests never notice; braces follow
// TrayModel's field order of update, status, sender.
TrayModel model(std::optional<DaemonStatus> status, std::optional<Update> update = std::nullopt) {
    auto [tx, rx] = tray_channel();
    return TrayModel{std::move(update), std::move(status), std::move(tx)};
}

TEST(TrayModel, NameAndImageFollowStatusAndReauth) {
    using K = DaemonStatus::Kind;
    const DaemonStatus connecting =
        primitives::ConnectingStage(primitives::ConnectingStage::Kind::CheckingNetwork);
    const DaemonStatus unable =
        primitives::UnableReason(primitives::UnableReason::Kind::Port53Bound);
    const DaemonStatus disconnected =
        primitives::DisconnectReason(primitives::DisconnectReason::Kind::Manual);
    struct Case {
        std::optional<DaemonStatus> status;
        std::optional<Update> update;
        std::string_view name;
        TrayImage image;
    };
    // Reauth replaces only the image and never the name; IpcError and SettingsUpdated leave the
    // status image as it is.
    const Case cases[] = {
        {std::nullopt, std::nullopt, "ostrel-error", TrayImage::NoStatus},
        {K::Connected, std::nullopt, "ostrel-connected", TrayImage::Connected},
        {disconnected, std::nullopt, "ostrel-disconnected", TrayImage::NotConnected},
        {connecting, std::nullopt, "ostrel-disconnected", TrayImage::NotConnected},
        {unable, std::nullopt, "ostrel-disconnected", TrayImage::NotConnected},
        {std::nullopt, Update::Kind::TrelkReauth, "ostrel-error", TrayImage::Reauth},
        {K::Connected, Update::Kind::TrelkReauth, "ostrel-connected", TrayImage::Reauth},
        {K::Connected, Update::Kind::IpcError, "ostrel-connected", TrayImage::Connected},
        {disconnected, Update::Kind::SettingsUpdated, "ostrel-disconnected",
         TrayImage::NotConnected},
    };
    for (const auto& c : cases) {
        const auto m = model(c.status, c.update);
        EXPECT_EQ(tray_icon_name(m), c.name);
        EXPECT_EQ(tray_image(m), c.image) << c.name;
    }
}

TEST(TrayModel, EachImageIsTheLogoInItsColours) {
    // A point on the left of the shield, the centre of the keyhole, and a corner.
    struct Case {
        std::optional<DaemonStatus> status;
        std::optional<Update> update;
        std::array<int, 4> colour;
    };
    // Each colour lists alpha first, then the three colour channels.
    const Case cases[] = {
        {DaemonStatus::Kind::Connected, std::nullopt, {255, 255, 255, 255}},
        {std::nullopt, std::nullopt, {255, 255, 0, 0}},
        {primitives::DisconnectReason(primitives::DisconnectReason::Kind::Paused),
         std::nullopt,
         {255, 128, 128, 128}},
        {std::nullopt, Update::Kind::TrelkReauth, {255, 243, 128, 32}},
    };
    for (const auto& c : cases) {
        const auto pixmaps = tray_icon_pixmap(model(c.status, c.update));
        ASSERT_EQ(pixmaps.size(), 1u);
        const auto& p = pixmaps[0];
        ASSERT_EQ(p.width, 48);
        ASSERT_EQ(p.height, 48);
        ASSERT_EQ(p.argb.size(), 9216u);
        EXPECT_EQ(pixel(p, 12, 20), c.colour);
        // The keyhole at (24, 20) is fully transparent, as are both top corners.
        EXPECT_EQ(pixel(p, 24, 20)[0], 0) << "keyhole";
        EXPECT_EQ(pixel(p, 0, 0)[0], 0);
        EXPECT_EQ(pixel(p, 47, 0)[0], 0);

        // Outside pixels are transparent through and through; the edge is anti-aliased.
        int edge = 0;
        for (std::size_t i = 0; i < p.argb.size(); i += 4) {
            if (p.argb[i] == 0) {
                // A zero alpha must come with zero colour channels.
                EXPECT_EQ(p.argb[i + 1] | p.argb[i + 2] | p.argb[i + 3], 0) << i;
            }
            // Counts partly transparent pixels; more than 20 shows the outline is anti-aliased
            // rather than hard-edged.
            edge += p.argb[i] > 0 && p.argb[i] < 255;
        }
        EXPECT_GT(edge, 20);
    }
}

TEST(TrayModel, ReauthImageHasItsLighterHalfAndBadge) {
    // at(0) throws if no image is returned.
    const auto p = tray_icon_pixmap(model(std::nullopt, Update::Kind::TrelkReauth)).at(0);
    EXPECT_EQ(pixel(p, 34, 14), (std::array<int, 4>{255, 251, 174, 64}));   // lighter half
    EXPECT_EQ(pixel(p, 33, 38), (std::array<int, 4>{255, 38, 38, 38}));     // dark badge
    EXPECT_EQ(pixel(p, 37, 35), (std::array<int, 4>{255, 255, 255, 255}));  // its light mark
    // The other images have neither.
    const auto plain = tray_icon_pixmap(model(std::nullopt)).at(0);
    // Without reauth the same two points are plain red, the no-status colour.
    EXPECT_EQ(pixel(plain, 34, 14), (std::array<int, 4>{255, 255, 0, 0}));
    EXPECT_EQ(pixel(plain, 33, 38), (std::array<int, 4>{255, 255, 0, 0}));
}

TEST(TrayModel, MenuClickEndsReauthAndSendsOneByte) {
    // A private context, so attached deliveries run only when this test iterates it.
    GMainContext* context = g_main_context_new();
    std::vector<std::uint8_t> got;
    {
        auto [tx, rx] = tray_channel();
        // Bytes reach got only when the context is iterated below.
        std::move(rx).attach(context, [&](std::uint8_t b) { got.push_back(b); });
        TrayModel m{Update(Update::Kind::TrelkReauth), std::nullopt, std::move(tx)};
        // Two clicks give two bytes; the first already replaces reauth with SettingsUpdated, which
        // with no status shows the no-status image.
        on_tray_menu_activate(m);
        on_tray_menu_activate(m);
        EXPECT_EQ(m.last_update, Update(Update::Kind::SettingsUpdated));
        EXPECT_EQ(tray_image(m), TrayImage::NoStatus);
    }
    // With the sender gone the receiver takes what is queued and detaches.
    while (g_main_context_iteration(context, FALSE)) {
    }
    EXPECT_EQ(got, (std::vector<std::uint8_t>{1, 1}));
    g_main_context_unref(context);
}

TEST(TrayModel, MenuClickWithTheReceiverGoneIsQuiet) {
    auto [tx, rx] = tray_channel();
    TrayModel m{std::nullopt, std::nullopt, std::move(tx)};
    { auto gone = std::move(rx); }
    on_tray_menu_activate(m);
    // The update still changes even though nothing received the byte.
    EXPECT_EQ(m.last_update, Update(Update::Kind::SettingsUpdated));
}

TEST(TrayModel, FixedValues) {
    EXPECT_EQ(tray_id(), "ostrel-client");
    EXPECT_EQ(tray_title(), "Ostrel Client");
    EXPECT_EQ(tray_category(), "SystemServices");
    // The menu has exactly one label.
    EXPECT_EQ(tray_menu(), std::vector<std::string>{"Orvanta Ostrel"});
}

}  // namespace
}  // namespace skiv::gui
