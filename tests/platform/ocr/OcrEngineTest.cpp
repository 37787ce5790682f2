/*
 * Tests text recognition on pictures made by writing a PDF text page and rasterising it with
 * pdftoppm. It also uses a hand-assembled transparent RGBA PNG. The checks cover lines in page
 * order with candidate texts best first, no lines for a blank page, and telling a picture that
 * cannot be decoded apart from a recogniser that fails. They also check repeated use from several
 * threads. Every file lives under the fixture's temporary home, so tests cannot see each other's
 * pictures.
 */
#include "platform/ocr/OcrEngine.h"

#include "support/TempHome.h"
#include "support/TestPdf.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <zlib.h>

#include <fstream>
#include <thread>

using vb::OcrError;

namespace {

class OcrEngineTest : public vbtest::TempHomeTest {
protected:
    // A path under the temporary home, with no check of whether the file exists.
    std::string path(const std::string& name) const { return home.pathStd() + "/" + name; }

    // Renders lines of text (as a PDF page would show them) into a gray picture file with pdftoppm:
    // "png" or "pgm" by `format`. Returns the picture's path.
    std::string renderLines(
        const std::string& name, const std::vector<std::string>& lines, const std::string& format = "png") const
    {
        const std::string pdf = path(name + ".pdf");
        EXPECT_TRUE(vbtest::TestPdf().textPage(lines).write(pdf));
        QProcess p;
        // -singlefile renders only the first page and leaves the page number out of the output
        // name, so the picture lands exactly at name.format. Without -png, grayscale output is a
        // PGM.
        QStringList args{ "-gray", "-r", "150", "-singlefile" };
        if (format == "png") {
            args << "-png";
        }
        args << QString::fromStdString(pdf) << QString::fromStdString(path(name));
        p.start("pdftoppm", args);
        // A failed render only records a failure here; the expected path is still returned, and
        // the test then fails on reading it.
        EXPECT_TRUE(p.waitForFinished(60000) && p.exitCode() == 0);
        return path(name + "." + format);
    }
};

// Builds one PNG chunk: the data length as 4 big-endian bytes, the 4-byte type, the data, then a
// big-endian CRC-32 taken over type and data only. An empty IEND chunk comes out as 12 bytes.
std::string pngChunk(const char* type, const std::string& data)
{
    std::string out;
    const auto n = static_cast<uint32_t>(data.size());
    for (int i = 3; i >= 0; --i) {
        out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    }
    std::string body = std::string(type, 4) + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    out += body;
    for (int i = 3; i >= 0; --i) {
        out.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
    }
    return out;
}

// Turns a gray PGM into a PNG of black ink on a fully transparent background (RGB all zero, the ink in alpha),
// as a renderer that does not paint the paper gives it.
std::string transparentPngFromPgm(const std::string& pgmPath)
{
    // Reads a binary PGM header of magic, width, height and maxval, then takes the raster as one
    // byte per pixel.
    std::ifstream in(pgmPath, std::ios::binary);
    std::string magic;
    int width = 0;
    int height = 0;
    int maxval = 0;
    in >> magic >> width >> height >> maxval;
    // Skips the single whitespace byte that ends the header, so the raster starts at the next
    // byte.
    in.get();
    std::string gray(static_cast<size_t>(width) * static_cast<size_t>(height), '\0');
    in.read(gray.data(), static_cast<std::streamsize>(gray.size()));
    std::string raw;
    // Every scanline starts with filter byte 0, meaning no filtering. Each pixel is RGB 0,0,0 with
    // alpha 255 - g: white paper (g = 255) becomes alpha 0, and black ink (g = 0) becomes alpha
    // 255.
    for (int y = 0; y < height; ++y) {
        raw.push_back('\0');
        for (int x = 0; x < width; ++x) {
            const auto g = static_cast<unsigned char>(gray[static_cast<size_t>(y) * width + x]);
            raw.append(3, '\0');
            raw.push_back(static_cast<char>(255 - g));
        }
    }
    // compressBound gives the worst-case zlib size. compress2 then writes the real size back into
    // `size`, and the buffer is cut to it.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
        static_cast<uLong>(raw.size()), 6);
    packed.resize(size);
    std::string header;
    // IHDR starts with width and then height, each as 4 big-endian bytes.
    for (int v : { width, height }) {
        for (int i = 3; i >= 0; --i) {
            header.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        }
    }
    header += std::string("\x08\x06\x00\x00\x00", 5); // 8 bits, RGBA
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", packed)
        + pngChunk("IEND", "");
}

TEST_F(OcrEngineTest, RecognisesRenderedLinesInOrderWithCandidatesBestFirst)
{
    // The empty middle line leaves a gap on the page but must not produce a line of its own, hence
    // two lines.
    const auto image = renderLines(
        "lines", { "The quick brown fox jumps over the lazy dog", "", "Pack my box with five dozen liquor jugs" });
    vb::OcrEngine engine;
    const auto result = engine.recognizeFile(image);
    ASSERT_TRUE(result.ok()) << result.message;
    ASSERT_EQ(result.lines.size(), 2u) << result.bestText();
    EXPECT_EQ(result.lines[0].candidates.front().text, "The quick brown fox jumps over the lazy dog");
    EXPECT_EQ(result.lines[1].candidates.front().text, "Pack my box with five dozen liquor jugs");
    // bestText joins each line's first candidate with a single space.
    EXPECT_EQ(result.bestText(), "The quick brown fox jumps over the lazy dog Pack my box with five dozen liquor jugs");
    // Candidates after the first must differ from it in text, and confidences may not rise down
    // the list.
    for (const auto& line : result.lines) {
        ASSERT_FALSE(line.candidates.empty());
        for (size_t i = 0; i < line.candidates.size(); ++i) {
            EXPECT_GE(line.candidates[i].confidence, 0.0f);
            EXPECT_LE(line.candidates[i].confidence, 1.0f);
            if (i > 0) {
                EXPECT_NE(line.candidates[i].text, line.candidates[0].text);
                EXPECT_LE(line.candidates[i].confidence, line.candidates[i - 1].confidence);
            }
        }
    }
}

TEST_F(OcrEngineTest, TransparentBackgroundIsReadAsInkOnWhitePaper)
{
    const auto pgm = renderLines("ink", { "Transparent background reading" }, "pgm");
    const std::string png = path("ink.png");
    ASSERT_TRUE(vbtest::writeFile(QString::fromStdString(png), transparentPngFromPgm(pgm)));
    const auto result = vb::recognizeTextLines(png);
    ASSERT_TRUE(result.ok()) << result.message;
    EXPECT_EQ(result.bestText(), "Transparent background reading");
}

TEST_F(OcrEngineTest, BlankPictureHasNoLines)
{
    // A page with only an empty line renders as a blank picture: success with no lines, not an
    // error.
    const auto result = vb::recognizeTextLines(renderLines("blank", { "" }));
    EXPECT_TRUE(result.ok()) << result.message;
    EXPECT_TRUE(result.lines.empty());
}

TEST_F(OcrEngineTest, PicturesThatCannotBeReadAreToldApartFromRecognitionFailures)
{
    const auto good = renderLines("good", { "Readable words" });
    const std::string png = *vbtest::readFile(QString::fromStdString(good));
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The truncated case keeps the first 60 bytes of a real PNG: a valid signature with the rest
    // cut off.
    const std::vector<Case> unreadable = {
        { "empty.png", "" },
        { "text.png", "plain words, not a picture\n" },
        { "truncated.png", png.substr(0, 60) },
        { ".hidden", "\0\0\0" },
        { "extract.done", "" },
    };
    for (const auto& c : unreadable) {
        ASSERT_TRUE(vbtest::writeFile(QString::fromStdString(path(c.name)), c.bytes));
        const auto result = vb::recognizeTextLines(path(c.name));
        EXPECT_EQ(result.error, OcrError::unreadableImage) << c.name << ": " << result.message;
        EXPECT_TRUE(result.lines.empty());
    }
    // A missing path and a folder are reported as unreadable pictures too, not as recogniser
    // failures.
    EXPECT_EQ(vb::recognizeTextLines(path("missing.png")).error, OcrError::unreadableImage);
    QDir().mkpath(QString::fromStdString(path("folder.png")));
    EXPECT_EQ(vb::recognizeTextLines(path("folder.png")).error, OcrError::unreadableImage);

    // Without language data the picture still decodes, and the failure is the recogniser's, with its reason.
    vb::OcrEngine::Options options;
    options.dataPath = path("no-language-data");
    vb::OcrEngine broken(options);
    const auto failed = broken.recognizeFile(good);
    EXPECT_EQ(failed.error, OcrError::recognitionFailed);
    EXPECT_NE(failed.message.find("language data"), std::string::npos) << failed.message;
    // Decoding comes before the recogniser, so an undecodable file still reports unreadableImage
    // even with an engine that has no language data.
    EXPECT_EQ(broken.recognizeFile(path("text.png")).error, OcrError::unreadableImage);
    // Repeating the failing recognition gives the same error kind, so an earlier failure does not
    // change how the engine reports later calls.
    EXPECT_EQ(broken.recognizeFile(good).error, OcrError::recognitionFailed);
}

TEST_F(OcrEngineTest, ThreadsEachUseTheirOwnEngine)
{
    const auto image = renderLines("shared", { "Every thread reads this line" });
    // One result string per thread, each written only by its own thread, so no locking is needed.
    // After the joins, every string must show both calls succeeding.
    std::vector<std::string> texts(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < texts.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2; ++i) {
                const auto result = vb::recognizeTextLines(image);
                texts[t] += result.ok() ? result.bestText() : "failed: " + result.message;
                texts[t] += "|";
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (const auto& text : texts) {
        EXPECT_EQ(text, "Every thread reads this line|Every thread reads this line|");
    }
}

} // namespace
