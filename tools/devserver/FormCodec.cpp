/*
 * Decodes the two form encodings the client posts and reads header parameters, working on
 * string_views over the caller's bytes. parseUrlEncoded splits the body on "&" and passes each
 * side through the shared decode, with "+" read as a blank. parseMultipart finds the boundary
 * through headerParameter, walks the body delimiter by delimiter and copies each part out. Every
 * parser returns nothing at the first malformed piece rather than a partial result. The views that
 * split returns stay valid only while the text they point into lives.
 */
#include "tools/devserver/FormCodec.h"

#include <boost/beast/core/string.hpp>

namespace {

// Gives the value of one hex digit in either case, or -1 for any other byte, so decode can reject
// the escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Strips only blanks and tabs, at both ends; other whitespace stays.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::optional<std::string> FormCodec::urlDecode(std::string_view text) {
    return decode(text, true);
}

std::optional<std::string> FormCodec::percentDecode(std::string_view text) {
    return decode(text, false);
}

// Builds the output in one pass, and each escape consumes three input bytes. So "a%2Bb" gives
// "a+b" in both modes, while "a+b" gives "a b" only with plusIsBlank. Decoded bytes are not
// checked, so "%00" yields a NUL.
std::optional<std::string> FormCodec::decode(std::string_view text, bool plusIsBlank) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+' && plusIsBlank) {
            out += ' ';
        } else if (c == '%') {
            // An escape needs two bytes after the "%": for a trailing "%4", i+2 equals the size,
            // so the whole text is refused.
            if (i + 2 >= text.size())
                return std::nullopt;
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Adjacent separators and the ends give empty pieces: "a&&b" gives "a", "", "b", and an empty text
// gives one empty piece.
std::vector<std::string_view> FormCodec::split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const auto at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return pieces;
        text.remove_prefix(at + separator.size());
    }
}

std::optional<FormCodec::Fields> FormCodec::parseUrlEncoded(std::string_view body) {
    Fields fields;
    for (const std::string_view pair : split(body, "&")) {
        // Empty pieces from a leading, trailing or doubled "&" are skipped rather than refused.
        if (pair.empty())
            continue;
        const auto equals = pair.find('=');
        // A piece with no "=" or with an empty key makes the whole body malformed; an empty value,
        // as in "a=", is kept.
        if (equals == std::string_view::npos || equals == 0)
            return std::nullopt;
        auto key = urlDecode(pair.substr(0, equals));
        auto value = urlDecode(pair.substr(equals + 1));
        if (!key || !value)
            return std::nullopt;
        fields.emplace_back(std::move(*key), std::move(*value));
    }
    return fields;
}

// Returns the first parameter whose name matches without regard to case. One pair of surrounding
// quotes is removed, but escapes inside them are not. A quoted value holding ";" is cut at it by
// split.
std::optional<std::string> FormCodec::headerParameter(std::string_view value, std::string_view name) {
    for (std::string_view item : split(value, ";")) {
        item = trimmed(item);
        const auto equals = item.find('=');
        if (equals == std::string_view::npos || !boost::beast::iequals(trimmed(item.substr(0, equals)), name))
            continue;
        std::string_view text = trimmed(item.substr(equals + 1));
        if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
            text = text.substr(1, text.size() - 2);
        return std::string(text);
    }
    return std::nullopt;
}

std::optional<std::vector<FormCodec::Part>> FormCodec::parseMultipart(std::string_view contentType,
                                                                      std::string_view body) {
    const auto semicolon = contentType.find(';');
    // The media type before any ";" must be multipart/form-data, compared without regard to case.
    if (!boost::beast::iequals(trimmed(contentType.substr(0, semicolon)), "multipart/form-data"))
        return std::nullopt;
    const auto boundary = headerParameter(contentType, "boundary");
    if (!boundary || boundary->empty())
        return std::nullopt;
    // The first delimiter opens the body; every later one is preceded by CRLF, which belongs to it
    // rather than to the previous part's content.
    const std::string delimiter = "--" + *boundary;
    const std::string separator = "\r\n" + delimiter;

    if (body.substr(0, delimiter.size()) != delimiter)
        return std::nullopt;
    std::size_t at = delimiter.size();
    std::vector<Part> parts;
    for (;;) {
        // After a delimiter, "--" closes the form and CRLF opens another part. Anything else,
        // including the end of the body, is malformed, and bytes after the closing "--" are
        // ignored.
        if (body.substr(at, 2) == "--")
            return parts; // the closing delimiter
        if (body.substr(at, 2) != "\r\n")
            return std::nullopt;
        at += 2;
        const auto headerEnd = body.find("\r\n\r\n", at);
        if (headerEnd == std::string_view::npos)
            return std::nullopt;
        Part part;
        bool named = false;
        // Each header line must hold a colon. An empty header block fails too, because split
        // yields one empty line for it.
        for (const std::string_view line : split(body.substr(at, headerEnd - at), "\r\n")) {
            const auto colon = line.find(':');
            if (colon == std::string_view::npos)
                return std::nullopt;
            const std::string_view field = trimmed(line.substr(0, colon));
            const std::string_view value = trimmed(line.substr(colon + 1));
            if (boost::beast::iequals(field, "Content-Disposition")) {
                const auto name = headerParameter(value, "name");
                if (!name)
                    return std::nullopt;
                part.name = *name;
                // A later Content-Disposition line replaces the name and filename of an earlier
                // one.
                part.filename = headerParameter(value, "filename");
                named = true;
            } else if (boost::beast::iequals(field, "Content-Type")) {
                part.contentType = std::string(value);
            }
        }
        // A part without Content-Disposition is refused, since every part needs a name.
        if (!named)
            return std::nullopt;
        const std::size_t contentStart = headerEnd + 4;
        // Content runs up to the next CRLF-prefixed delimiter, so a part that no delimiter follows
        // makes the body malformed.
        const auto contentEnd = body.find(separator, contentStart);
        if (contentEnd == std::string_view::npos)
            return std::nullopt;
        part.content = std::string(body.substr(contentStart, contentEnd - contentStart));
        parts.push_back(std::move(part));
        at = contentEnd + separator.size();
    }
}
