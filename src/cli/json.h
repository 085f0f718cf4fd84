#pragma once
// Just enough JSON for the command line's output: escaped strings and a
// writer that places the commas.

#include <ostream>
#include <string>

namespace qv::cli {

std::string jsonString(const std::string& text);

// Writes one object or array, member by member; nested values are written
// with the raw overloads.
class JsonWriter {
public:
    explicit JsonWriter(std::ostream& out) : out_(out) {}
    JsonWriter& open(char bracket);  // '{' or '['
    JsonWriter& close(char bracket);
    JsonWriter& key(const std::string& name);
    JsonWriter& value(const std::string& text);
    JsonWriter& value(const char* text) { return value(std::string(text)); }
    JsonWriter& value(long long number);
    JsonWriter& value(int number) { return value(static_cast<long long>(number)); }
    JsonWriter& value(bool flag);

private:
    void separate();
    std::ostream& out_;
    bool first_ = true;
    bool afterKey_ = false;
};

}  // namespace qv::cli
