/*
 * Implements Writer and Reader on top of libdbus message iterators. Every append goes through
 * must, so a failed append ends the process instead of leaving a half-built message. Each read
 * fetches the value at the cursor and then steps past it, so successive calls walk the arguments
 * in order.
 */
#include "sni/message.hpp"

#include <cstdlib>

namespace skiv::gui::sni {

namespace {
void must(dbus_bool_t ok) {
    if (!ok) std::abort();  // out of memory
}
}  // namespace

void Writer::string(std::string_view s) {
    const std::string copy(s);  // libdbus wants a NUL-terminated string
    const char* p = copy.c_str();
    basic(DBUS_TYPE_STRING, &p);
}

// libdbus takes the address of the pointer for string-like types, not the pointer itself; hence
// &path.
void Writer::object_path(const char* path) {
    basic(DBUS_TYPE_OBJECT_PATH, &path);
}

// The bytes are appended as one fixed array inside an ay container, not byte by byte. The size is
// cast to int, the length type libdbus expects.
void Writer::bytes(std::span<const std::uint8_t> data) {
    container(DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE_AS_STRING, [&](Writer& a) {
        const std::uint8_t* p = data.data();
        must(dbus_message_iter_append_fixed_array(&a.it_, DBUS_TYPE_BYTE, &p,
                                                  static_cast<int>(data.size())));
    });
}

void Writer::basic(int type, const void* value) {
    must(dbus_message_iter_append_basic(&it_, type, value));
}

// The child's iterator is bound to the open container, and close must later be called on this same
// parent with that child.
void Writer::open(int type, const char* signature, Writer& child) {
    must(dbus_message_iter_open_container(&it_, type, signature, &child.it_));
}

void Writer::close(Writer& child) {
    must(dbus_message_iter_close_container(&it_, &child.it_));
}

std::string Reader::string() {
    const char* s = "";
    dbus_message_iter_get_basic(&it_, &s);
    dbus_message_iter_next(&it_);
    return s;
}

std::int32_t Reader::int32() {
    dbus_int32_t v = 0;
    dbus_message_iter_get_basic(&it_, &v);
    dbus_message_iter_next(&it_);
    return v;
}

std::uint32_t Reader::uint32() {
    dbus_uint32_t v = 0;
    dbus_message_iter_get_basic(&it_, &v);
    dbus_message_iter_next(&it_);
    return v;
}

// The child iterator is taken before the parent steps past the container. The parent then
// continues with the next argument while the child walks the container's contents.
Reader Reader::recurse() {
    Reader child;
    dbus_message_iter_recurse(&it_, &child.it_);
    dbus_message_iter_next(&it_);
    return child;
}

}  // namespace skiv::gui::sni
