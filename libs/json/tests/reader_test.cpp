/*
 * Drives the JSON reader through read_document and checks both decoded values and the exact error
 * text, including line and column. The demo namespace defines readers for a struct, a unit enum,
 * and externally tagged, internally tagged and untagged unions. Each reader is built from a static
 * table handed to a json library call. The tests then cover string scanning at every offset, the
 * nesting limit, and the first-try and retry protocol. They also cover containers, values that are
 * only skipped, integer forms, and the network, time and UUID types.
 */
#include "json/reader.hpp"

#include <gtest/gtest.h>

#include <variant>

#include "json/net_types.hpp"
#include "json/time_types.hpp"
#include "json/uuid.hpp"

namespace json = skiv::json;

namespace demo {

// Read through the field table below: x must be present, label is optional, and tags keeps its
// default when absent.
struct Point {
    std::uint16_t x = 0;
    std::optional<std::string> label;
    std::vector<std::uint8_t> tags;
};
bool read_value(json::Value v, Point& out) {
    // Table order also fixes the element order when the struct arrives as an array. In array form,
    // [3, null] reads with tags defaulted, while [1] is too short.
    static constexpr json::Field<Point> fields[] = {
        json::required<&Point::x>("x"),
        json::optional<&Point::label>("label", "name"),
        json::defaulted<&Point::tags>("tags"),
    };
    return json::read_struct(v, "struct Point", out, fields);
}

enum class Level { Off, Malware, Full };
bool read_value(json::Value v, Level& out) {
    // Two names map to Malware, so either spelling reads. The unknown-variant error lists all four
    // names in table order.
    static constexpr json::EnumName<Level> names[] = {{"Off", Level::Off},
                                                      {"Malware", Level::Malware},
                                                      {"block_malware", Level::Malware},
                                                      {"Full", Level::Full}};
    // Accepts a bare name string or a one-key object whose value is null. Anything else fails, as
    // the UnitEnum test checks.
    return json::read_unit_enum(v, out, names);
}

struct Idle {
    bool operator==(const Idle&) const = default;
};
struct Busy {
    std::uint32_t n = 0;
    bool operator==(const Busy&) const = default;
};
// Busy is read as its bare counter, so {"Busy":5} yields n = 5.
bool read_value(json::Value v, Busy& b) {
    return json::read(v, b.n);
}
using Mode = std::variant<Idle, Busy>;
bool read_mode(json::Value v, Mode& out) {
    // Idle is a unit alternative, readable as "Idle" or {"Idle":null}. Busy carries a value, so
    // the bare string "Busy" is rejected.
    static constexpr json::Variant<Mode> variants[] = {json::unit_alt<Mode, Idle>("Idle"),
                                                       json::newtype_alt<Mode, Busy>("Busy")};
    return json::read_tagged_union(v, out, variants);
}

struct Free {
    std::string id;
};
struct Team {
    std::string org;
};
using Account = std::variant<Free, Team>;
bool read_account(json::Value v, Account& out) {
    // Each entry pairs a value of the tag key with a reader that emplaces its alternative and
    // reads the same object as that struct. The tag may appear after the other keys.
    static constexpr json::TaggedVariant<Account> kinds[] = {
        {"free",
         [](json::Value o, Account& a) {
             static constexpr json::Field<Free> f[] = {json::required<&Free::id>("id")};
             return json::read_struct(o, "struct Free", a.emplace<Free>(), f);
         }},
        {"team",
         [](json::Value o, Account& a) {
             static constexpr json::Field<Team> f[] = {json::required<&Team::org>("org")};
             return json::read_struct(o, "struct Team", a.emplace<Team>(), f);
         }},
    };
    // "type" is the tag key. The name string is what a type error reports, as for a null input.
    return json::read_internally_tagged(v, "internally tagged enum Account", "type", out, kinds);
}

using Either = std::variant<std::string, Point>;
bool read_either(json::Value v, Either& out) {
    // Forms are tried in order, Point first and then string. A value that fits neither yields the
    // "did not match any variant" error.
    static constexpr json::ReadFn<Either> forms[] = {
        [](json::Value x, Either& e) { return json::read(x, e.emplace<Point>()); },
        [](json::Value x, Either& e) { return x.read_string(e.emplace<std::string>()); },
    };
    return json::read_untagged(v, "Either", out, forms);
}

}  // namespace demo

namespace {

// Collapses a result to "ok" or the error message, so every case compares a single string.
template <class T>
std::string error_of(std::string_view doc) {
    auto r = json::read_document<T>(doc);
    return r ? std::string("ok") : r.error().message;
}
// Same as above, but reads with a caller-supplied reader f instead of the type's read_value.
template <class T, class F>
std::string error_of(std::string_view doc, F f) {
    auto r = json::read_document<T>(doc, f);
    return r ? std::string("ok") : r.error().message;
}

TEST(Reader, StructForms) {
    // The unknown key zz is skipped along with its nested content, and the alias name fills label.
    auto p = json::read_document<demo::Point>(R"({"zz":[1,{"a":null}],"name":"n","x":7})");
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(p->x, 7);
    EXPECT_EQ(p->label, "n");
    // A JSON array fills the fields positionally, in table order.
    auto a = json::read_document<demo::Point>(R"([3, null])");
    ASSERT_TRUE(a) << a.error().message;
    EXPECT_EQ(a->x, 3);
    EXPECT_TRUE(a->tags.empty());

    struct Case {
        std::string_view doc, error;
    };
    // Each error carries 1-based line and column. For example, the second x in {"x":1,"x":2} is
    // reported at column 10, the closing quote of the repeated key. 2^64 is beyond every integer
    // type and reads as the float 18446744073709552000.0. A fourth element in the array form is
    // reported as trailing characters.
    const Case cases[] = {
        {R"({})", "missing field `x` at line 1 column 2"},
        {R"({"x":1,"x":2})", "duplicate field `x` at line 1 column 10"},
        {R"({"label":null,"name":"a","x":1})", "duplicate field `label` at line 1 column 20"},
        {R"({"x":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 7"},
        {R"({"x":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 10"},
        {R"({"x":1.5})", "invalid type: floating point `1.5`, expected u16 at line 1 column 8"},
        {R"({"x":"7"})", "invalid type: string \"7\", expected u16 at line 1 column 8"},
        {R"({"x":true})", "invalid type: boolean `true`, expected u16 at line 1 column 9"},
        {R"({"x":null})", "invalid type: null, expected u16 at line 1 column 9"},
        {R"({"x":[]})", "invalid type: sequence, expected u16 at line 1 column 6"},
        {R"({"x":{}})", "invalid type: map, expected u16 at line 1 column 6"},
        {R"({"x":18446744073709551616})",
         "invalid type: floating point `18446744073709552000.0`, expected u16 at line 1 column 25"},
        {R"([])", "invalid length 0, expected struct Point with 3 elements at line 1 column 2"},
        {R"([1])", "invalid length 1, expected struct Point with 3 elements at line 1 column 3"},
        {R"([1,null,[],4])", "trailing characters at line 1 column 12"},
        {R"("p")", "invalid type: string \"p\", expected struct Point at line 1 column 3"},
        {"{\n  \"x\": 1,\n  \"x\": 2\n}", "duplicate field `x` at line 3 column 5"},
        {R"({"x":1} x)", "trailing characters at line 1 column 9"},
        {R"({"x":1}{})", "trailing characters at line 1 column 8"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"x":1,"y":[1 2]})", "expected `,` or `]` at line 1 column 15"},
        {R"({"x":1,"y":tru})", "expected ident at line 1 column 14"},
        {"{\"x\":1,\"y\":\"\xff\"}", "invalid unicode code point at line 1 column 13"},
        {R"({"x":1,"y":"abc)", "EOF while parsing a string at line 1 column 15"},
    };
    // The streamed document is appended to the failure output so a failing case shows which input
    // it was.
    for (const auto& c : cases) EXPECT_EQ(error_of<demo::Point>(c.doc), c.error) << c.doc;
}

TEST(Reader, KeysAndStrings) {
    // Keys match fields after unescaping; strings with and without escapes, short and long.
    const std::string long_text(70, 'a');
    auto p = json::read_document<demo::Point>(R"({"\u0078":1,"lab\u0065l":"\u00e9\n"})");
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(p->x, 1);
    EXPECT_EQ(p->label, "\xc3\xa9\n");
    // Covers an escaped quote inside a key, an empty key and value, and 70-byte values with and
    // without a trailing escape.
    auto m = json::read_document<std::map<std::string, std::string>>(
        R"({"a\"b":"x","":"","k":")" + long_text + R"(","e":")" + long_text + R"(\t"})");
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(*m, (std::map<std::string, std::string>{
                      {"a\"b", "x"}, {"", ""}, {"k", long_text}, {"e", long_text + "\t"}}));
    struct Case {
        std::string doc, error;
    };
    const Case cases[] = {
        {R"({"x":1,"\q":2})", "invalid escape at line 1 column 13"},
        {R"({"x":1,"\ud800":2})", "invalid escape at line 1 column 17"},
        {R"({"x":1,"label":"a\qb"})", "invalid escape at line 1 column 21"},
        {R"({"x":1,"label":"\ud800"})", "invalid escape at line 1 column 23"},
        {"{\"x\":1,\"label\":\"a\x01"
         "b\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 21"},
        {"{\"x\x01\":1}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of<demo::Point>(c.doc), c.error) << c.doc;
}

TEST(Reader, StringEndsAtEveryOffset) {
    // The end of a key or string is searched several bytes at a time: every length, with an
    // escape or a multi-byte character at every place, and a string that ends the document.
    for (std::size_t len = 0; len < 40; ++len) {
        for (std::size_t at = 0; at <= len; ++at) {
            // Inserts nothing, an escaped newline, an escaped quote or a two-byte UTF-8 character
            // at offset at. The escaped quote checks that a backslash stops the scan from taking
            // that quote as the end.
            for (const auto& [raw, text] : {std::pair<std::string, std::string>{"", ""},
                                            {R"(\n)", "\n"},
                                            {R"(\")", "\""},
                                            {"\xc3\xa9", "\xc3\xa9"}}) {
                std::string doc_text(len, 'k'), expected(len, 'k');
                doc_text.insert(at, raw);
                expected.insert(at, text);
                // The bare string is the whole document, so its closing quote is the last byte of
                // input.
                const std::string quoted = '"' + doc_text + '"';
                auto s = json::read_document<std::string>(quoted);
                ASSERT_TRUE(s) << quoted << ": " << s.error().message;
                EXPECT_EQ(*s, expected) << quoted;
                // The same text is used as key and value, so key scanning goes through the same
                // lengths and insert positions.
                auto m = json::read_document<std::map<std::string, std::string>>(
                    '{' + quoted + ':' + quoted + '}');
                ASSERT_TRUE(m) << quoted << ": " << m.error().message;
                EXPECT_EQ(*m, (std::map<std::string, std::string>{{expected, expected}})) << quoted;
            }
        }
    }
}

TEST(Reader, RecursionLimit) {
    // 127 levels must read and 129 must fail, so the limit is checked from both sides.
    std::string ok(127, '['), deep(129, '[');
    ok += std::string(127, ']');
    deep += std::string(129, ']');
    // skip steps over the whole value without storing anything in the int.
    auto skip = [](json::Value v, int&) { return v.skip(); };
    EXPECT_EQ(error_of<int>(ok, skip), "ok");
    // Only the prefix is compared, because the position that follows differs between inputs.
    EXPECT_EQ(error_of<int>(deep, skip).substr(0, 24), "recursion limit exceeded");
    // Half a megabyte of opening brackets fails the same way without exhausting the stack.
    EXPECT_EQ(error_of<int>(std::string(512000, '['), skip).substr(0, 24),
              "recursion limit exceeded");
}

TEST(Reader, UnitEnum) {
    EXPECT_EQ(json::read_document<demo::Level>(R"("block_malware")").value(), demo::Level::Malware);
    // The object form names the variant with a null payload.
    EXPECT_EQ(json::read_document<demo::Level>(R"({"Full":null})").value(), demo::Level::Full);
    EXPECT_EQ(error_of<demo::Level>(R"("malware")"),
              "unknown variant `malware`, expected one of `Off`, `Malware`, `block_malware`, "
              "`Full` at line 1 column 9");
    // A unit variant's payload must be null; the integer is reported at its own column.
    EXPECT_EQ(error_of<demo::Level>(R"({"Full":1})"),
              "invalid type: integer `1`, expected unit variant at line 1 column 9");
    // A second key makes the object invalid for a unit enum.
    EXPECT_EQ(error_of<demo::Level>(R"({"Full":null,"Off":null})"),
              "expected value at line 1 column 18");
    // Neither a number nor an empty object can name a variant.
    EXPECT_EQ(error_of<demo::Level>("0"), "expected value at line 1 column 1");
    EXPECT_EQ(error_of<demo::Level>("{}"), "expected value at line 1 column 2");
}

TEST(Reader, ExternallyTagged) {
    // A unit alternative accepts both the bare string and the null-payload object.
    EXPECT_EQ(json::read_document<demo::Mode>(R"("Idle")", demo::read_mode).value(),
              demo::Mode{demo::Idle{}});
    EXPECT_EQ(json::read_document<demo::Mode>(R"({"Idle":null})", demo::read_mode).value(),
              demo::Mode{demo::Idle{}});
    EXPECT_EQ(json::read_document<demo::Mode>(R"({"Busy":5})", demo::read_mode).value(),
              demo::Mode{demo::Busy{5}});
    // A newtype alternative cannot be given as a bare string.
    EXPECT_EQ(error_of<demo::Mode>(R"("Busy")", demo::read_mode),
              "invalid type: unit variant, expected newtype variant at line 1 column 6");
    // Only one key is allowed; the second one fails at its opening position.
    EXPECT_EQ(error_of<demo::Mode>(R"({"Busy":5,"Idle":null})", demo::read_mode),
              "expected value at line 1 column 16");
    EXPECT_EQ(error_of<demo::Mode>(R"({"Lazy":5})", demo::read_mode),
              "unknown variant `Lazy`, expected `Idle` or `Busy` at line 1 column 7");
    EXPECT_EQ(error_of<demo::Mode>("[]", demo::read_mode), "expected value at line 1 column 1");
}

TEST(Reader, InternallyTagged) {
    // The tag comes after org here, and the Team reader still sees org.
    auto t = json::read_document<demo::Account>(R"({"org":"o","type":"team"})", demo::read_account);
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(std::get<demo::Team>(*t).org, "o");
    // A missing tag is reported once the object is finished, at its closing brace (column 11).
    EXPECT_EQ(error_of<demo::Account>(R"({"org":"o"})", demo::read_account),
              "missing field `type` at line 1 column 11");
    EXPECT_EQ(error_of<demo::Account>(R"({"type":"team","type":"team"})", demo::read_account),
              "duplicate field `type` at line 1 column 21");
    EXPECT_EQ(error_of<demo::Account>(R"({"type":"pro"})", demo::read_account),
              "unknown variant `pro`, expected `free` or `team` at line 1 column 13");
    EXPECT_EQ(error_of<demo::Account>(R"({"type":1})", demo::read_account),
              "invalid type: integer `1`, expected variant identifier at line 1 column 9");
    // With the tag resolved to free, Free's own required field id is checked and reported missing.
    EXPECT_EQ(error_of<demo::Account>(R"({"type":"free"})", demo::read_account),
              "missing field `id` at line 1 column 15");
    EXPECT_EQ(error_of<demo::Account>(R"(null)", demo::read_account),
              "invalid type: null, expected internally tagged enum Account at line 1 column 4");
}

TEST(Reader, Untagged) {
    // Leading whitespace before the value is skipped.
    auto s = json::read_document<demo::Either>(R"(  "text")", demo::read_either);
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(std::get<std::string>(*s), "text");
    auto p = json::read_document<demo::Either>(R"({"x":2})", demo::read_either);
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(std::get<demo::Point>(*p).x, 2);
    // -2 fails Point's u16 x, and the object is not a string either. Both forms fail, and the
    // error points at the end of the value.
    EXPECT_EQ(error_of<demo::Either>(R"({"x":-2})", demo::read_either),
              "data did not match any variant of untagged enum Either at line 1 column 8");
    // A broken value inside is a syntax error, not a failed form.
    EXPECT_EQ(error_of<demo::Either>(R"({"x":[1,]})", demo::read_either).substr(0, 14),
              "expected value");
}

TEST(Reader, FirstTryThenCarefulRead) {
    // In place on a first try; captured and read again otherwise.
    std::vector<bool> tries;
    // Records whether each pass is a first try. On a first try it reads in place and, if that
    // fails, calls retry(). Otherwise it captures the raw text and reads it again.
    auto read_late = [&](json::Value v, std::uint8_t& out) {
        tries.push_back(v.first_try());
        // retry() restarts the whole document, not just this value. That is why the reset callback
        // below zeroes n.
        if (v.first_try()) return json::read(v, out) || v.retry();
        json::RawValue raw;
        return v.capture(raw) &&
               json::reread(
                   v, raw, [&](json::Value again) { return json::read(again, out); }, true);
    };
    auto run = [&](std::string_view doc, bool fast) {
        std::uint8_t n = 0;
        int resets = 0;
        auto f = [&](json::Value v) { return read_late(v, n); };
        // Only the fast run passes a reset callback. Without one the reader starts careful, as the
        // tries vectors show: {true} with a callback, {false} without.
        auto r = fast ? json::read_document_with(doc, f, [&] { n = 0, ++resets; })
                      : json::read_document_with(doc, f);
        return fmt::format("{} n={} resets={}", r ? "ok" : r.error().message, n, resets);
    };
    EXPECT_EQ(run(" 7", true), "ok n=7 resets=0");
    EXPECT_EQ(tries, (std::vector<bool>{true}));
    tries.clear();
    EXPECT_EQ(run(" 7", false), "ok n=7 resets=0");
    EXPECT_EQ(tries, (std::vector<bool>{false}));
    tries.clear();
    const auto expected =
        "invalid value: integer `300`, expected u8 at line 1 column 4 n=0 resets=";
    // 300 overflows u8. The fast run fails its first try, resets once and fails again carefully,
    // giving tries {true, false}. n stays 0 because no read succeeded.
    EXPECT_EQ(run(" 300", true), expected + std::string("1"));
    EXPECT_EQ(tries, (std::vector<bool>{true, false}));
    // Without a reset callback there is a single careful pass and no reset.
    EXPECT_EQ(run(" 300", false), expected + std::string("0"));
    // A retry from inside a silent reread still restarts the document.
    auto r = json::read_document<bool>(R"({"x":1})", [&](json::Value v, bool& done) {
        json::RawValue raw;
        // The inner reader calls retry on its first pass. The document then restarts, and the test
        // expects done to end true from a pass where first_try is false.
        return v.capture(raw) &&
               (done = json::reread(
                    v, raw, [&](json::Value in) { return !in.first_try() || in.retry(); }, false));
    });
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(*r);
}

TEST(Reader, Containers) {
    // The second b replaces the first rather than merging, so b holds only q. The set drops the
    // repeated z either way.
    auto m = json::read_document<std::map<std::string, std::set<std::string>>>(
        R"({"b":["z","a","z"],"a":[],"b":["q"]})");
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->size(), 2u);
    EXPECT_EQ(m->at("b"), (std::set<std::string>{"q"}));
    auto t =
        json::read_document<std::pair<std::string, std::optional<std::string>>>(R"(["h",null])");
    ASSERT_TRUE(t);
    EXPECT_FALSE(t->second);
    using Pair = std::pair<std::string, std::optional<std::string>>;
    // A short array fails at its closing bracket; an extra element is reported as trailing
    // characters.
    EXPECT_EQ(error_of<Pair>(R"(["h"])"),
              "invalid length 1, expected a tuple of size 2 at line 1 column 5");
    EXPECT_EQ(error_of<Pair>(R"(["h",null,1])"), "trailing characters at line 1 column 11");
    EXPECT_EQ(error_of<std::vector<int>>(R"({})"),
              "invalid type: map, expected a sequence at line 1 column 1");
    EXPECT_EQ(json::read_document<std::string>(R"("a\"\u00e9\n")").value(), "a\"\xc3\xa9\n");
    // i8 takes -128 and rejects -129 with an out-of-range error rather than a type error.
    EXPECT_EQ(json::read_document<std::int8_t>("-128").value(), -128);
    EXPECT_EQ(error_of<std::int8_t>("-129"),
              "invalid value: integer `-129`, expected i8 at line 1 column 4");
    // The largest u64 still reads as an integer, while one more becomes a float (see
    // IntegerForms).
    EXPECT_EQ(json::read_document<std::uint64_t>("18446744073709551615").value(), UINT64_MAX);
}

// A skipped value only has to be JSON: numbers beyond every type and escapes that make no text
// pass, while broken syntax still fails.
TEST(Reader, SkippedValuesNeedOnlyJsonSyntax) {
    const std::string_view skipped[] = {
        "1e400",
        "-1e400",
        "123456789012345678901234567890",
        "-0",
        R"("\ud800")",
        R"("\udc00x")",
        R"(["\ud800", 1e400, {"a": -0}])",
        "0.5e-400",
        R"("\u00e9\/\b")",
        R"({"k":"\uDFFF"})",
    };
    for (std::string_view value : skipped) {
        // {{ and }} are fmt escapes, so the document is {"zz":VALUE,"x":7} and Point skips the
        // unknown zz.
        const std::string doc = fmt::format(R"({{"zz":{},"x":7}})", value);
        auto p = json::read_document<demo::Point>(doc);
        ASSERT_TRUE(p) << doc << ": " << p.error().message;
        EXPECT_EQ(p->x, 7);
        // Captured whole, as an untagged union or a kept member does.
        auto raw = json::read_document<std::string>(
            fmt::format("[{} ]", value), [](json::Value v, std::string& text) {
                return v.for_each_element([&](json::Value e, std::size_t) {
                    json::RawValue r;
                    if (!e.capture(r)) return false;
                    text.assign(r.text);
                    return true;
                });
            });
        ASSERT_TRUE(raw) << value << ": " << raw.error().message;
        EXPECT_EQ(*raw, value);
    }
    // Neither Point nor the string form can take 1e400, so the untagged read fails as a whole
    // rather than with a number error.
    EXPECT_EQ(error_of<demo::Either>("1e400", demo::read_either),
              "data did not match any variant of untagged enum Either at line 1 column 5");
    struct Bad {
        std::string_view value, message;
    };
    // Only each message's prefix is compared. .5 fails as no value at all, not as a broken number.
    const Bad broken[] = {
        {"01", "invalid number"},          {"1.", "invalid number"}, {"-", "invalid number"},
        {"1e+", "invalid number"},         {".5", "expected value"}, {R"("\x")", "invalid escape"},
        {R"("\u12g4")", "invalid escape"},
    };
    for (const auto& b : broken) {
        const std::string doc = fmt::format(R"({{"zz":{},"x":7}})", b.value);
        const std::string e = error_of<demo::Point>(doc);
        EXPECT_EQ(e.substr(0, b.message.size()), b.message) << doc << ": " << e;
    }
}

// A zero byte is no separator: a number followed by one, with or without more bytes, is broken
// JSON wherever the value is only stepped over, while the same number before a separator is fine.
TEST(Reader, ZeroByteDoesNotEndASkippedNumber) {
    using namespace std::string_literals;
    // Each place embeds the value in a different context that steps over it or captures it.
    struct Place {
        std::string_view name;
        std::string_view doc;  // {} stands for the value
        json::ReadFn<demo::Either> read;
    };
    // Reads the whole document as a Point, so zz is skipped as an unknown key.
    const json::ReadFn<demo::Either> point = [](json::Value v, demo::Either& e) {
        return json::read(v, e.emplace<demo::Point>());
    };
    // Reads the document as an Account and keeps the team's org.
    const json::ReadFn<demo::Either> account = [](json::Value v, demo::Either& e) {
        demo::Account a;
        if (!demo::read_account(v, a)) return false;
        e.emplace<std::string>(std::get<demo::Team>(a).org);
        return true;
    };
    // Reads a list of Point and keeps the first, so the record sits inside an array.
    const json::ReadFn<demo::Either> points = [](json::Value v, demo::Either& e) {
        std::vector<demo::Point> list;
        if (!json::read(v, list)) return false;
        e.emplace<demo::Point>(list.at(0));
        return true;
    };
    // Captures each array element whole, without interpreting it.
    const json::ReadFn<demo::Either> captured = [](json::Value v, demo::Either& e) {
        return v.for_each_element([&](json::Value element, std::size_t) {
            json::RawValue raw;
            if (!element.capture(raw)) return false;
            e.emplace<std::string>(raw.text);
            return true;
        });
    };
    const Place places[] = {
        {"unknown key first", R"({{"zz":{},"x":7}})", point},
        {"unknown key last", R"({{"x":7,"zz":{}}})", point},
        {"element of a skipped list", R"({{"x":7,"zz":[0,{}]}})", point},
        {"member of a skipped object", R"({{"x":7,"zz":{{"a":{}}}}})", point},
        {"record inside a list", R"([{{"x":7,"zz":{}}}])", points},
        {"beside a union's tag", R"({{"type":"team","zz":{},"org":"o"}})", account},
        {"object captured for an untagged union", R"({{"x":7,"zz":{}}})", demo::read_either},
        {"number captured whole", R"([{}])", captured},
    };
    // The s suffix makes std::string literals that keep their embedded zero bytes; without it each
    // string would end at its first zero.
    const std::string broken[] = {"1\0zzz"s, "1e400\0"s, "-0\0\0"s};
    for (const auto& place : places) {
        // The sound number reads, so only the zero byte can fail the broken ones.
        const std::string sound = fmt::format(fmt::runtime(place.doc), "1e400");
        EXPECT_EQ(error_of<demo::Either>(sound, place.read), "ok") << place.name;
        for (const auto& value : broken) {
            const std::string doc = fmt::format(fmt::runtime(place.doc), value);
            const std::string e = error_of<demo::Either>(doc, place.read);
            EXPECT_EQ(e.substr(0, 15), "invalid number ") << place.name << ": " << e;
        }
    }
}

// Integers carry no sign, fraction or exponent beyond what their value needs: "-0" is the
// floating point number it spells.
TEST(Reader, IntegerForms) {
    struct Case {
        std::string_view doc, error;
    };
    // -0 reads as the float -0.0, not as integer 0, so u64 rejects it. The error column is 2, the
    // digit, even with a trailing space. 1e2 is integral but still a float (100.0).
    const Case u64_cases[] = {
        {"-0", "invalid type: floating point `-0.0`, expected u64 at line 1 column 2"},
        {"-0 ", "invalid type: floating point `-0.0`, expected u64 at line 1 column 2"},
        {"1.0", "invalid type: floating point `1.0`, expected u64 at line 1 column 3"},
        {"1e2", "invalid type: floating point `100.0`, expected u64 at line 1 column 3"},
        {"-1", "invalid value: integer `-1`, expected u64 at line 1 column 2"},
        {"18446744073709551616",
         "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column "
         "20"},
        {"0", "ok"},
    };
    for (const auto& c : u64_cases) EXPECT_EQ(error_of<std::uint64_t>(c.doc), c.error) << c.doc;
    EXPECT_EQ(error_of<std::int64_t>("-0"),
              "invalid type: floating point `-0.0`, expected i64 at line 1 column 2");
    // The optional wrapper passes the inner u64 error through unchanged.
    EXPECT_EQ(error_of<std::optional<std::uint64_t>>("-0"),
              "invalid type: floating point `-0.0`, expected u64 at line 1 column 2");
    EXPECT_EQ(json::read_document<std::int64_t>("-1").value(), -1);
}

TEST(ValueTypes, JsonForms) {
    // A bracketed IPv6 socket address round-trips through to_string.
    EXPECT_EQ(json::read_document<json::SocketAddr>(R"("[::1]:443")")->to_string(), "[::1]:443");
    // A bare address without a prefix length does not parse as an IpNetwork.
    EXPECT_EQ(error_of<json::IpNetwork>(R"("10.0.0.1")"),
              "invalid IP address syntax at line 1 column 10");
    EXPECT_EQ(error_of<json::SocketAddr>("5"),
              "invalid type: integer `5`, expected socket address at line 1 column 1");
    // The message text comes from Uuid::parse, after the prefix added in uuid.cpp.
    EXPECT_EQ(error_of<json::Uuid>(R"("abc")"),
              "UUID parsing failed: invalid length: expected length 32 for simple format, found 3 "
              "at line 1 column 5");
    EXPECT_EQ(error_of<json::Uuid>("null"),
              "invalid type: null, expected a UUID string at line 1 column 4");

    // 1500000000 ns holds one whole second, which carries into secs: 2 s and 500000000 ns.
    auto d = json::read_document<json::Duration>("[1, 1500000000]");
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, (json::Duration{2, 500000000}));
    EXPECT_EQ(error_of<json::Duration>(R"({"secs":1,"nanos":0,"x":1})"),
              "unknown field `x`, expected `secs` or `nanos` at line 1 column 23");
    EXPECT_EQ(error_of<json::Duration>(R"({"nanos":0})"),
              "missing field `secs` at line 1 column 11");
    // Carrying the extra second into the largest secs value overflows, and the read fails at the
    // closing bracket.
    EXPECT_EQ(error_of<json::Duration>(R"([18446744073709551615, 1000000000])"),
              "overflow deserializing Duration at line 1 column 34");
    // Only a prefix is compared, so the rest of the message is not pinned.
    EXPECT_EQ(error_of<json::SystemTime>(
                  R"({"secs_since_epoch":18446744073709551615,"nanos_since_epoch":0})")
                  .substr(0, 31),
              "overflow deserializing SystemTi");
    auto t =
        json::read_document<json::SystemTime>(R"({"secs_since_epoch":5,"nanos_since_epoch":6})");
    // SystemTime formats as its two fields, here 5 and 6.
    EXPECT_EQ(fmt::format("{}", *t), "SystemTime { tv_sec: 5, tv_nsec: 6 }");
}

}  // namespace
