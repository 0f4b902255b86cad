#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Reading the two kinds of form bodies the client sends.
class FormCodec {
public:
    using Fields = std::vector<std::pair<std::string, std::string>>;

    struct Part {
        std::string name;
        std::optional<std::string> filename; // present for a file part
        std::string contentType;
        std::string content;
    };

    // "+" as a blank and %xx as the byte; nothing for a broken escape.
    static std::optional<std::string> urlDecode(std::string_view text);
    // %xx as the byte and every other byte as it is ("+" stays a plus), as S3
    // reads a request path; nothing for a broken escape.
    static std::optional<std::string> percentDecode(std::string_view text);
    // key=value pairs joined by "&", both sides decoded; nothing when malformed.
    static std::optional<Fields> parseUrlEncoded(std::string_view body);
    // multipart/form-data with the boundary of the Content-Type; nothing when malformed.
    static std::optional<std::vector<Part>> parseMultipart(std::string_view contentType,
                                                           std::string_view body);
    // The pieces between the separators, empty ones included.
    static std::vector<std::string_view> split(std::string_view text, std::string_view separator);
    // The value of a "name=value" or name="value" parameter in a header value.
    static std::optional<std::string> headerParameter(std::string_view value, std::string_view name);

private:
    static std::optional<std::string> decode(std::string_view text, bool plusIsBlank);
};
