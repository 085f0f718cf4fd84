#pragma once
// A small JSON reader for the command line's tests, with no library behind
// it, so that they build where the tool has no Qt (Windows). Reads what the
// tool writes: objects, arrays, strings with the usual escapes, numbers,
// true, false, null. A document that is not JSON reads as invalid.

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace qv::test {

class Json {
public:
    enum class Kind { Invalid, Null, Bool, Number, String, Array, Object };

    static Json parse(const std::string& text) {
        std::size_t at = 0;
        Json value = readValue(text, at);
        skipSpace(text, at);
        return at == text.size() ? value : Json();
    }

    bool valid() const { return kind_ != Kind::Invalid; }
    bool isObject() const { return kind_ == Kind::Object; }
    // A missing key or index reads as invalid, as does a value of the wrong kind.
    const Json& operator[](const std::string& key) const {
        const auto found = object_.find(key);
        return found != object_.end() ? found->second : invalid();
    }
    const Json& operator[](const char* key) const { return (*this)[std::string(key)]; }
    const Json& operator[](std::size_t index) const { return index < array_.size() ? array_[index] : invalid(); }
    const Json& operator[](int index) const { return (*this)[static_cast<std::size_t>(index)]; }
    bool contains(const std::string& key) const { return object_.count(key) != 0; }
    std::size_t size() const { return kind_ == Kind::Array ? array_.size() : object_.size(); }
    int toInt(int otherwise = 0) const { return kind_ == Kind::Number ? static_cast<int>(number_) : otherwise; }
    double toDouble() const { return number_; }
    bool toBool() const { return kind_ == Kind::Bool && number_ != 0; }
    const std::string& toString() const { return text_; }

private:
    static const Json& invalid() {
        static const Json none;
        return none;
    }
    static void skipSpace(const std::string& text, std::size_t& at) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t')) {
            ++at;
        }
    }
    static bool readString(const std::string& text, std::size_t& at, std::string& out) {
        if (at >= text.size() || text[at] != '"') return false;
        ++at;
        while (at < text.size() && text[at] != '"') {
            char c = text[at++];
            if (c == '\\') {
                if (at >= text.size()) return false;
                const char e = text[at++];
                switch (e) {
                case 'n': c = '\n'; break;
                case 't': c = '\t'; break;
                case 'r': c = '\r'; break;
                case 'b': c = '\b'; break;
                case 'f': c = '\f'; break;
                case 'u': {
                    if (at + 4 > text.size()) return false;
                    const unsigned code = static_cast<unsigned>(std::strtoul(text.substr(at, 4).c_str(), nullptr, 16));
                    at += 4;
                    // UTF-8 of the code point (the tool escapes only control characters).
                    if (code < 0x80) {
                        out.push_back(static_cast<char>(code));
                    } else if (code < 0x800) {
                        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
                        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
                    } else {
                        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
                        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
                        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
                    }
                    continue;
                }
                default: c = e; break;
                }
            }
            out.push_back(c);
        }
        if (at >= text.size()) return false;
        ++at;
        return true;
    }
    static Json readValue(const std::string& text, std::size_t& at) {
        skipSpace(text, at);
        Json value;
        if (at >= text.size()) return value;
        const char c = text[at];
        if (c == '{') {
            ++at;
            value.kind_ = Kind::Object;
            skipSpace(text, at);
            if (at < text.size() && text[at] == '}') {
                ++at;
                return value;
            }
            for (;;) {
                skipSpace(text, at);
                std::string key;
                if (!readString(text, at, key)) return Json();
                skipSpace(text, at);
                if (at >= text.size() || text[at] != ':') return Json();
                ++at;
                Json member = readValue(text, at);
                if (!member.valid()) return Json();
                value.object_[key] = std::move(member);
                skipSpace(text, at);
                if (at < text.size() && text[at] == ',') {
                    ++at;
                    continue;
                }
                if (at < text.size() && text[at] == '}') {
                    ++at;
                    return value;
                }
                return Json();
            }
        }
        if (c == '[') {
            ++at;
            value.kind_ = Kind::Array;
            skipSpace(text, at);
            if (at < text.size() && text[at] == ']') {
                ++at;
                return value;
            }
            for (;;) {
                Json element = readValue(text, at);
                if (!element.valid()) return Json();
                value.array_.push_back(std::move(element));
                skipSpace(text, at);
                if (at < text.size() && text[at] == ',') {
                    ++at;
                    continue;
                }
                if (at < text.size() && text[at] == ']') {
                    ++at;
                    return value;
                }
                return Json();
            }
        }
        if (c == '"') {
            value.kind_ = Kind::String;
            return readString(text, at, value.text_) ? value : Json();
        }
        for (const auto& [word, kind, number] : {std::tuple<const char*, Kind, double>{"true", Kind::Bool, 1},
                                                 {"false", Kind::Bool, 0}, {"null", Kind::Null, 0}}) {
            const std::string w = word;
            if (text.compare(at, w.size(), w) == 0) {
                at += w.size();
                value.kind_ = kind;
                value.number_ = number;
                return value;
            }
        }
        const char* begin = text.c_str() + at;
        char* end = nullptr;
        const double number = std::strtod(begin, &end);
        if (end == begin) return value;
        at += static_cast<std::size_t>(end - begin);
        value.kind_ = Kind::Number;
        value.number_ = number;
        return value;
    }

    Kind kind_ = Kind::Invalid;
    double number_ = 0;
    std::string text_;
    std::vector<Json> array_;
    std::map<std::string, Json> object_;
};

}  // namespace qv::test
