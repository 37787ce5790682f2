// The streamed reply readers (chat-completions "data:" lines, the Anthropic event stream, the Gemini stream) behind
// the line splitter, fed the same body whole and in the pieces the input chooses. The pieces, the stop and the
// failure must not depend on how the body was cut.
//
// Input: one byte choosing the reader, one byte of cut sizes' seed, then the body.

#include "FuzzSupport.h"

#include "platform/http/LineSplitter.h"
#include "providers/ChatCompletions.h"
#include "providers/ClaudeServer.h"
#include "providers/GeminiServer.h"

#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>

using namespace vb;

namespace {

constexpr std::size_t kMaxLine = 1u << 20;

struct Outcome {
    std::vector<std::string> pieces;
    bool stopped = false;
    bool tooLong = false;
    std::string failure;

    bool operator==(const Outcome&) const = default;
};

// One reply's reader: each line in turn (false stops reading), then the end of a body that arrived whole.
struct Reader {
    std::function<bool(std::string_view line)> line;
    std::function<void()> end;
};
using MakeReader = Reader (*)(const providers::PieceHandler& onPiece);

Reader chatCompletions(const providers::PieceHandler& onPiece)
{
    auto reader = std::make_shared<providers::ChatCompletionsReader>(onPiece);
    return { [reader](std::string_view line) { return reader->line(line); },
        [reader] {
            reader->end();
        } };
}

Reader claude(const providers::PieceHandler& onPiece)
{
    return { [onPiece](std::string_view line) { return providers::readClaudeEventLine(line, onPiece); },
        [] {
        } };
}

Reader gemini(const providers::PieceHandler& onPiece)
{
    return { [onPiece](std::string_view line) {
                providers::readGeminiLine(line, onPiece);
                return true;
            },
        [] {
        } };
}

// Runs `body` through a splitter and `reader`, cut into pieces of the sizes `cuts` gives in turn (0: whole).
Outcome run(MakeReader makeReader, const std::string& body, const std::vector<std::size_t>& cuts)
{
    Outcome out;
    const Reader reader = makeReader([&out](const std::string& piece) { out.pieces.push_back(piece); });
    http::LineSplitter splitter(kMaxLine);
    const auto onLine = [&](std::string_view line) {
        try {
            return reader.line(line);
        } catch (const std::exception& e) {
            out.failure = e.what();
            return false;
        }
    };
    std::string_view rest(body);
    std::size_t turn = 0;
    while (!rest.empty()) {
        const std::size_t size = cuts.empty() ? rest.size() : std::min(rest.size(), cuts[turn++ % cuts.size()]);
        switch (splitter.feed(rest.substr(0, size), onLine)) {
        case http::LineSplitter::Outcome::more:
            break;
        case http::LineSplitter::Outcome::stopped:
            out.stopped = true;
            return out;
        case http::LineSplitter::Outcome::tooLong:
            out.tooLong = true;
            return out;
        }
        rest.remove_prefix(size);
    }
    out.stopped = !splitter.finish(onLine);
    if (!out.stopped) {
        try {
            reader.end();
        } catch (const std::exception& e) {
            out.failure = e.what();
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vbfuzz::ByteReader in(data, size);
    static constexpr MakeReader readers[] = { chatCompletions, claude, gemini };
    const MakeReader reader = readers[in.byte() % 3];
    std::uint32_t seed = in.byte() | 1u;
    const std::string body = in.rest();

    std::vector<std::size_t> cuts;
    for (int i = 0; i < 16; ++i) {
        seed = seed * 1103515245u + 12345u;
        cuts.push_back(1 + (seed >> 16) % 17);
    }
    const Outcome whole = run(reader, body, {});
    const Outcome pieces = run(reader, body, cuts);
    const Outcome bytes = run(reader, body, { 1 });
    if (!(whole == pieces) || !(whole == bytes)) {
        std::abort();
    }
    return 0;
}
