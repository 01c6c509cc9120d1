// A small JSON reader for tests that check what the program writes: objects, arrays,
// strings (with \u escapes below 0x80 and UTF-8 kept as bytes), numbers, true, false, null.
#pragma once

#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvane::test {

// Declared ahead because Json holds a vector of members while each member holds a Json by value,
// so neither can be complete before the other is named.
struct JsonMember;

struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    /// In document order. A struct of its own rather than std::pair<std::string, Json>, whose
    /// traits clang would look into while Json is still incomplete.
    std::vector<JsonMember> members;

    const Json& operator[](const std::string& key) const;
    // On a value that is not an array `items` is empty, so any index throws std::out_of_range.
    const Json& operator[](size_t i) const { return items.at(i); }
    bool Has(const std::string& key) const;
};

/// One member of an object: its name and its value.
struct JsonMember {
    std::string first;
    Json second;
};

// Defined below JsonMember because the loop needs its fields. The search runs in document order,
// so with {"a":1,"a":2} the key "a" gives 1. A value that is not an object has no members, so
// every key throws.
inline const Json& Json::operator[](const std::string& key) const {
    for (const auto& [k, v] : members)
        if (k == key) return v;
    throw std::runtime_error("no member " + key);
}

// True also for a member whose value is null, which lets a test tell a null member from an absent
// one.
inline bool Json::Has(const std::string& key) const {
    for (const auto& m : members)
        if (m.first == key) return true;
    return false;
}

// A recursive-descent reader: Value calls itself for nested arrays and objects, and all methods
// share `i_`, the index of the next unread byte. Failures leave by exception, so no caller checks
// a result. The text is held by reference and must outlive the reader, while the Json returned
// owns its strings.
class JsonReader {
public:
    /// Throws std::runtime_error on anything that is not one whole JSON document.
    static Json Parse(const std::string& s) {
        JsonReader r(s);
        Json v = r.Value();
        // Space is skipped first so that a trailing newline is accepted. For "1 2" the value ends
        // after the 1, `i_` then stops at the 2, and the check below throws.
        r.Space();
        if (r.i_ != s.size()) r.Fail("text after the document");
        return v;
    }

private:
    explicit JsonReader(const std::string& s) : s_(s) {}
    [[noreturn]] void Fail(const std::string& what) {
        throw std::runtime_error("JSON: " + what + " at " + std::to_string(i_));
    }
    void Space() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
    }
    // Leading space is consumed even when the character does not match; a match moves `i_` past
    // it.
    bool Eat(char c) {
        Space();
        if (i_ < s_.size() && s_[i_] == c) return ++i_, true;
        return false;
    }
    void Expect(char c) {
        if (!Eat(c)) Fail(std::string("expected ") + c);
    }
    std::string Str() {
        Expect('"');
        std::string out;
        while (i_ < s_.size() && s_[i_] != '"') {
            char c = s_[i_++];
            // The cast keeps UTF-8 bytes out of this check: where char is signed they are negative
            // and would count as below 0x20.
            if (static_cast<unsigned char>(c) < 0x20) Fail("control character in a string");
            if (c == '\\') {
                if (i_ >= s_.size()) Fail("cut short");
                const char e = s_[i_++];
                switch (e) {
                    case '"':
                    case '\\':
                    case '/': out += e; break;
                    case 'n': out += '\n'; break;
                    case 'r': out += '\r'; break;
                    case 't': out += '\t'; break;
                    case 'b': out += '\b'; break;
                    case 'f': out += '\f'; break;
                    case 'u': {
                        if (i_ + 4 > s_.size()) Fail("cut short");
                        const long cp = std::strtol(s_.substr(i_, 4).c_str(), nullptr, 16);
                        if (cp >= 0x80) Fail("\\u above 0x7F is not used by the writer");
                        out += static_cast<char>(cp);
                        i_ += 4;
                        break;
                    }
                    default: Fail("bad escape");
                }
            } else {
                out += c;
            }
        }
        // The loop ends at a closing quote or at the end of the text, and only the first is a
        // whole string. The step after this passes the quote.
        if (i_ >= s_.size()) Fail("unterminated string");
        ++i_;
        return out;
    }
    Json Value() {
        Space();
        if (i_ >= s_.size()) Fail("cut short");
        Json v;
        const char c = s_[i_];
        if (c == '{') {
            ++i_;
            v.kind = Json::Object;
            // The empty object is settled here, so the loop can demand a member each time round.
            // In {"a":1,} the comma starts another round and Str fails for want of a quote.
            if (Eat('}')) return v;
            do {
                Space();
                std::string key = Str();
                Expect(':');
                v.members.push_back({std::move(key), Value()});
            } while (Eat(','));
            Expect('}');
        } else if (c == '[') {
            ++i_;
            v.kind = Json::Array;
            if (Eat(']')) return v;
            do v.items.push_back(Value());
            while (Eat(','));
            Expect(']');
        } else if (c == '"') {
            v.kind = Json::String;
            v.text = Str();
        } else if (s_.compare(i_, 4, "true") == 0 || s_.compare(i_, 5, "false") == 0) {
            v.kind = Json::Bool;
            v.boolean = s_[i_] == 't';
            i_ += v.boolean ? 4 : 5;
        } else if (s_.compare(i_, 4, "null") == 0) {
            // `kind` already starts as Null, so only the position moves.
            i_ += 4;
        } else {
            char* end = nullptr;
            v.kind = Json::Number;
            v.number = std::strtod(s_.c_str() + i_, &end);
            if (end == s_.c_str() + i_) Fail("not a value");
            // The end pointer becomes the next position: for "12.5]" read from index 0, `i_`
            // becomes 4 and the bracket is left for the caller.
            i_ = static_cast<size_t>(end - s_.c_str());
        }
        return v;
    }

    const std::string& s_;
    size_t i_ = 0;
};

}  // namespace kelvane::test
