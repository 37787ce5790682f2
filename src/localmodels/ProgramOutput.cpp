/*
 * Turns the download program's text output into values: a repository listing, a byte count, a size
 * taken from a listing line, and a download percent. Each parser decodes the bytes as UTF-8 first.
 * Any input that is malformed or not understood yields a neutral result (a default ListingAnswer,
 * 0, or nullopt) rather than an error.
 */
#include "localmodels/ProgramOutput.h"

#include "localmodels/ModelNames.h"

#include <QStringDecoder>
#include <QStringList>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace vb::localmodels {

namespace {

std::optional<QString> decodeUtf8(const std::string& bytes)
{
    // The stateless decoder takes the whole output in one call. Any invalid byte sets hasError,
    // and the output is refused.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

bool isLineBreak(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

QString withoutTrailingLineBreaks(QString text)
{
    // Only "\n" and "\r" are stripped, so "gguf:a.gguf\r\n" becomes "gguf:a.gguf". Trailing spaces
    // remain.
    while (!text.isEmpty() && isLineBreak(text.back())) {
        text.chop(1);
    }
    return text;
}

} // namespace

ListingAnswer parseListingAnswer(const std::string& output)
{
    using Kind = ListingAnswer::Kind;
    const auto text = decodeUtf8(output);
    if (!text) {
        return {};
    }
    // Splitting on ":" makes a single word a kind with no files. "gguf:a.gguf" gives two fields.
    const QStringList fields = withoutTrailingLineBreaks(*text).split(QLatin1Char(':'));
    if (fields.size() == 1) {
        if (fields[0] == QLatin1String("empty")) {
            return { Kind::empty, {} };
        }
        if (fields[0] == QLatin1String("model_not_exist")) {
            return { Kind::modelNotExist, {} };
        }
        if (fields[0] == QLatin1String("pytorch")) {
            return { Kind::pytorch, {} };
        }
        return {};
    }
    Kind kind = Kind::unrecognised;
    // "gguf" must carry exactly one file and "mul_gguf" at least two. "mul_gguf:a.gguf" falls to
    // the default answer.
    if (fields.size() == 2 && fields[0] == QLatin1String("gguf")) {
        kind = Kind::gguf;
    } else if (fields.size() >= 3 && fields[0] == QLatin1String("mul_gguf")) {
        kind = Kind::mulGGUF;
    } else {
        return {};
    }
    std::vector<QString> files(fields.begin() + 1, fields.end());
    // One bad name rejects the whole answer, so no file list reaches folder or file names partly
    // checked.
    if (!std::all_of(files.begin(), files.end(), isValidGGUFFileName)) {
        return {};
    }
    return { kind, std::move(files) };
}

double parseSizeAnswer(const std::string& output)
{
    const auto text = decodeUtf8(output);
    if (!text) {
        return 0;
    }
    QString trimmed = withoutTrailingLineBreaks(*text);
    // Leading line breaks are dropped too. Any space or sign left over fails the digit test below.
    while (!trimmed.isEmpty() && isLineBreak(trimmed.front())) {
        trimmed.remove(0, 1);
    }
    const std::string digits = trimmed.toStdString();
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    std::uint64_t value = 0;
    // A number too large for 64 bits comes back as an error and gives 0.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return 0;
    }
    return static_cast<double>(value);
}

double parseListedFileSize(const std::string& output)
{
    const auto text = decodeUtf8(output);
    if (!text) {
        return 0;
    }
    // The fifth space-separated field is taken as the size, so "a b c d 1234 x" gives 1234. Fewer
    // than five fields, or a non-positive or non-finite size, gives 0.
    const QStringList pieces = text->split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (pieces.size() < 5) {
        return 0;
    }
    bool ok = false;
    const double size = pieces[4].toDouble(&ok);
    return ok && std::isfinite(size) && size > 0 ? size : 0;
}

std::optional<double> downloadPercent(double receivedBytes, double totalBytes)
{
    // Negated comparisons also reject NaN, which fails every comparison.
    if (!(totalBytes > 0) || !(receivedBytes > 0) || !std::isfinite(totalBytes) || !std::isfinite(receivedBytes)) {
        return std::nullopt;
    }
    // For example, 50 of 200 bytes gives 25. Receiving more than the total is clamped to 100.
    return std::clamp(receivedBytes / totalBytes * 100.0, 0.0, 100.0);
}

} // namespace vb::localmodels
