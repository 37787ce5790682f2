/*
 * Tests four request-head helpers: the head reader, the head-end finder, the chunk-size reader,
 * and presentRequest, which rewrites a read request into the form the library is shown. Each test
 * is a table of inputs and expected results, run in a loop whose failure messages print the input.
 * parseRequestHead has two outcomes. It either fills method, target, version, the kept headers and
 * the body framing facts, or it sets exactly one refusal and leaves the rest empty; ok() tells the
 * two apart. Every parsing call shares kLimits, whose body limit also caps chunk sizes.
 */
#include "pluginapi/RequestHead.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using vb::HeadRefusal;
using vb::RequestHead;

namespace {

// The first limit bounds the head's total bytes, as the oversize and fitting heads below show.
// maxBodyBytes, 1000, is the largest body length not marked as over the limit; longer
// Content-Length values and chunk sizes read as 1001.
constexpr vb::RequestHeadLimits kLimits{ 256, 1000 };

using Headers = std::vector<std::pair<std::string, std::string>>;

} // namespace

TEST(RequestHead, HeadsAreReadOrRefusedForOneReason)
{
    // The fixed text is 27 bytes: 16 for the request line, 7 for the header name and 4 for the two
    // line ends. So 230 pad bytes make 257, one over the 256 limit, while the fitting head's 229
    // make exactly 256, showing the limit includes its bound.
    const std::string oversize = "GET / HTTP/1.1\r\nX-Pad: " + std::string(256 - 26, 'a') + "\r\n\r\n";
    const std::string fitting = "GET / HTTP/1.1\r\nX-Pad: " + std::string(256 - 27, 'a') + "\r\n\r\n";
    // Each head is paired with the one refusal expected for it. Some reasons follow from where a
    // byte lands: a space after the version counts as a bad target, while a stray carriage return
    // before the line feed counts as a bad version. Heads holding a NUL byte are built with an
    // explicit length (18 and 38) so the literal is not cut short at the NUL.
    const struct {
        std::string head;
        HeadRefusal refusal;
    } refusals[] = {
        { oversize, HeadRefusal::tooLarge },
        { "GET /\r\n\r\n", HeadRefusal::badRequestLine },
        { "GET\r\n\r\n", HeadRefusal::badRequestLine },
        { "\r\n", HeadRefusal::badRequestLine },
        { std::string("G\0T / HTTP/1.1\r\n\r\n", 18), HeadRefusal::badMethod },
        { "G(T / HTTP/1.1\r\n\r\n", HeadRefusal::badMethod },
        { " / HTTP/1.1\r\n\r\n", HeadRefusal::badMethod },
        { "GET  / HTTP/1.1\r\n\r\n", HeadRefusal::badTarget },
        { "GET / x HTTP/1.1\r\n\r\n", HeadRefusal::badTarget },
        { "GET /a\x01z HTTP/1.1\r\n\r\n", HeadRefusal::badTarget },
        { "GET /a\rz HTTP/1.1\r\n\r\n", HeadRefusal::badTarget },
        { "GET / HTTP/2.0\r\n\r\n", HeadRefusal::badVersion },
        { "GET / http/1.1\r\n\r\n", HeadRefusal::badVersion },
        { "GET / HTTP/1.1 \r\n\r\n", HeadRefusal::badTarget },
        { "GET / HTTP/1.1\r\r\n\r\n", HeadRefusal::badVersion },
        { "GET / HTTP/1.1\r\nX-A: a\r\n  b\r\n\r\n", HeadRefusal::foldedLine },
        { "GET / HTTP/1.1\r\n\tHost: x\r\n\r\n", HeadRefusal::foldedLine },
        { "GET / HTTP/1.1\r\nHost x\r\n\r\n", HeadRefusal::badHeaderLine },
        { "GET / HTTP/1.1\r\n: x\r\n\r\n", HeadRefusal::badHeaderLine },
        { "GET / HTTP/1.1\r\nBad Name: x\r\n\r\n", HeadRefusal::badHeaderLine },
        { std::string("GET / HTTP/1.1\r\nContent-Length\0: 5\r\n\r\n", 38), HeadRefusal::badHeaderLine },
        { "GET / HTTP/1.1\r\nX-A: a\x01z\r\n\r\n", HeadRefusal::controlByte },
        { "GET / HTTP/1.1\r\nX-A: a\rz\r\n\r\n", HeadRefusal::controlByte },
        { "POST / HTTP/1.1\r\nContent-Length: 12a\r\n\r\n", HeadRefusal::badContentLength },
        { "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", HeadRefusal::badContentLength },
        { "POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\n", HeadRefusal::badContentLength },
        { "POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", HeadRefusal::badContentLength },
        { "POST / HTTP/1.1\r\nContent-Length: 5, 5\r\n\r\n", HeadRefusal::badContentLength },
        { "POST / HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: 6\r\n\r\n", HeadRefusal::twoLengths },
        { "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", HeadRefusal::badTransferEncoding },
        { "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", HeadRefusal::badTransferEncoding },
        { "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
            HeadRefusal::badTransferEncoding },
        { "POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
            HeadRefusal::lengthWithChunked },
        { "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 0\r\n\r\n",
            HeadRefusal::lengthWithChunked },
    };
    for (const auto& c : refusals) {
        const RequestHead head = vb::parseRequestHead(c.head, kLimits);
        EXPECT_EQ(head.refusal, c.refusal) << c.head;
        // A refused head carries no partial result: method and headers stay empty whatever the
        // reason, so callers cannot act on half-read fields.
        EXPECT_TRUE(head.method.empty() && head.headers.empty()) << c.head;
    }
    // The head of exactly 256 bytes is read, so the size check rejects only heads longer than the
    // limit.
    EXPECT_TRUE(vb::parseRequestHead(fitting, kLimits).ok());
}

TEST(RequestHead, ReadHeadsKeepTheHeadersTheLibraryIsShown)
{
    // Content-Length, Transfer-Encoding and Expect lines never appear in headers; they show only
    // through contentLength, chunked and expectContinue, whose values match regardless of case.
    // Repeated equal lengths such as 12 and 012 read as one length. A length past maxBodyBytes
    // reads as 1001 with lengthOverLimit set, while 1000 itself is not over. Other header names
    // keep their written case, and values lose surrounding spaces and tabs but keep inner tabs.
    const struct {
        std::string head;
        std::string method;
        std::string target;
        std::string version;
        Headers headers;
        std::optional<std::uint64_t> contentLength;
        bool lengthOverLimit;
        bool chunked;
        bool expectContinue;
    } cases[] = {
        { "GET /getCurrentModel HTTP/1.1\r\nHost: 127.0.0.1:8000\r\n\r\n", "GET", "/getCurrentModel", "HTTP/1.1",
            { { "Host", "127.0.0.1:8000" } }, std::nullopt, false, false, false },
        // Bare line feeds, any token method, values trimmed and names kept as written.
        { "PATCH /search?q=a%20b HTTP/1.0\nx-One:  a \t\nX-Two:\n\n", "PATCH", "/search?q=a%20b", "HTTP/1.0",
            { { "x-One", "a" }, { "X-Two", "" } }, std::nullopt, false, false, false },
        { "GET /\x7f\xc3\xa9 HTTP/1.1\r\nX-A: a\tb\r\n\r\n", "GET", "/\x7f\xc3\xa9", "HTTP/1.1", { { "X-A", "a\tb" } },
            std::nullopt, false, false, false },
        // Repeated equal lengths are one length; the framing headers are not kept.
        { "POST /add HTTP/1.1\r\nContent-Length: 12\r\nCONTENT-LENGTH: 012\r\nConnection: keep-alive\r\n\r\n", "POST",
            "/add", "HTTP/1.1", { { "Connection", "keep-alive" } }, 12, false, false, false },
        { "PUT /add HTTP/1.1\r\nTransfer-Encoding: Chunked\r\nExpect: 100-Continue\r\n\r\n", "PUT", "/add", "HTTP/1.1",
            {}, std::nullopt, false, true, true },
        { "POST /add HTTP/1.1\r\nExpect: something-else\r\nContent-Length: 0\r\n\r\n", "POST", "/add", "HTTP/1.1", {},
            0, false, false, false },
        // A length over the limit is read (capped) and marked, not refused as a head.
        { "POST /add HTTP/1.1\r\nContent-Length: 99999999999999999999999999\r\n\r\n", "POST", "/add", "HTTP/1.1", {},
            kLimits.maxBodyBytes + 1, true, false, false },
        { "POST /add HTTP/1.1\r\nContent-Length: 1000\r\n\r\n", "POST", "/add", "HTTP/1.1", {}, 1000, false, false,
            false },
        // A client cannot mark its own request refused.
        { "GET / HTTP/1.1\r\nx-vellumbright-refused: 413\r\n\r\n", "GET", "/", "HTTP/1.1", {}, std::nullopt, false,
            false, false },
        // Lines after the head's empty line are not the head's.
        { "GET / HTTP/1.1\r\n\r\nX-Body: 1\r\n", "GET", "/", "HTTP/1.1", {}, std::nullopt, false, false, false },
    };
    for (const auto& c : cases) {
        const RequestHead head = vb::parseRequestHead(c.head, kLimits);
        // ASSERT stops this case at the first refused head, since the field checks after it would
        // compare against empty fields; the refusal is printed as its integer value.
        ASSERT_TRUE(head.ok()) << c.head << " refused " << static_cast<int>(head.refusal);
        EXPECT_EQ(head.method, c.method) << c.head;
        EXPECT_EQ(head.target, c.target) << c.head;
        EXPECT_EQ(head.version, c.version) << c.head;
        EXPECT_EQ(head.headers, c.headers) << c.head;
        EXPECT_EQ(head.contentLength, c.contentLength) << c.head;
        EXPECT_EQ(head.lengthOverLimit, c.lengthOverLimit) << c.head;
        EXPECT_EQ(head.chunked, c.chunked) << c.head;
        EXPECT_EQ(head.expectContinue, c.expectContinue) << c.head;
    }
}

TEST(RequestHead, HeadEndsAtItsFirstEmptyLine)
{
    // The length runs through the first empty line, its line feed included, and lines may end in
    // CR LF or a bare LF, mixed within one head. For example, a 16-byte request line plus a 2-byte
    // empty line gives 18, and the body after it is not counted. A line ending in CR CR LF is one
    // line, giving 19. A lone CR ends nothing, so a head ending in one, and empty input, have no
    // length yet.
    const struct {
        std::string bytes;
        std::optional<std::size_t> length;
    } cases[] = {
        { "GET / HTTP/1.1\r\n\r\nbody", 18 },
        { "GET / HTTP/1.1\n\n", 16 },
        { "GET / HTTP/1.1\nHost: x\r\n\n\r\n", 25 },
        { "GET / HTTP/1.1\r\r\n\r\n", 19 },
        { "GET / HTTP/1.1\r\n", std::nullopt },
        { "GET / HTTP/1.1\r\nHost: x\r\n\r", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vb::requestHeadLength(c.bytes), c.length) << c.bytes;
    }
}

TEST(RequestHead, ChunkSizesAreHexadecimalAndCapped)
{
    // Sizes are hex digits in either case, and may be surrounded by spaces or tabs and followed by
    // a ';' extension. 1a is 26 and 3e8 is 1000. Anything past the cap, such as 3e9 or a 24-digit
    // value too wide for 64 bits, reads as the cap plus one, 1001, rather than wrapping. Missing
    // digits, a 0x prefix, a sign, a non-hex byte or two numbers give no size.
    const struct {
        std::string line;
        std::optional<std::uint64_t> size;
    } cases[] = {
        { "0", 0 },
        { "1a", 26 },
        { "1A;name=value", 26 },
        { " 5 \t", 5 },
        { "3e8", 1000 },
        { "3e9", 1001 },
        { "ffffffffffffffffffffffff", 1001 },
        { "", std::nullopt },
        { ";ext", std::nullopt },
        { "g", std::nullopt },
        { "0x5", std::nullopt },
        { "-1", std::nullopt },
        { "\xff", std::nullopt },
        { "5 5", std::nullopt },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vb::parseChunkSize(c.line, kLimits.maxBodyBytes), c.size) << c.line;
    }
}

TEST(RequestHead, RequestsAreShownInTheLibrarysNormalForm)
{
    // Fixes target and version so only the method and headers vary between cases.
    const auto head = [](const std::string& method, Headers headers) {
        RequestHead h;
        h.method = method;
        h.target = "/add";
        h.version = "HTTP/1.1";
        h.headers = std::move(headers);
        return h;
    };
    const Headers hostAndConnection = { { "Host", "x" }, { "connection", "keep-alive" } };
    // The method comes from the body, not from the client. An empty body gives GET, except that
    // HEAD stays HEAD; a non-empty body gives POST with a Content-Length appended after the kept
    // headers, for example 2 for "{}". A refused request becomes a body-less GET carrying the
    // refusal marker header and Connection: close, and the client's own connection header is
    // dropped.
    const struct {
        RequestHead head;
        std::string body;
        bool refused;
        std::string presented;
    } cases[] = {
        { head("DELETE", hostAndConnection), "", false,
            "GET /add HTTP/1.1\r\nHost: x\r\nconnection: keep-alive\r\n\r\n" },
        { head("GET", { { "Host", "x" } }), "{}", false,
            "POST /add HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}" },
        { head("HEAD", {}), "", false, "HEAD /add HTTP/1.1\r\n\r\n" },
        { head("HEAD", {}), "a", false, "POST /add HTTP/1.1\r\nContent-Length: 1\r\n\r\na" },
        { head("POST", hostAndConnection), "{\"a\": 1}", true,
            "GET /add HTTP/1.1\r\nHost: x\r\nX-Vellumbright-Refused: 413\r\nConnection: close\r\n\r\n" },
        { head("HEAD", {}), "", true, "GET /add HTTP/1.1\r\nX-Vellumbright-Refused: 413\r\nConnection: close\r\n\r\n" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vb::presentRequest(c.head, c.body, c.refused), c.presented) << c.head.method << ' ' << c.body;
    }
}
