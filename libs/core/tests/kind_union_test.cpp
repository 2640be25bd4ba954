// Unions whose kind is the index of their payload.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>

#include "core/kind_union.hpp"

namespace skiv {
namespace {

// The kinds are listed in the order of the payload types, from index 0 to 3.
enum class NoteKind : std::uint8_t { Empty, Title, Body, Count };
// Title and Body carry the same type and stay distinct kinds.
struct Note : KindUnion<NoteKind, std::monostate, std::string, std::string, int> {
    using KindUnion::KindUnion;
};

// A default Note holds the first kind. get for another kind throws, while get_if returns null.
TEST(KindUnion, KindFollowsThePayloadThatIsHeld) {
    EXPECT_EQ(Note().kind(), NoteKind::Empty);

    Note body(in_kind<NoteKind::Body>, "text");
    EXPECT_EQ(body.kind(), NoteKind::Body);
    EXPECT_EQ(body.get<NoteKind::Body>(), "text");
    EXPECT_EQ(body.get_if<NoteKind::Title>(), nullptr);
    EXPECT_THROW((void)body.get<NoteKind::Title>(), std::bad_variant_access);

    // emplace changes the kind and the payload together.
    body.emplace<NoteKind::Count>(3);
    EXPECT_EQ(body.kind(), NoteKind::Count);
    ASSERT_NE(body.get_if<NoteKind::Count>(), nullptr);
    EXPECT_EQ(*body.get_if<NoteKind::Count>(), 3);
}

// Building from a run-time kind default-constructs that kind's payload, such as 0 for the int or
// an empty string.
TEST(KindUnion, RunTimeKindsGetDefaultPayloadsAndEqualityWeighsBoth) {
    for (auto kind : {NoteKind::Empty, NoteKind::Title, NoteKind::Body, NoteKind::Count}) {
        const Note n = kind;
        EXPECT_EQ(n.kind(), kind);
    }
    EXPECT_EQ(Note(NoteKind::Count).get<NoteKind::Count>(), 0);
    // Equality weighs the kind as well as the payload, so an empty Title equals an explicitly
    // empty Title.
    EXPECT_EQ(Note(NoteKind::Title), Note(in_kind<NoteKind::Title>, ""));
    EXPECT_NE(Note(NoteKind::Title), Note(NoteKind::Body)) << "same payload, other kind";
    EXPECT_NE(Note(in_kind<NoteKind::Title>, "a"), Note(in_kind<NoteKind::Title>, "b"));
}

}  // namespace
}  // namespace skiv
