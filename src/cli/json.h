#pragma once
// The command line's JSON: documents are built as values and written once,
// with nlohmann/json (Debian's nlohmann-json3-dev), so that every outcome is
// one well-formed document.

#include <string>

#include <nlohmann/json.hpp>

namespace qv::cli {

// Keys stay in the order they were set: people read the documents too.
using Json = nlohmann::ordered_json;

// A controller's 8-bit text for a document: kept when it is UTF-8 already,
// else read as Latin-1 (as the window shows it).
std::string controllerText(const std::string& bytes);

// One document on one line; text that is not UTF-8 comes out replaced, never
// as a broken document.
std::string jsonLine(const Json& value);

}  // namespace qv::cli
