/*
 * Wraps libdbus handles so each is released once, when its owner goes out of scope. The unique_ptr
 * deleters unref messages and pending calls, and a private connection is closed and then unreffed.
 * Error pairs dbus_error_init with dbus_error_free and reports the name and message it holds.
 */
#pragma once
// RAII owners for the libdbus handles the tray service uses.

#include <dbus/dbus.h>

#include <memory>
#include <string>

namespace skiv::gui::sni {

struct MessageUnref {
    void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using MessagePtr = std::unique_ptr<DBusMessage, MessageUnref>;

struct PendingCallUnref {
    void operator()(DBusPendingCall* p) const { dbus_pending_call_unref(p); }
};
using PendingCallPtr = std::unique_ptr<DBusPendingCall, PendingCallUnref>;

// A private connection must be closed before its last reference goes.
struct PrivateConnectionClose {
    void operator()(DBusConnection* c) const {
        dbus_connection_close(c);
        dbus_connection_unref(c);
    }
};
using PrivateConnectionPtr = std::unique_ptr<DBusConnection, PrivateConnectionClose>;

class Error {
  public:
    Error() { dbus_error_init(&e_); }
    ~Error() { dbus_error_free(&e_); }
    // Copying is deleted because a copy would free the same name and message strings a second
    // time.
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;

    DBusError* get() { return &e_; }
    bool is_set() const { return dbus_error_is_set(&e_) != 0; }
    // An unset error yields an empty string, so callers can append it to a message without
    // checking first.
    std::string text() const {
        return is_set() ? std::string(e_.name) + ": " + e_.message : std::string();
    }
    bool has_name(const char* name) const { return dbus_error_has_name(&e_, name) != 0; }

  private:
    DBusError e_;
};

}  // namespace skiv::gui::sni
