/*
 * Builds a JSON tree in memory and writes it as indented UTF-8 text. Child values of objects and
 * arrays share one vector, and objects keep the names in a second vector at the same positions.
 * Dump starts a recursive Write that passes one output string down the tree. Add belongs to
 * objects and Push to arrays; neither looks at the kind, so the caller has to keep to this.
 */
#include "base/Json.h"

#include <cstdio>

#include "base/Text.h"

Json Json::Object() {
    Json json;
    json.kind_ = Kind::Object;
    return json;
}

Json Json::Array() {
    Json json;
    json.kind_ = Kind::Array;
    return json;
}

Json::Json(const std::wstring& text) : kind_(Kind::Text), text_(text) {}
// Needs a non-null, zero-terminated text, since a std::wstring is built from it.
Json::Json(const wchar_t* text) : kind_(Kind::Text), text_(text) {}
Json::Json(bool value) : kind_(Kind::Boolean), boolean_(value) {}
Json::Json(int value) : kind_(Kind::Number), number_(value) {}

Json& Json::Add(const std::wstring& name, Json value) {
    // Both vectors grow together, so names_[i] always names values_[i]. A name added twice gives
    // two members; the first is not replaced.
    names_.push_back(name);
    values_.push_back(std::move(value));
    return *this;
}

Json& Json::Push(Json value) {
    values_.push_back(std::move(value));
    return *this;
}

std::string Json::Dump() const {
    std::string out;
    // The final line feed is added here because Write also runs for nested values, which must not
    // end a line themselves.
    Write(out, 0);
    out += '\n';
    return out;
}

namespace {

void WriteString(std::string& out, const std::wstring& text) {
    out += '"';
    // The escapes are chosen on UTF-8 bytes. This works because each byte of a multi-byte
    // character is 0x80 or higher and so cannot look like a quote, a backslash or a control
    // character.
    for (char c : ToUtf8(text)) {
        // A plain char may be signed: 0xC3 would then be negative and pass the test for less than
        // 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

}  // namespace

void Json::Write(std::string& out, int depth) const {
    // Members sit one level deeper than the closing bracket: at depth 1 they get four blanks and
    // the bracket two.
    const std::string inner(static_cast<size_t>(depth + 1) * 2, ' ');
    const std::string outer(static_cast<size_t>(depth) * 2, ' ');
    switch (kind_) {
        case Kind::Null:
            out += "null";
            return;
        case Kind::Text:
            WriteString(out, text_);
            return;
        case Kind::Boolean:
            out += boolean_ ? "true" : "false";
            return;
        case Kind::Number:
            out += std::to_string(number_);
            return;
        case Kind::Object:
        case Kind::Array:
            break;
    }
    const bool object = kind_ == Kind::Object;
    if (values_.empty()) {
        out += object ? "{}" : "[]";
        return;
    }
    out += object ? "{\n" : "[\n";
    for (size_t i = 0; i < values_.size(); ++i) {
        out += inner;
        if (object) {
            WriteString(out, names_[i]);
            out += ": ";
        }
        values_[i].Write(out, depth + 1);
        // JSON allows no comma after the last item, so that one gets the line feed alone.
        out += i + 1 < values_.size() ? ",\n" : "\n";
    }
    out += outer;
    out += object ? '}' : ']';
}
