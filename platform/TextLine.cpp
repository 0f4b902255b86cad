#include "platform/TextLine.h"

namespace platform {

std::string validUtf8Line(const std::string& text) {
    static constexpr const char* kReplacement = "\xEF\xBF\xBD";
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n;) {
        const unsigned lead = p[i];
        size_t length = 0;
        unsigned code = 0, least = 0;
        if (lead < 0x80)
            length = 1, code = lead;
        else if ((lead & 0xE0) == 0xC0)
            length = 2, code = lead & 0x1F, least = 0x80;
        else if ((lead & 0xF0) == 0xE0)
            length = 3, code = lead & 0x0F, least = 0x800;
        else if ((lead & 0xF8) == 0xF0)
            length = 4, code = lead & 0x07, least = 0x10000;
        bool valid = length > 0 && i + length <= n;
        for (size_t k = 1; valid && k < length; ++k) {
            valid = (p[i + k] & 0xC0) == 0x80;
            code = (code << 6) | (p[i + k] & 0x3F);
        }
        valid = valid && code >= least && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        const bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F);
        if (valid && !control)
            out.append(text, i, length);
        else
            out += kReplacement;
        i += valid ? length : 1;
    }
    return out;
}

} // namespace platform
