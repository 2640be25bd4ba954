#pragma once
// Small helpers for building and reading libdbus messages.

#include <dbus/dbus.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace skiv::gui::sni {

// Appends values to a message. libdbus fails here only when memory runs out, which ends the
// process the way a failed allocation does anywhere else.
class Writer {
  public:
    explicit Writer(DBusMessage* message) { dbus_message_iter_init_append(message, &it_); }

    void string(std::string_view s);
    void object_path(const char* path);
    void int32(std::int32_t v) { basic(DBUS_TYPE_INT32, &v); }
    void uint32(std::uint32_t v) { basic(DBUS_TYPE_UINT32, &v); }
    void boolean(bool b) {
        dbus_bool_t v = b ? TRUE : FALSE;
        basic(DBUS_TYPE_BOOLEAN, &v);
    }
    void bytes(std::span<const std::uint8_t> data);

    // Opens a container (array, struct, variant, dict entry), fills it with `body` and closes it.
    template <class F>
    void container(int type, const char* signature, F&& body) {
        Writer child;
        open(type, signature, child);
        body(child);
        close(child);
    }
    template <class F>
    void variant(const char* signature, F&& body) {
        container(DBUS_TYPE_VARIANT, signature, body);
    }
    // One {sv} entry of a property dictionary.
    template <class F>
    void dict_entry(std::string_view key, const char* signature, F&& body) {
        container(DBUS_TYPE_DICT_ENTRY, nullptr, [&](Writer& e) {
            e.string(key);
            e.variant(signature, body);
        });
    }

  private:
    Writer() = default;
    void basic(int type, const void* value);
    void open(int type, const char* signature, Writer& child);
    void close(Writer& child);

    DBusMessageIter it_{};
};

// Reads a message's arguments in order; the caller has checked the signature first.
class Reader {
  public:
    explicit Reader(DBusMessage* message) { dbus_message_iter_init(message, &it_); }

    std::string string();
    std::int32_t int32();
    std::uint32_t uint32();
    // Enters the container at the cursor and moves past it.
    Reader recurse();
    bool at_end() { return dbus_message_iter_get_arg_type(&it_) == DBUS_TYPE_INVALID; }
    void skip() { dbus_message_iter_next(&it_); }

  private:
    Reader() = default;
    DBusMessageIter it_{};
};

}  // namespace skiv::gui::sni
