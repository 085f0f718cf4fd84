/*
 * Makes controller bytes fit for a JSON document and writes a document out as one line;
 * controllerText converts the whole text or nothing, as one validUtf8 pass decides.
 */
#include "cli/json.h"

namespace qv::cli {

namespace {

bool validUtf8(const std::string& text) {
    std::size_t k = 0;
    while (k < text.size()) {
        const auto lead = static_cast<unsigned char>(text[k]);
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        // Leads 0xC0 and 0xC1 could only spell ASCII in two bytes, so they are refused; the size
        // test keeps the loop below inside the text.
        if (length == 0 || k + length > text.size() || (length == 2 && lead < 0xC2)) {
            return false;
        }
        for (std::size_t n = 1; n < length; ++n) {
            if ((static_cast<unsigned char>(text[k + n]) & 0xC0) != 0x80) {
                return false;
            }
        }
        k += length;
    }
    return true;
}

}  // namespace

std::string controllerText(const std::string& bytes) {
    if (validUtf8(bytes)) {
        return bytes;
    }
    std::string utf8;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            utf8 += c;
        } else {
            // 0xE9 becomes 0xC3 0xA9: top two bits, then the low six.
            utf8 += static_cast<char>(0xC0 | (byte >> 6));
            utf8 += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return utf8;
}

std::string jsonLine(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace qv::cli
