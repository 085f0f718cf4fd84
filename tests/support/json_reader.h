#pragma once
// The command line's documents as the tests read them: parsed by
// nlohmann/json, read through a small interface where a missing key, a
// missing index or a value of another kind reads as invalid (a test then
// fails on the value, not on an exception in the middle of a table).

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv::test {

class Json {
public:
    Json() = default;
    explicit Json(nlohmann::json value) : value_(std::move(value)), valid_(true) {}

    // Invalid unless `text` is one JSON document (surrounding white space allowed).
    static Json parse(const std::string& text) {
        nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
        return value.is_discarded() ? Json() : Json(std::move(value));
    }

    bool valid() const { return valid_; }
    bool isObject() const { return valid_ && value_.is_object(); }
    bool isArray() const { return valid_ && value_.is_array(); }
    Json operator[](const std::string& key) const {
        if (!isObject()) return Json();
        const auto found = value_.find(key);
        return found != value_.end() ? Json(*found) : Json();
    }
    Json operator[](const char* key) const { return (*this)[std::string(key)]; }
    Json operator[](std::size_t index) const {
        return isArray() && index < value_.size() ? Json(value_[index]) : Json();
    }
    Json operator[](int index) const { return (*this)[static_cast<std::size_t>(index)]; }
    bool contains(const std::string& key) const { return isObject() && value_.contains(key); }
    std::size_t size() const { return valid_ && (value_.is_array() || value_.is_object()) ? value_.size() : 0; }
    int toInt(int otherwise = 0) const { return valid_ && value_.is_number() ? value_.get<int>() : otherwise; }
    double toDouble() const { return valid_ && value_.is_number() ? value_.get<double>() : 0.0; }
    bool toBool() const { return valid_ && value_.is_boolean() && value_.get<bool>(); }
    std::string toString() const { return valid_ && value_.is_string() ? value_.get<std::string>() : std::string(); }
    const nlohmann::json& value() const { return value_; }

private:
    nlohmann::json value_;
    bool valid_ = false;
};

// Standard error under --json: every line one JSON object. The "message"
// texts in order; `allJson` says whether every line was JSON.
inline std::vector<std::string> jsonLineMessages(const std::string& err, bool* allJson = nullptr) {
    std::vector<std::string> messages;
    bool every = true;
    std::size_t start = 0;
    while (start < err.size()) {
        std::size_t end = err.find('\n', start);
        if (end == std::string::npos) end = err.size();
        const Json line = Json::parse(err.substr(start, end - start));
        every = every && line.isObject();
        if (line["message"].valid()) messages.push_back(line["message"].toString());
        start = end + 1;
    }
    if (allJson != nullptr) *allJson = every;
    return messages;
}

}  // namespace qv::test
