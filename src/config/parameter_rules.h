#pragma once
// Value rules of the parameters as typed in the dialog or loaded from a file.

#include <cstdint>
#include <string>

namespace qv {

struct ParameterCheck {
    bool ok = true;
    std::string message;  // one of the two rule messages when not ok
};

constexpr const char* kRuleZeroOrOne = "Integer range from 0 or 1";
constexpr const char* kRuleZeroToHundred = "Integer range from 0 to 100";

// Base-10 reading in the manner of strtol: leading white space, one optional
// sign, digits; the rest of the text is ignored. False when no digit follows
// or the number is outside the signed 32-bit range.
bool readParameterNumber(const std::string& text, std::int32_t& number);

// The command line's reading: an optional '-' and decimal digits, nothing
// else (no sign '+', no spaces, no trailing text), within 32 bits.
bool readWholeNumber(const std::string& text, std::int32_t& number);

// Whether `value` is acceptable for `key`. An empty value is accepted: it is
// what a loaded file that lacks the key leaves, and it is never applied.
ParameterCheck checkParameterValue(const std::string& key, const std::string& value);

}  // namespace qv
