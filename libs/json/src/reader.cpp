/*
 * Reads JSON documents on demand with simdjson and reports the first error as a message with a
 * line and a column. read_whole builds a root Reader, which copies the text into a per-thread
 * padded buffer wrapped in brackets and hands the single top-level element to a callback as a
 * Value. Callbacks then pull booleans, strings, numbers, arrays and objects through Value's
 * methods, each of which fails through its Reader at a byte position. A value captured as a
 * RawValue can be reread by a child Reader on the next slot, which passes errors up to its parent
 * only when asked. The walk_* functions build record and tagged-union reading on these, and a
 * first-try read may call retry to have the whole document read again after a reset.
 */
#include "json/reader.hpp"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cctype>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/debug.hpp"

namespace skiv::json {

namespace od = simdjson::ondemand;

// The parser's handle of a value being read. A member or an element is built right here by the
// parser: copying it just after it was built would stall on store forwarding, once per value.
struct HeldValue {
    simdjson::simdjson_result<od::field> member;
    simdjson::simdjson_result<od::value> element;
    od::value* v = nullptr;  // in member or element
    // The Reader that owns this entry; every Value method reaches positions, failures and retry
    // through it.
    Reader* r = nullptr;
};

namespace {

// Bound checked by Reader::enter, and also the size of each Slot's held array, which has one entry
// for each depth from 0 to max_depth.
constexpr int max_depth = 128;

// JSON's four whitespace bytes; used to trim back from the parser's location and to find where a
// bare token ends.
bool is_ws(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// One parser and one padded buffer per nesting level of rereads, kept per thread so that a
// document costs no allocation once the buffers have grown.
struct Slot {
    od::parser parser;
    // Holds '[' + text + ']' followed by SIMDJSON_PADDING zero bytes; it only ever grows.
    std::vector<char> buf;
    // The value being read at each nesting level (enter() refuses anything deeper).
    std::array<HeldValue, max_depth + 1> held;
};
// Indexed by Reader level: a root Reader takes slot 0 and each nested reread takes the next one.
// The slots sit behind unique_ptr so that a Reader's slot_ pointer stays valid when the vector
// grows.
thread_local std::vector<std::unique_ptr<Slot>> slots;
// Number of live Readers on this thread; Readers nest as stack objects, so each destructor gives
// back the level its constructor took.
thread_local std::size_t active = 0;

}  // namespace

// Declared ahead so that Reader can name it as a friend; it sets whole_ and reads retry_ and the
// error fields.
Result<Ok, Error> read_whole(std::string_view json, FunctionRef<bool(Value)> f, bool first_try,
                             bool* gave_up);

// The state of one document (or of one captured value read again).
class Reader {
  public:
    // A child inherits first_try from its parent, so a reread inside a first try may also call
    // retry. base_offset places the child's positions in the root document's text, and report
    // decides whether its errors reach the root.
    Reader(Reader* parent, std::size_t base_offset, bool report, bool first_try = false)
        : parent_(parent),
          base_offset_(base_offset),
          report_(report),
          first_try_(parent ? parent->first_try_ : first_try) {
        level_ = active++;
        // A level is created the first time it is reached and reused by every later Reader at that
        // level.
        if (slots.size() <= level_) slots.push_back(std::make_unique<Slot>());
        slot_ = slots[level_].get();
    }
    ~Reader() { --active; }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Wraps the text in brackets so that every value, the top-level one included, is an element.
    bool run(std::string_view text, int depth, FunctionRef<bool(Value)> f);

    // Position: the number of bytes of the text up to and including the last consumed byte.
    std::size_t pos_of(const char* p) const {
        // Clamps the offset to the range 0 to len_, so a location on the opening bracket gives 0
        // and one on the closing bracket or in the padding gives len_.
        if (p <= text_) return 0;
        std::size_t off = static_cast<std::size_t>(p - text_);
        return off > len_ ? len_ : off;
    }
    // Just past the last consumed byte before the parser's next token.
    std::size_t stop_pos() {
        const char* p = nullptr;
        // With no location left (everything consumed) the end of the text is used; the trim below
        // then backs over whitespace, so in "1 ," a location on the comma gives the position just
        // past the 1.
        if (doc_.current_location().get(p) != simdjson::SUCCESS) p = text_ + len_;
        while (p > text_ && is_ws(p[-1])) --p;
        return pos_of(p);
    }
    // Just past the first byte of the parser's next token.
    std::size_t next_pos() {
        const char* p = nullptr;
        if (doc_.current_location().get(p) != simdjson::SUCCESS) return len_;
        return pos_of(p) + 1;
    }
    bool fail(std::size_t pos, std::string_view message) {
        // Positions are relative to this Reader's text; adding base_offset_ turns them into
        // positions in the root document, which error_text needs.
        return fail_abs(base_offset_ + pos, message);
    }
    // The first error of a document wins; a reread passes its errors up only when asked to.
    bool fail_abs(std::size_t abs, std::string_view message) {
        // failed_ is set even when the error itself is not kept, so failed() checks stop the walk;
        // a reread that does not report fails only itself and its parent may go on.
        failed_ = true;
        if (parent_) return report_ ? parent_->fail_abs(abs, message) : false;
        // Later errors are dropped, so the message always names the first failure found.
        if (!has_error_) {
            has_error_ = true;
            error_pos_ = abs;
            error_.assign(message);
        }
        return false;
    }
    bool fail_code(std::size_t pos, simdjson::error_code e);
    bool enter(std::size_t pos) {
        // depth_ also indexes the held array, so this bound keeps held() inside its max_depth + 1
        // entries.
        if (++depth_ > max_depth) return fail(pos, "recursion limit exceeded");
        return true;
    }
    void leave() { --depth_; }

    bool first_try() const { return first_try_; }
    // Gives up the fast first read: the whole document is read again.
    bool retry() {
        // Fails this reader so the current walk unwinds with false, and flags the root, which
        // read_whole reports as gave_up instead of as an error.
        failed_ = true;
        Reader* root = this;
        while (root->parent_) root = root->parent_;
        root->retry_ = true;
        return false;
    }

    std::size_t base_offset() const { return base_offset_; }
    int depth() const { return depth_; }
    bool failed() const { return failed_; }
    std::string error_text() const;
    const char* text() const { return text_; }
    // Just past the document's last byte; the padding after it is zero bytes, which the document
    // itself may also hold, so ends are found by position.
    const char* text_end() const { return text_ + len_; }
    // Each nesting level keeps its current member or element in its own entry, so a child's Value
    // does not overwrite the handle its enclosing array or object is still iterating with.
    HeldValue& held() { return slot_->held[static_cast<std::size_t>(depth_)]; }

  private:
    Reader* parent_;
    std::size_t base_offset_;
    bool report_;
    bool first_try_;
    bool retry_ = false;  // root only
    std::size_t level_ = 0;
    Slot* slot_ = nullptr;
    od::document doc_;
    const char* text_ = nullptr;
    std::size_t len_ = 0;
    int depth_ = 0;
    bool failed_ = false;
    // Root only: the first error and where.
    bool has_error_ = false;
    std::size_t error_pos_ = 0;
    std::string error_;
    // The full text given to read_whole, used to turn error_pos_ into a line and a column; set
    // only on the root.
    std::string_view whole_;
    friend Result<Ok, Error> read_whole(std::string_view, FunctionRef<bool(Value)>, bool, bool*);
};

// Builds and opens the handle inside Value. Inline, so that the parser's value goes straight from
// registers into its place.
struct ValueAccess {
    // `v` lives in `h`.
    static Value make(Reader& r, HeldValue& h, od::value& v) {
        h.v = &v;
        h.r = &r;
        Value out;
        out.h_ = &h;
        // start_ is the first byte of the value's token in the padded buffer; Value methods test
        // it to learn the kind before asking the parser, and token_end scans forward from it.
        out.start_ = v.raw_json_token().data();
        return out;
    }
    // Reaches the parser's value through the held entry, which must still hold this Value's member
    // or element.
    static od::value& get(Value& v) { return *v.h_->v; }
};

namespace {

// Maps simdjson error codes to the messages this reader reports; both number codes share one
// message and any code not listed gives "expected value".
std::string_view code_message(simdjson::error_code e) {
    using namespace simdjson;
    switch (e) {
        case UTF8_ERROR:
            return "invalid unicode code point";
        case UNCLOSED_STRING:
            return "EOF while parsing a string";
        case STRING_ERROR:
            return "invalid escape";
        case UNESCAPED_CHARS:
            return "control character (\\u0000-\\u001F) found while parsing a string";
        case NUMBER_ERROR:
        case NUMBER_OUT_OF_RANGE:
            return "invalid number";
        case T_ATOM_ERROR:
        case F_ATOM_ERROR:
        case N_ATOM_ERROR:
            return "expected ident";
        case DEPTH_ERROR:
            return "recursion limit exceeded";
        case EMPTY:
            return "EOF while parsing a value";
        default:
            return "expected value";
    }
}

// Offset of the first byte that breaks UTF-8, for the position of an encoding error.
std::size_t first_bad_utf8(std::string_view s) {
    // Reads each lead byte's high bits as a sequence length of 1 to 4 and stops at a continuation
    // byte or 0xF8 and above, at a sequence cut off by the end, or at a following byte not of the
    // form 10xxxxxx. Only this structure is checked. Example: for the bytes a, 0xC3, ( the result
    // is 1, since ( is no continuation byte.
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80         ? 1
                        : (c >> 5) == 6  ? 2
                        : (c >> 4) == 14 ? 3
                        : (c >> 3) == 30 ? 4
                                         : 0;
        // The offset returned is the lead byte's, even when a later byte of the sequence is the
        // one that breaks.
        if (n == 0 || i + n > s.size()) return i;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return i;
        i += n;
    }
    // With no broken sequence the error goes just past the end of the text.
    return s.size();
}

// The closing quote of a string that holds no escape (`p` is just past the opening quote), or
// null when there is one. Stage 1 has already rejected unclosed strings and control characters.
// Sixteen bytes a step: a byte loop mispredicts its exit on every string. The buffer's padding
// after the document keeps the over-read inside it.
const char* plain_string_end(const char* p) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    for (;; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Compares 16 bytes at once against quote and backslash; the lowest set bit of the mask
        // marks the first of either, so a mask of 0b100000 means p + 5. A quote first means the
        // string holds no escape, a backslash first means it does.
        const auto m = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash))));
        if (m) {
            p += std::countr_zero(m);
            return *p == '"' ? p : nullptr;
        }
    }
#else
    while (*p != '"' && *p != '\\') ++p;
    // The same test one byte at a time where SSE2 is not available.
    return *p == '"' ? p : nullptr;
#endif
}

}  // namespace

bool Reader::fail_code(std::size_t pos, simdjson::error_code e) {
    return fail(pos, code_message(e));
}

std::string Reader::error_text() const {
    std::size_t line = 1, col = 0;
    // A position past the text, such as one byte beyond the last token, is clamped to its end.
    const std::size_t end = error_pos_ > whole_.size() ? whole_.size() : error_pos_;
    for (std::size_t i = 0; i < end; ++i) {
        if (whole_[i] == '\n') {
            ++line;
            col = 0;
        } else {
            ++col;
        }
    }
    return fmt::format("{} at line {} column {}", error_, line, col);
}

// Wraps the text as [text] so that simdjson sees an array: the top-level value is its first
// element and any further element is trailing input. The buffer only grows, and each run rewrites
// both brackets and zeroes the padding after them.
bool Reader::run(std::string_view text, int depth, FunctionRef<bool(Value)> f) {
    depth_ = depth;
    auto& buf = slot_->buf;
    // Two more bytes than the text for the brackets, e.g. "1,2" becomes the five bytes "[1,2]".
    const std::size_t n = text.size() + 2;
    if (buf.size() < n + simdjson::SIMDJSON_PADDING) buf.resize(n + simdjson::SIMDJSON_PADDING);
    buf[0] = '[';
    if (!text.empty()) std::memcpy(buf.data() + 1, text.data(), text.size());
    buf[n - 1] = ']';
    // The zeroed padding keeps plain_string_end's 16-byte loads and simdjson's own reads inside
    // the buffer.
    std::memset(buf.data() + n, 0, simdjson::SIMDJSON_PADDING);
    // text_ skips the '[' so positions are offsets in the caller's text.
    text_ = buf.data() + 1;
    len_ = text.size();

    // iterate runs simdjson's stage 1 over the whole buffer, which is where encoding errors and
    // unclosed strings are found. A UTF-8 error is placed one past the first bad byte; any other
    // failure goes at the end of the text.
    auto err = slot_->parser.iterate(buf.data(), n, buf.size()).get(doc_);
    if (err) {
        std::size_t pos = err == simdjson::UTF8_ERROR ? first_bad_utf8(text) + 1 : len_;
        return fail_code(pos, err);
    }
    od::array top;
    // A failure here is placed at the end of the text.
    if ((err = doc_.get_array().get(top))) return fail_code(len_, err);
    std::size_t count = 0;
    for (auto element : top) {
        od::value v;
        // An element the parser cannot produce after the first one means more input follows the
        // document, e.g. "1 2" becomes "[1 2]" and the missing comma is reported as trailing
        // characters.
        if ((err = std::move(element).get(v))) {
            // After the one document, anything but the end is left-over input.
            if (count > 0) return fail(next_pos(), "trailing characters");
            return fail_code(len_, err);
        }
        // Value keeps a pointer to h.element, so the element is stored in the depth-0 held entry,
        // not left in the loop's local.
        HeldValue& h = held();
        h.element = element;
        Value value = ValueAccess::make(*this, h, h.element.value_unsafe());
        // A second element, as in "1,2", is reported one byte past the end of its token.
        if (count++ > 0) return fail(value.token_end() + 1, "trailing characters");
        if (!f(value)) return false;
    }
    // An empty or whitespace-only text becomes "[]" and yields no element.
    if (count == 0) return fail(len_, "EOF while parsing a value");
    const char* rest = nullptr;
    // After the closing bracket nothing should remain; "1]" becomes "[1]]", and the extra bracket
    // is reported as trailing characters.
    if (doc_.current_location().get(rest) == simdjson::SUCCESS)
        return fail(next_pos(), "trailing characters");
    // Returns false when anything failed on this reader, even if every callback returned true.
    return !failed_;
}

// One read of a document; `gave_up` tells whether a first try asked to read it again.
Result<Ok, Error> read_whole(std::string_view json, FunctionRef<bool(Value)> f, bool first_try,
                             bool* gave_up) {
    // The root Reader: no parent, offset 0, and errors kept here.
    Reader r(nullptr, 0, true, first_try);
    r.whole_ = json;
    const bool ok = r.run(json, 0, f);
    // A retry outranks any error: the first try's outcome is discarded and the caller reads again.
    if (gave_up) *gave_up = r.retry_;
    if (r.retry_) return Ok{};
    // Success needs both a true result and no recorded error.
    if (ok && !r.has_error_) return Ok{};
    if (!r.has_error_) {
        r.has_error_ = true;
        r.error_ = "expected value";
        r.error_pos_ = 0;
    }
    return Err<Error>{Error{r.error_text()}};
}

// One read only: first_try is false, so Value::first_try() tells every reader to take its full
// path.
Result<Ok, Error> read_document_with(std::string_view json, FunctionRef<bool(Value)> f) {
    return read_whole(json, f, false, nullptr);
}

// Tries a fast first read; if any part of it calls retry, reset lets the caller clear what the
// first try built, and the document is read again with first_try false.
Result<Ok, Error> read_document_with(std::string_view json, FunctionRef<bool(Value)> f,
                                     FunctionRef<void()> reset) {
    bool gave_up = false;
    auto r = read_whole(json, f, true, &gave_up);
    if (!gave_up) return r;
    reset();
    return read_whole(json, f, false, nullptr);
}

// Parses the captured text with a child Reader on the next slot, starting at the outer depth so
// the recursion limit counts the enclosing levels. The outer Reader's parser and buffer are left
// untouched, and raw.offset maps the child's positions back into the document.
bool reread(Value& at, const RawValue& raw, FunctionRef<bool(Value)> f, bool report) {
    Reader& outer = at.reader();
    Reader inner(&outer, raw.offset, report);
    return inner.run(raw.text, outer.depth(), f);
}

// --- found-value words ---

std::string found_integer(std::int64_t v) {
    return fmt::format("integer `{}`", v);
}
std::string found_unsigned(std::uint64_t v) {
    return fmt::format("integer `{}`", v);
}
// Shortest round-trip digits, written out without an exponent and with at least one decimal.
std::string found_float(double v) {
    // fmt prints the shortest digits that read back as v but switches to an exponent for very
    // large or small values; that form is expanded here. Example: 1e20 prints as "1e+20", so the
    // mantissa is "1", exp 20 and point 21, the digits are padded with 20 zeros, and ".0" is added
    // at the end.
    std::string s = fmt::format("{}", v);
    // Infinities and NaN keep fmt's spelling and get no ".0".
    if (!std::isfinite(v)) return fmt::format("floating point `{}`", s);
    std::size_t e = s.find('e');
    if (e != std::string::npos) {
        const int exp = std::stoi(s.substr(e + 1));
        std::string mant = s.substr(0, e);
        const bool neg = !mant.empty() && mant[0] == '-';
        if (neg) mant.erase(0, 1);
        std::size_t dot = mant.find('.');
        std::string digits = mant;
        int int_len = static_cast<int>(dot == std::string::npos ? mant.size() : dot);
        if (dot != std::string::npos) digits.erase(dot, 1);
        int point = int_len + exp;
        std::string out;
        // Example: 1.5e-7 prints as "1.5e-07", giving digits "15" and point -6, so the text is
        // "0." followed by six zeros and "15".
        if (point <= 0) {
            out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
        } else if (point >= static_cast<int>(digits.size())) {
            out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
        } else {
            out = digits.substr(0, static_cast<std::size_t>(point)) + "." +
                  digits.substr(static_cast<std::size_t>(point));
        }
        s = (neg ? "-" : "") + out;
    }
    // Integral values gain ".0": 3.0 prints as "3" and is shown as "3.0".
    if (s.find('.') == std::string::npos) s += ".0";
    return fmt::format("floating point `{}`", s);
}
std::string found_string(std::string_view s) {
    return "string " + debug_str(s);
}

// --- Value ---

Reader& Value::reader() const {
    return *h_->r;
}

bool Value::failed() const {
    return h_->r->failed();
}
bool Value::first_try() const {
    return h_->r->first_try();
}
bool Value::retry() {
    return h_->r->retry();
}
bool Value::fail_after(std::string_view message) {
    // Used for errors found after a value was read, so the position is the last byte the parser
    // consumed rather than the value's own token end.
    std::size_t pos = h_->r->stop_pos();
    // A number the parser could not take (1e400) was stepped over unconsumed.
    if (start_ && (*start_ == '-' || (*start_ >= '0' && *start_ <= '9')))
        pos = std::max(pos, token_end());
    return h_->r->fail(pos, message);
}

// Finds the end of the value's token by scanning the text, without asking the parser: for a
// container only its opening bracket counts, a string runs to its closing quote with escaped bytes
// stepped over, and any other token runs up to whitespace or a separator.
std::size_t Value::token_end() const {
    if (!start_) return h_->r->stop_pos();
    const char* p = start_;
    const char* end = h_->r->text_end();
    // An error on a container points at its opening bracket, not its whole extent.
    if (*p == '[' || *p == '{') return h_->r->pos_of(p + 1);
    if (*p == '"') {
        ++p;
        while (p < end && *p != '"') p += (*p == '\\' && p + 1 < end) ? 2 : 1;
        return h_->r->pos_of(p + 1);
    }
    while (p < end && !is_ws(*p) && *p != ',' && *p != ']' && *p != '}') ++p;
    // Example: for "true," at offset 0 this gives 4, which error_text shows as the column of the
    // final e.
    return h_->r->pos_of(p);
}

// Walks back from the value over whitespace, the colon and more whitespace, landing just past the
// key's closing quote, where errors about the key itself are placed. Example: in {"ab" : 1} with
// the value at offset 8 the result is 5.
std::size_t Value::key_end() const {
    if (!start_) return h_->r->stop_pos();
    const char* p = start_;
    const char* begin = h_->r->text();
    while (p > begin && is_ws(p[-1])) --p;
    if (p > begin && p[-1] == ':') --p;
    while (p > begin && is_ws(p[-1])) --p;
    return h_->r->pos_of(p);
}

// Errors about the value itself are placed at the end of its token.
bool Value::fail(std::string_view message) {
    return h_->r->fail(token_end(), message);
}

namespace {
bool fail_code(Value& v, simdjson::error_code e) {
    return v.reader().fail_code(v.token_end(), e);
}
}  // namespace

namespace {
bool starts_number(const char* p) {
    return p && (*p == '-' || (*p >= '0' && *p <= '9'));
}
}  // namespace

// Records "expected value" at the token end and gives no kind.
std::optional<Kind> Value::no_kind() {
    fail("expected value");
    return std::nullopt;
}

bool Value::invalid_type(std::string_view found, std::string_view expecting) {
    return fail(fmt::format("invalid type: {}, expected {}", found, expecting));
}
bool Value::invalid_value(std::string_view found, std::string_view expecting) {
    return fail(fmt::format("invalid value: {}, expected {}", found, expecting));
}

// Reads the value only to describe it, e.g. 5.0 against "a string" gives "invalid type: floating
// point `5.0`, expected a string". Numbers are described by the parser's classification, so 5 is
// an integer and 5.0 a floating point number.
bool Value::invalid_type(std::string_view expecting) {
    auto k = kind();
    // A failed kind() has already recorded its error.
    if (!k) return false;
    switch (*k) {
        case Kind::Null:
            if (!take_null()) return false;
            return invalid_type("null", expecting);
        case Kind::Bool: {
            bool b = false;
            if (ValueAccess::get(*this).get_bool().get(b)) return fail("expected ident");
            return invalid_type(b ? "boolean `true`" : "boolean `false`", expecting);
        }
        case Kind::String: {
            std::string_view s;
            if (auto e = ValueAccess::get(*this).get_string().get(s)) return fail_code(*this, e);
            return invalid_type(found_string(s), expecting);
        }
        case Kind::Number: {
            od::number n;
            // A number get_number refuses, such as an integer past 64 bits, is described by its
            // double value when the parser can give one.
            if (auto e = ValueAccess::get(*this).get_number().get(n)) {
                double d = 0;
                if (ValueAccess::get(*this).get_double().get(d) != simdjson::SUCCESS)
                    return fail_code(*this, e);
                return invalid_type(found_float(d), expecting);
            }
            switch (n.get_number_type()) {
                case od::number_type::signed_integer:
                    return invalid_type(found_integer(n.get_int64()), expecting);
                case od::number_type::unsigned_integer:
                    return invalid_type(found_unsigned(n.get_uint64()), expecting);
                default:
                    return invalid_type(found_float(n.get_double()), expecting);
            }
        }
        // Containers are described by their kind alone and are not read.
        case Kind::Array:
            return invalid_type("sequence", expecting);
        case Kind::Object:
            return invalid_type("map", expecting);
    }
    // Reached only if the kind matched none of the cases.
    return false;
}

// Returns false without recording an error when the token does not start with n, so callers can
// try null first and fall back; a token that starts with n but is not null fails with "expected
// ident".
bool Value::take_null() {
    if (!start_ || *start_ != 'n') return false;
    bool is_null = false;
    if (auto e = ValueAccess::get(*this).is_null().get(is_null)) return fail_code(*this, e);
    if (!is_null) return fail("expected ident");
    return true;
}

bool Value::read_bool(bool& out, std::string_view expecting) {
    // The first byte decides the kind, so a wrong kind gives invalid_type before the parser is
    // asked.
    if (!start_ || (*start_ != 't' && *start_ != 'f')) return invalid_type(expecting);
    if (ValueAccess::get(*this).get_bool().get(out)) return fail("expected ident");
    return true;
}

bool Value::read_string(std::string_view& out, std::string_view expecting) {
    if (!start_ || *start_ != '"') return invalid_type(expecting);
    // Fast path: with no escape, the string's text is its value.
    if (const char* end = plain_string_end(start_ + 1)) {
        // Nothing to unescape: the text is the value (stage 1 has checked its bytes).
        od::raw_json_string raw;
        if (auto e = ValueAccess::get(*this).get_raw_json_string().get(raw))
            return fail_code(*this, e);
        // The view points into this slot's buffer, so it lasts only until the slot reads another
        // document.
        out = std::string_view(start_ + 1, static_cast<std::size_t>(end - start_ - 1));
        return true;
    }
    // Strings with escapes are unescaped by the parser.
    if (auto e = ValueAccess::get(*this).get_string().get(out)) return fail_code(*this, e);
    return true;
}

bool Value::read_string(std::string& out, std::string_view expecting) {
    std::string_view s;
    if (!read_string(s, expecting)) return false;
    out.assign(s);
    return true;
}

// Reads the number under v into n; integers beyond 64 bits read as floating point numbers and
// fail with the type they were found to be.
static bool read_number(Value& v, od::number& n, std::string_view expecting) {
    if (auto e = ValueAccess::get(v).get_number().get(n)) {
        double d = 0;
        if (ValueAccess::get(v).get_double().get(d) != simdjson::SUCCESS) return fail_code(v, e);
        return v.invalid_type(found_float(d), expecting);
    }
    return true;
}

// "-0" is no integer: an integer has no sign unless it is below zero, so it reads as the
// floating point number it spells.
static bool negative_zero(const char* start, od::number& n) {
    // "-0" parses as integer zero, so the sign is checked in the text: "-0" read as a u64 fails
    // with "invalid type: floating point `-0.0`".
    return *start == '-' &&
           ((n.is_int64() && n.get_int64() == 0) || (n.is_uint64() && n.get_uint64() == 0));
}

bool Value::read_u64(std::uint64_t& out, std::string_view expecting) {
    if (!starts_number(start_)) return invalid_type(expecting);
    od::number n;
    if (!read_number(*this, n, expecting)) return false;
    if (negative_zero(start_, n)) return invalid_type(found_float(-0.0), expecting);
    switch (n.get_number_type()) {
        case od::number_type::unsigned_integer:
            out = n.get_uint64();
            return true;
        // simdjson classes every integer that fits int64 as signed, so most non-negative values
        // arrive here and only the sign needs a check.
        case od::number_type::signed_integer: {
            std::int64_t x = n.get_int64();
            // Example: -3 read as a u64 gives "invalid value: integer `-3`", an invalid value
            // rather than an invalid type.
            if (x < 0) return invalid_value(found_integer(x), expecting);
            out = static_cast<std::uint64_t>(x);
            return true;
        }
        default:
            return invalid_type(found_float(n.get_double()), expecting);
    }
}

bool Value::read_i64(std::int64_t& out, std::string_view expecting) {
    if (!starts_number(start_)) return invalid_type(expecting);
    od::number n;
    if (!read_number(*this, n, expecting)) return false;
    if (negative_zero(start_, n)) return invalid_type(found_float(-0.0), expecting);
    switch (n.get_number_type()) {
        case od::number_type::signed_integer:
            out = n.get_int64();
            return true;
        // An unsigned classification means the value is above the int64 range.
        case od::number_type::unsigned_integer:
            return invalid_value(found_unsigned(n.get_uint64()), expecting);
        default:
            return invalid_type(found_float(n.get_double()), expecting);
    }
}

bool Value::read_double(double& out, std::string_view expecting) {
    if (!starts_number(start_)) return invalid_type(expecting);
    // Integers are accepted here too and come back as doubles.
    if (auto e = ValueAccess::get(*this).get_double().get(out)) return fail_code(*this, e);
    return true;
}

bool Value::for_each_element(FunctionRef<bool(Value, std::size_t)> f, std::size_t* count,
                             std::string_view expecting) {
    if (!start_ || *start_ != '[') return invalid_type(expecting);
    // Enters one nesting level, so each element's handle goes in the next held entry and the
    // recursion limit counts this array.
    if (!h_->r->enter(token_end())) return false;
    od::array a;
    if (auto e = ValueAccess::get(*this).get_array().get(a)) return fail_code(*this, e);
    std::size_t i = 0;
    for (auto it = a.begin(), end = a.end(); it != end; ++it) {
        HeldValue& h = h_->r->held();
        // The same entry is rebuilt for every element, so a Value from an earlier element must not
        // be kept past the next step.
        new (&h.element) simdjson::simdjson_result<od::value>(*it);
        // TAPE_ERROR from the iterator means the separator after an element is wrong, so it is
        // reported as a missing comma or bracket at the next token.
        if (auto e = h.element.error())
            return e == simdjson::TAPE_ERROR ? h_->r->fail(h_->r->next_pos(), "expected `,` or `]`")
                                             : h_->r->fail_code(h_->r->next_pos(), e);
        if (!f(ValueAccess::make(*h_->r, h, h.element.value_unsafe()), i)) return false;
        ++i;
    }
    // The count is written only after the whole array was walked; failed() catches errors a
    // callback recorded without returning false.
    h_->r->leave();
    if (count) *count = i;
    return !h_->r->failed();
}

bool Value::for_each_member(FunctionRef<bool(std::string_view, Value)> f,
                            std::string_view expecting) {
    if (!start_ || *start_ != '{') return invalid_type(expecting);
    if (!h_->r->enter(token_end())) return false;
    od::object o;
    if (auto e = ValueAccess::get(*this).get_object().get(o)) return fail_code(*this, e);
    for (auto it = o.begin(), end = o.end(); it != end; ++it) {
        HeldValue& h = h_->r->held();
        new (&h.member) simdjson::simdjson_result<od::field>(*it);
        if (auto e = h.member.error())
            return e == simdjson::TAPE_ERROR ? h_->r->fail(h_->r->next_pos(), "expected `,` or `}`")
                                             : h_->r->fail_code(h_->r->next_pos(), e);
        od::field& field = h.member.value_unsafe();
        std::string_view key;
        // raw() points just past the key's opening quote, so a key without escapes is taken
        // straight from the text and only escaped keys are unescaped by the parser.
        const char* raw = field.key().raw();
        if (const char* end = plain_string_end(raw)) {
            key = std::string_view(raw, static_cast<std::size_t>(end - raw));
        } else if (auto e = field.unescaped_key().get(key)) {
            return h_->r->fail_code(h_->r->next_pos(), e);
        }
        // The member's value lives inside h.member, which the next member will replace.
        if (!f(key, ValueAccess::make(*h_->r, h, field.value()))) return false;
    }
    h_->r->leave();
    return !h_->r->failed();
}

namespace {
// A string's escapes as JSON allows them (`p` is just past the opening quote); stage 1 has found
// the closing quote and checked the bytes.
bool valid_string_syntax(const char* p) {
    // Checks only how escapes are spelled; the loop ends at the closing quote that stage 1 already
    // found.
    for (;; ++p) {
        if (*p == '"') return true;
        if (*p != '\\') continue;
        ++p;
        switch (*p) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                break;
            case 'u':
                for (int i = 1; i <= 4; ++i)
                    if (!std::isxdigit(static_cast<unsigned char>(p[i]))) return false;
                p += 4;
                break;
            default:
                return false;
        }
    }
}

// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)? up to the end of the token, which is a
// separator or the end of the document (`end`): a zero byte is neither.
bool valid_number_syntax(const char* p, const char* end) {
    // Examples: "01" fails because a separator must follow the 0, "1." and "-" fail for lack of a
    // digit, and "1e400" passes.
    auto at = [&](char c) { return p < end && *p == c; };
    auto digit = [&] { return p < end && *p >= '0' && *p <= '9'; };
    if (at('-')) ++p;
    if (at('0')) {
        ++p;
    } else if (digit()) {
        while (digit()) ++p;
    } else {
        return false;
    }
    if (at('.')) {
        ++p;
        if (!digit()) return false;
        while (digit()) ++p;
    }
    if (at('e') || at('E')) {
        ++p;
        if (at('+') || at('-')) ++p;
        if (!digit()) return false;
        while (digit()) ++p;
    }
    // Anything else right after the digits, a zero byte included, makes the number invalid.
    return p == end || is_ws(*p) || *p == ',' || *p == ']' || *p == '}';
}
}  // namespace

// Consumes a value of any kind while checking it, recursing into arrays and objects; returns false
// after recording an error.
bool Value::skip() {
    auto k = kind();
    if (!k) return false;
    switch (*k) {
        case Kind::Object:
            return for_each_member([](std::string_view, Value v) { return v.skip(); });
        case Kind::Array:
            return for_each_element([](Value v, std::size_t) { return v.skip(); });
        case Kind::String: {
            // Only the syntax counts: escapes need not make a valid text (a lone surrogate).
            od::raw_json_string raw;
            if (auto e = ValueAccess::get(*this).get_raw_json_string().get(raw))
                return fail_code(*this, e);
            // The raw string is taken so the parser moves past it; the escape check follows on the
            // text.
            if (!valid_string_syntax(start_ + 1)) return fail_code(*this, simdjson::STRING_ERROR);
            return true;
        }
        case Kind::Bool: {
            bool b;
            return read_bool(b);
        }
        case Kind::Null:
            return take_null();
        case Kind::Number: {
            double d;
            // Most numbers pass this test; only those no double can hold, or bad ones, fall
            // through to the syntax check.
            if (ValueAccess::get(*this).get_double().get(d) == simdjson::SUCCESS) return true;
            // Only the syntax counts: the value need not fit any type (1e400). Such a number
            // stays unconsumed; the enclosing array or object steps over it.
            if (!valid_number_syntax(start_, h_->r->text_end()))
                return fail_code(*this, simdjson::NUMBER_ERROR);
            return true;
        }
    }
    return false;
}

// Skips the value and records its text and its offset in the root document, so reread can parse it
// again; the text runs from the value's first byte to just past its last consumed byte.
bool Value::capture(RawValue& out) {
    const char* begin = start_;
    if (!begin) return fail("expected value");
    // The kind is learned before skip, which consumes the value.
    const bool number = kind() == Kind::Number;
    if (!skip()) return false;
    const std::size_t b = h_->r->pos_of(begin);
    // A skipped number stays unconsumed: its token ends the text.
    const std::size_t e = number ? token_end() : h_->r->stop_pos();
    // An empty text results if the end comes out before the start.
    out.text = std::string_view(begin, e > b ? e - b : 0);
    out.offset = h_->r->base_offset() + b;
    return true;
}

// --- names, records, unions ---

namespace {
// Examples: one name gives `a`, two give `a` or `b`, and more give one of `a`, `b`, `c`.
std::string name_list(std::span<const std::string_view> names) {
    std::string s;
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    s = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) s += ", ";
        s += '`';
        s += names[i];
        s += '`';
    }
    return s;
}
}  // namespace

std::string unknown_variant(std::string_view got, std::span<const std::string_view> names) {
    if (names.empty()) return fmt::format("unknown variant `{}`, there are no variants", got);
    return fmt::format("unknown variant `{}`, expected {}", got, name_list(names));
}

std::string unknown_field(std::string_view got, std::span<const std::string_view> names) {
    if (names.empty()) return fmt::format("unknown field `{}`, there are no fields", got);
    return fmt::format("unknown field `{}`, expected {}", got, name_list(names));
}

namespace {

// Linear search by exact text; with a fallback an unknown name maps to index count instead of
// failing.
std::optional<std::size_t> match_name(Value& at, std::size_t err_pos, std::string_view text,
                                      FunctionRef<std::string_view(std::size_t)> name_at,
                                      std::size_t count, bool has_fallback) {
    for (std::size_t i = 0; i < count; ++i)
        if (name_at(i) == text) return i;
    if (has_fallback) return count;
    fail_unknown_name(at, err_pos, text, name_at, count);
    return std::nullopt;
}

}  // namespace

// Builds the name list only on this error path and reports it as an unknown variant at err_offset.
bool fail_unknown_name(Value& at, std::size_t err_offset, std::string_view text,
                       FunctionRef<std::string_view(std::size_t)> name_at, std::size_t count) {
    std::vector<std::string_view> names;
    names.reserve(count);
    for (std::size_t i = 0; i < count; ++i) names.push_back(name_at(i));
    return at.reader().fail(err_offset, unknown_variant(text, names));
}

// Accepts a unit variant as a bare string or as a one-member object whose value is null; on_name
// gets the name and the place for its errors, the string's end or the key's end.
bool walk_unit_name(Value v, FunctionRef<bool(Value&, std::size_t, std::string_view)> on_name) {
    auto k = v.kind();
    if (!k) return false;
    if (*k == Kind::String) {
        std::string_view s;
        if (!v.read_string(s)) return false;
        return on_name(v, v.token_end(), s);
    }
    if (*k != Kind::Object) return v.fail("expected value");
    std::size_t members = 0;
    if (!v.for_each_member([&](std::string_view key, Value inner) {
            // A second member fails at its own key.
            if (members++ > 0) return inner.reader().fail(inner.key_end(), "expected value");
            if (!on_name(inner, inner.key_end(), key)) return false;
            // A non-null value is an invalid type against "unit variant", unless take_null has
            // already recorded a failure.
            if (inner.take_null()) return true;
            return inner.reader().failed() ? false : inner.invalid_type("unit variant");
        }))
        return false;
    // {} names no variant.
    if (members == 0) return v.reader().fail(v.reader().stop_pos(), "expected value");
    return true;
}

// Externally tagged: a bare string picks a unit variant, and a one-member object picks a variant
// by key and reads its payload. A non-unit variant given as a string fails with e.g. "invalid
// type: unit variant, expected tuple variant", and a unit variant in object form needs a null
// value.
bool walk_tagged_union(Value v, std::span<const VariantInfo> variants,
                       FunctionRef<bool(std::size_t, Value)> read_payload,
                       FunctionRef<void(std::size_t)> make_unit) {
    auto name_at = [&](std::size_t i) { return variants[i].name; };
    auto kind_text = [](VariantKind k) {
        switch (k) {
            case VariantKind::Tuple:
                return "tuple variant";
            case VariantKind::Struct:
                return "struct variant";
            default:
                return "newtype variant";
        }
    };
    auto k = v.kind();
    if (!k) return false;
    if (*k == Kind::String) {
        std::string_view s;
        if (!v.read_string(s)) return false;
        const std::size_t i = find_name(variants, s);
        if (i == variants.size())
            return fail_unknown_name(v, v.token_end(), s, name_at, variants.size());
        if (variants[i].kind != VariantKind::Unit)
            return v.fail(fmt::format("invalid type: unit variant, expected {}",
                                      kind_text(variants[i].kind)));
        make_unit(i);
        return true;
    }
    if (*k != Kind::Object) return v.fail("expected value");
    std::size_t members = 0;
    if (!v.for_each_member([&](std::string_view key, Value inner) {
            if (members++ > 0) return inner.reader().fail(inner.key_end(), "expected value");
            const std::size_t i = find_name(variants, key);
            if (i == variants.size())
                return fail_unknown_name(inner, inner.key_end(), key, name_at, variants.size());
            if (variants[i].kind == VariantKind::Unit) {
                if (!inner.take_null())
                    return inner.reader().failed() ? false : inner.invalid_type("unit variant");
                make_unit(i);
                return true;
            }
            return read_payload(i, inner);
        }))
        return false;
    if (members == 0) return v.reader().fail(v.reader().stop_pos(), "expected value");
    return true;
}

// The tag may stand anywhere in the object, so the object is captured and reread twice: the first
// pass only finds and checks the tag, skipping every other member, and the second hands the whole
// object, tag included, to read with the chosen index.
bool walk_internally_tagged(Value v, std::string_view expecting, std::string_view tag_key,
                            std::span<const std::string_view> tags,
                            FunctionRef<bool(std::size_t, Value)> read) {
    // A non-object fails here unless kind() has already recorded its own error.
    if (v.kind() != Kind::Object) return v.reader().failed() ? false : v.invalid_type(expecting);
    RawValue raw;
    if (!v.capture(raw)) return false;
    std::optional<std::size_t> which;
    bool ok = reread(
        v, raw,
        [&](Value obj) {
            bool seen = false;
            if (!obj.for_each_member([&](std::string_view key, Value m) {
                    if (key != tag_key) return m.skip();
                    if (seen)
                        return m.reader().fail(m.key_end(),
                                               fmt::format("duplicate field `{}`", tag_key));
                    seen = true;
                    std::string_view tag;
                    if (!m.read_string(tag, "variant identifier")) return false;
                    // No fallback: an unknown tag fails as an unknown variant at the end of the
                    // tag's string.
                    which = match_name(
                        m, m.token_end(), tag, [&](std::size_t i) { return tags[i]; }, tags.size(),
                        false);
                    return which.has_value();
                }))
                return false;
            // A missing tag is found only after every member was read, so it is placed at the
            // object's end.
            if (!seen)
                return obj.reader().fail(obj.reader().stop_pos(),
                                         fmt::format("missing field `{}`", tag_key));
            return true;
        },
        true);
    if (!ok) return false;
    // The first pass succeeded only after setting which, so the dereference has a value.
    return reread(
        v, raw, [&](Value obj) { return read(*which, obj); }, true);
}

namespace {
// Example: with fields a, b, c in that order, reading a sets the hint to 1, so b matches on its
// first comparison. A field whose alias is empty matches by key only.
std::size_t find_field(std::span<const FieldInfo> fields, std::string_view key, std::size_t hint) {
    // Documents usually list the fields in declaration order: try the next one first.
    if (hint < fields.size() &&
        (fields[hint].key == key || (!fields[hint].alias.empty() && fields[hint].alias == key)))
        return hint;
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].key == key || (!fields[i].alias.empty() && fields[i].alias == key)) return i;
    return fields.size();
}
}  // namespace

bool walk_record(Value v, std::string_view expecting, std::span<const FieldInfo> fields,
                 bool object_form, bool array_form, bool deny_unknown,
                 FunctionRef<bool(std::size_t, Value)> read_field,
                 FunctionRef<bool(Value, std::string_view)> other) {
    // seen is a 64-bit mask with one bit per field index, which bounds how many fields a record
    // may have.
    assert(fields.size() <= max_fields);
    auto k = v.kind();
    if (!k) return false;
    Reader& r = v.reader();
    if (*k == Kind::Object && object_form) {
        std::uint64_t seen = 0;
        std::size_t hint = 0;
        if (!v.for_each_member([&](std::string_view key, Value fv) {
                std::size_t i = find_field(fields, key, hint);
                if (i == fields.size()) {
                    if (deny_unknown) {
                        std::vector<std::string_view> keys;
                        for (const auto& f : fields) keys.push_back(f.key);
                        // The list names field keys only, not aliases.
                        return r.fail(fv.key_end(), unknown_field(key, keys));
                    }
                    // Unknown keys are handed to other when they are not denied.
                    return other(fv, key);
                }
                const std::uint64_t bit = std::uint64_t{1} << i;
                if (seen & bit)
                    return r.fail(fv.key_end(), fmt::format("duplicate field `{}`", fields[i].key));
                seen |= bit;
                // The next key is first compared with the field after this one.
                hint = i + 1;
                return read_field(i, fv);
            }))
            return false;
        // Each required field that never appeared fails at the object's end, in declaration order,
        // so only the first missing one is named.
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (fields[i].required && !(seen & (std::uint64_t{1} << i)))
                return r.fail(r.stop_pos(), fmt::format("missing field `{}`", fields[i].key));
        return true;
    }
    if (*k == Kind::Array && array_form) {
        std::size_t count = 0;
        if (!v.for_each_element(
                [&](Value e, std::size_t i) {
                    // Elements past the last field fail at the extra element's token end.
                    if (i >= fields.size()) return e.fail("trailing characters");
                    return read_field(i, e);
                },
                &count))
            return false;
        // Missing trailing elements are allowed only where default_in_array is set. Example: three
        // fields and two elements with the third not defaulted gives "invalid length 2, expected
        // <expecting> with 3 elements".
        for (std::size_t i = count; i < fields.size(); ++i)
            if (!fields[i].default_in_array)
                return r.fail(r.stop_pos(),
                              fmt::format("invalid length {}, expected {} with {} element{}", count,
                                          expecting, fields.size(), fields.size() == 1 ? "" : "s"));
        return true;
    }
    // Other kinds, and forms the record does not allow, are an invalid type.
    return v.invalid_type(expecting);
}

// Requires exactly n elements: an extra one fails as trailing characters at its token end, and too
// few fail with the count found.
bool read_fixed_array(Value v, std::string_view expecting, std::size_t n,
                      FunctionRef<bool(Value, std::size_t)> f) {
    std::size_t count = 0;
    if (!v.for_each_element(
            [&](Value e, std::size_t i) {
                if (i >= n) return e.fail("trailing characters");
                return f(e, i);
            },
            &count, expecting))
        return false;
    if (count < n)
        return v.reader().fail(v.reader().stop_pos(),
                               fmt::format("invalid length {}, expected {}", count, expecting));
    return true;
}

}  // namespace skiv::json
