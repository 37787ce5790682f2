/*
 * Splits raw request bytes into a head and reads that head line by line into a RequestHead, then
 * renders an accepted head back into one normal request text. requestHeadLength finds where the
 * head ends. parseRequestHead reads the request line and then each header line until the first
 * empty one, and it stops at the first refusal. parseChunkSize and presentRequest are used
 * afterwards, on the body and on the accepted head. No state is shared, and every helper works on
 * string views into the caller's bytes.
 */
#include "pluginapi/RequestHead.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace vb {

namespace {

// Token characters are letters, digits and the listed punctuation. The '\0' test is needed because
// strchr would otherwise match the string's own terminator.
bool isTokenChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0
        || (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

bool isToken(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Strips only spaces and tabs, the whitespace allowed around a header value; any other byte is
// left for hasControlBytes to judge.
std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

bool hasControlBytes(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 && c != '\t'; });
}

// Decimal digits only; a value past `cap` reads as cap + 1 so it can be refused without overflowing.
std::optional<std::uint64_t> parseDecimal(std::string_view text, std::uint64_t cap)
{
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // Example with cap 100: "250" grows as 2, 25, 250, and since 250 > 100 it returns 101. Leading
    // zeros are accepted, so "007" reads as 7.
    std::uint64_t value = 0;
    for (const char c : text) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > cap) {
            return cap + 1;
        }
    }
    return value;
}

// The next line of `text` without its "\n" or "\r\n"; the rest stays in `text`.
std::string_view takeLine(std::string_view& text)
{
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

HeadRefusal readRequestLine(std::string_view line, RequestHead& head)
{
    // Splitting at the first and the last space lets a doubled space show up as a bad target: "GET
    // / HTTP/1.1" gives the target " /", which contains a space.
    const std::size_t firstSpace = line.find(' ');
    const std::size_t lastSpace = line.rfind(' ');
    if (firstSpace == std::string_view::npos || lastSpace == firstSpace) {
        return HeadRefusal::badRequestLine;
    }
    const std::string_view method = line.substr(0, firstSpace);
    const std::string_view target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    const std::string_view version = line.substr(lastSpace + 1);
    if (!isToken(method)) {
        return HeadRefusal::badMethod;
    }
    if (target.empty() || target.find(' ') != std::string_view::npos || hasControlBytes(target)) {
        return HeadRefusal::badTarget;
    }
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        return HeadRefusal::badVersion;
    }
    head.method = method;
    head.target = target;
    head.version = version;
    return HeadRefusal::none;
}

HeadRefusal readHeaderLine(std::string_view line, const RequestHeadLimits& limits, RequestHead& head)
{
    // parseRequestHead stops at the empty line before calling here, so line is never empty and
    // front() has a byte to read.
    if (line.front() == ' ' || line.front() == '\t') {
        return HeadRefusal::foldedLine;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) {
        return HeadRefusal::badHeaderLine;
    }
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim(line.substr(colon + 1));
    if (hasControlBytes(value)) {
        return HeadRefusal::controlByte;
    }
    const std::string key = lower(name);
    // Names compare case-insensitively through the lowered key. The length is parsed with
    // maxBodyBytes as its cap, so a larger length is kept as maxBodyBytes + 1 and flagged later
    // rather than refused here.
    if (key == "content-length") {
        const auto length = parseDecimal(value, limits.maxBodyBytes);
        if (!length) {
            return HeadRefusal::badContentLength;
        }
        if (head.contentLength && *head.contentLength != *length) {
            return HeadRefusal::twoLengths;
        }
        head.contentLength = length;
    } else if (key == "transfer-encoding") {
        if (head.chunked || lower(value) != "chunked") {
            return HeadRefusal::badTransferEncoding;
        }
        head.chunked = true;
    } else if (key == "expect") {
        head.expectContinue = lower(value) == "100-continue";
    } else if (key != lower(kRefusedHeader)) {
        head.headers.emplace_back(name, value);
    }
    return HeadRefusal::none;
}

} // namespace

std::optional<std::size_t> requestHeadLength(std::string_view bytes)
{
    std::size_t lineStart = 0;
    for (;;) {
        const std::size_t newline = bytes.find('\n', lineStart);
        if (newline == std::string_view::npos) {
            return std::nullopt;
        }
        // Example: for "GET / HTTP/1.1\r\n\r\n" the first line ends at 14, the next line starts at
        // 16 and is empty, so the head length is 18.
        const std::size_t lineEnd = newline > lineStart && bytes[newline - 1] == '\r' ? newline - 1 : newline;
        if (lineEnd == lineStart) {
            return newline + 1;
        }
        lineStart = newline + 1;
    }
}

RequestHead parseRequestHead(std::string_view head, const RequestHeadLimits& limits)
{
    RequestHead result;
    if (head.size() > limits.maxHeadBytes) {
        result.refusal = HeadRefusal::tooLarge;
        return result;
    }
    std::string_view rest = head;
    const std::string_view requestLine = takeLine(rest);
    // A head that is only "\r\n" has an empty first line and therefore no request line.
    if (requestLine.empty()) {
        result.refusal = HeadRefusal::badRequestLine;
        return result;
    }
    result.refusal = readRequestLine(requestLine, result);
    while (result.ok() && !rest.empty()) {
        const std::string_view line = takeLine(rest);
        if (line.empty()) {
            break;
        }
        result.refusal = readHeaderLine(line, limits, result);
    }
    if (result.ok() && result.chunked && result.contentLength) {
        result.refusal = HeadRefusal::lengthWithChunked;
    }
    // A refused head is returned with nothing but its refusal, so no partly read fields reach the
    // caller.
    if (!result.ok()) {
        RequestHead refused;
        refused.refusal = result.refusal;
        return refused;
    }
    // Because parseDecimal caps at maxBodyBytes, this is true exactly when the length was read as
    // maxBodyBytes + 1.
    result.lengthOverLimit = result.contentLength && *result.contentLength > limits.maxBodyBytes;
    return result;
}

std::optional<std::uint64_t> parseChunkSize(std::string_view line, std::uint64_t cap)
{
    // Example: "1A ;ext" is cut at ';', trimmed to "1A" and read as 26. Hex digits may be of
    // either case.
    const std::string_view text = trim(line.substr(0, line.find(';')));
    const auto isHexDigit = [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) != 0;
    };
    if (text.empty() || !std::all_of(text.begin(), text.end(), isHexDigit)) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        value = value * 16 + static_cast<std::uint64_t>(digit);
        if (value > cap) {
            return cap + 1;
        }
    }
    return value;
}

std::string presentRequest(const RequestHead& head, std::string_view body, bool refused)
{
    // A refused body is never forwarded, and dropping it here also makes the method GET below.
    if (refused) {
        body = {};
    }
    std::string method = "GET";
    // Any body is shown as POST, whatever the client's method. Without a body, only a HEAD that
    // was not refused keeps its method.
    if (!body.empty()) {
        method = "POST";
    } else if (!refused && head.method == "HEAD") {
        method = "HEAD";
    }
    std::string out;
    out.reserve(head.target.size() + body.size() + 64 * (head.headers.size() + 2));
    out += method + ' ' + head.target + ' ' + head.version + "\r\n";
    for (const auto& [name, value] : head.headers) {
        // Connection is dropped only for a refused request, because "Connection: close" is added
        // below for that case.
        if (refused && lower(name) == "connection") {
            continue;
        }
        out += name + ": " + value + "\r\n";
    }
    if (refused) {
        out += std::string(kRefusedHeader) + ": 413\r\nConnection: close\r\n";
    }
    // Content-Length is written from the body passed here, since the client's own length header
    // was not kept.
    if (method == "POST") {
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    out += "\r\n";
    out += body;
    return out;
}

} // namespace vb
