// What the download program and the listing command print (the size query, the repository listing, an "ls -l"
// line) and the download percentage made from them. Answers must never name a path outside the model folder, and
// a published percentage is always a number from 0 to 100.
//
// Input: one byte choosing the reading, then the program's output; for the percentage, two sizes first.

#include "FuzzSupport.h"

#include "localmodels/ModelNames.h"
#include "localmodels/ProgramOutput.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace vb::localmodels;

namespace {

double takeDouble(vbfuzz::ByteReader& in)
{
    std::uint64_t bits = in.u32();
    bits |= static_cast<std::uint64_t>(in.u32()) << 32;
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void checkPercent(const std::optional<double>& percent)
{
    if (percent && !(*percent >= 0.0 && *percent <= 100.0)) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vbfuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vbfuzz::ByteReader in(data, size);
    switch (in.byte() % 4) {
    case 0: {
        const ListingAnswer answer = parseListingAnswer(in.rest());
        const bool listsFiles = answer.kind == ListingAnswer::Kind::gguf || answer.kind == ListingAnswer::Kind::mulGGUF;
        if (listsFiles != !answer.files.empty()) {
            std::abort();
        }
        for (const QString& file : answer.files) {
            if (!isValidGGUFFileName(file) || file.contains(QLatin1Char('/')) || file == QLatin1String("..")) {
                std::abort();
            }
            // The name becomes a path in the repository's folder and must stay there.
            const auto path = modelFilePath(QStringLiteral("/data"), QStringLiteral("org/model"), file);
            if (path && (!path->startsWith(QStringLiteral("/data/")) || path->contains(QStringLiteral("/../")))) {
                std::abort();
            }
        }
        break;
    }
    case 1: {
        const double total = parseSizeAnswer(in.rest());
        if (!(total >= 0) || !std::isfinite(total)) {
            std::abort();
        }
        checkPercent(downloadPercent(total / 3, total));
        break;
    }
    case 2: {
        const double total = takeDouble(in);
        const double listed = parseListedFileSize(in.rest());
        if (!(listed >= 0) || !std::isfinite(listed)) {
            std::abort();
        }
        checkPercent(downloadPercent(listed, total));
        break;
    }
    default: {
        const double received = takeDouble(in);
        const double total = takeDouble(in);
        checkPercent(downloadPercent(received, total));
        break;
    }
    }
    return 0;
}
