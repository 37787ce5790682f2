/*
 * Assembles a PDF 1.4 file by hand from the queued pages. Text pages become Helvetica text-drawing
 * content streams. Image pages are first written as a text-only PDF in a temporary folder,
 * rasterised by the external pdftoppm into an 8-bit gray PGM, deflated with zlib and embedded as a
 * full-page image. Blank pages get an empty content stream. bytes() numbers the objects in order,
 * records each one's byte offset for the cross-reference table and ends with the trailer; write()
 * saves that result and treats an empty result as failure.
 */
#include "support/TestPdf.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace vbtest {

namespace {

// 612 by 792 points is US Letter; image pages scale their picture to exactly this box.
constexpr int kPageWidth = 612;
constexpr int kPageHeight = 792;

std::vector<std::string> wrap(const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    for (const auto& line : lines) {
        std::string rest = line;
        // Breaks at the last space at or before index 90. For example, a 100-character line with a
        // space at 60 gives 60 characters, then the remaining 39 after the space is dropped.
        while (rest.size() > 90) {
            size_t cut = rest.rfind(' ', 90);
            // No space, or only a leading one, within the first 90 characters: the line is cut
            // hard at 90.
            if (cut == std::string::npos || cut == 0) {
                cut = 90;
            }
            out.push_back(rest.substr(0, cut));
            // A soft cut skips the space it broke at; a hard cut at 90 keeps every character.
            rest = rest.substr(cut == 90 ? cut : cut + 1);
        }
        out.push_back(rest);
    }
    return out;
}

// UTF-8 to WinAnsi (Latin-1 range), escaped for a PDF string; other characters become '?'.
std::string pdfString(const std::string& utf8)
{
    std::string out = "(";
    for (size_t i = 0; i < utf8.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        unsigned code = c;
        if (c >= 0x80) {
            // Two-byte UTF-8 sequences are decoded. For "é" (C3 A9): (0x03 << 6) | 0x29 = 0xE9.
            if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
                code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
                ++i;
            } else {
                // Longer sequences, stray continuation bytes and a lead byte at the end of the
                // input skip their continuation bytes and become a single '?'.
                while (i + 1 < utf8.size() && (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
                    ++i;
                }
                code = '?';
            }
            // Two-byte sequences reach up to 0x7FF; anything above the Latin-1 range becomes '?'.
            if (code > 0xFF) {
                code = '?';
            }
        }
        // Parentheses and the backslash would end or escape the PDF string, so they are
        // backslash-escaped.
        if (code == '(' || code == ')' || code == '\\') {
            out += '\\';
            out += static_cast<char>(code);
        } else if (code < 0x20 || code >= 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\%03o", code);
            out += esc;
        } else {
            out += static_cast<char>(code);
        }
    }
    return out + ")";
}

std::string textContent(const std::vector<std::string>& rawLines)
{
    const auto lines = wrap(rawLines);
    double size = 11;
    double leading = 13;
    // Past 50 wrapped lines, the leading shrinks so that all lines fit the 648 points between
    // y=720 and the bottom margin at 72. For example, 81 lines give a leading of 8 and a font size
    // of 6.8.
    if (lines.size() > 50) {
        leading = 648.0 / static_cast<double>(lines.size());
        size = leading * 0.85;
    }
    std::ostringstream s;
    // Text starts one inch from the top-left corner; each T* moves down by the TL leading.
    s << "BT /F1 " << size << " Tf " << leading << " TL 72 720 Td\n";
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            s << "T* ";
        }
        s << pdfString(lines[i]) << " Tj\n";
    }
    s << "ET\n";
    return s.str();
}

struct Gray {
    int width = 0;
    int height = 0;
    std::string pixels;
};

// Renders the text page with pdftoppm into an 8-bit gray picture.
bool renderText(const std::vector<std::string>& lines, int dpi, Gray& out)
{
    QTemporaryDir dir;
    if (!dir.isValid()) {
        return false;
    }
    const std::string pdf = (dir.path() + QStringLiteral("/page.pdf")).toStdString();
    // The picture comes from a text-only TestPdf, so text pages and image pages show the same
    // layout; the temporary folder is removed when this function returns.
    if (!TestPdf().textPage(lines).write(pdf)) {
        return false;
    }
    QProcess p;
    p.start(QStringLiteral("pdftoppm"),
        { QStringLiteral("-gray"), QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-singlefile"),
            QString::fromStdString(pdf), dir.path() + QStringLiteral("/page") });
    // A pdftoppm that cannot start, runs past 60 s or exits nonzero makes the render fail.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        return false;
    }
    std::ifstream in((dir.path() + QStringLiteral("/page.pgm")).toStdString(), std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> out.width >> out.height >> maxval;
    in.get();
    // Only 8-bit gray is accepted, which matches the BitsPerComponent 8 image written in bytes().
    if (magic != "P5" || out.width <= 0 || out.height <= 0 || maxval != 255) {
        return false;
    }
    out.pixels.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height));
    in.read(out.pixels.data(), static_cast<std::streamsize>(out.pixels.size()));
    // Succeeds only when all width × height pixel bytes were read.
    return static_cast<size_t>(in.gcount()) == out.pixels.size();
}

std::string deflate(const std::string& raw)
{
    // compressBound gives the worst-case size; compress2 updates `size` to the real length, and
    // the resize trims to it.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
        static_cast<uLong>(raw.size()), 6);
    out.resize(size);
    return out;
}

} // namespace

TestPdf& TestPdf::textPage(const std::vector<std::string>& lines)
{
    // The dpi value is only read for image pages.
    m_pages.push_back({ Page::Kind::text, lines, 150 });
    return *this;
}

TestPdf& TestPdf::textBlock(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline does not add an empty line for a trailing newline; empty text gives a page with no
    // lines.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return textPage(lines);
}

TestPdf& TestPdf::imagePage(const std::vector<std::string>& lines, int dpi)
{
    m_pages.push_back({ Page::Kind::image, lines, dpi });
    return *this;
}

TestPdf& TestPdf::blankPage()
{
    m_pages.push_back({ Page::Kind::blank, {}, 150 });
    return *this;
}

std::string TestPdf::bytes() const
{
    // Objects: 1 catalog, 2 page tree, 3 font, then per page: page, contents, and an image for image pages.
    std::vector<std::string> objects(3);
    std::vector<int> pageIds;
    for (const auto& page : m_pages) {
        // Object ids are 1-based, and the first three are reserved. The first page gets page 4 and
        // content 5, plus image 6 if it is an image page; the next page starts at objects.size() +
        // 1.
        const int pageId = static_cast<int>(objects.size()) + 1;
        const int contentId = pageId + 1;
        pageIds.push_back(pageId);
        std::string resources = "/Font << /F1 3 0 R >>";
        std::string content;
        std::string image;
        if (page.kind == Page::Kind::text) {
            content = textContent(page.lines);
        } else if (page.kind == Page::Kind::image) {
            Gray gray;
            if (!renderText(page.lines, page.dpi, gray)) {
                // One failed render empties the whole result, which write() reports as false.
                return {};
            }
            const std::string data = deflate(gray.pixels);
            image = "<< /Type /XObject /Subtype /Image /Width " + std::to_string(gray.width) + " /Height "
                + std::to_string(gray.height)
                + " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode /Length "
                + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
            // The image object's id is contentId + 1 because it is pushed right after the content
            // stream.
            resources += " /XObject << /Im1 " + std::to_string(contentId + 1) + " 0 R >>";
            // The cm matrix stretches the unit image square over the whole page.
            content = "q " + std::to_string(kPageWidth) + " 0 0 " + std::to_string(kPageHeight) + " 0 0 cm /Im1 Do Q\n";
        }
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(kPageWidth) + " "
            + std::to_string(kPageHeight) + "] /Resources << " + resources + " >> /Contents "
            + std::to_string(contentId) + " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
        if (!image.empty()) {
            objects.push_back(image);
        }
    }
    // The fixed objects are filled only now, because the page tree's Kids list needs every page
    // id.
    objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    std::string kids;
    for (int id : pageIds) {
        kids += std::to_string(id) + " 0 R ";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pageIds.size()) + " >>";
    objects[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Each offset is taken before its object is appended, so the xref points at the start of
        // "N 0 obj".
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    // Entry 0 is the head of the free list, so both the count and /Size are objects + 1.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[32];
        // Each xref line is 20 bytes: a 10-digit offset, a 5-digit generation and the in-use flag.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

bool TestPdf::write(const std::string& path) const
{
    const std::string data = bytes();
    if (data.empty()) {
        return false;
    }
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // Reports the stream state after the write, so a failed open or a short write gives false.
    return static_cast<bool>(out);
}

bool writeNumberedTextPdf(const std::string& path, int pages)
{
    TestPdf pdf;
    for (int i = 0; i < pages; ++i) {
        const std::string n = std::to_string(i + 1);
        pdf.textPage({ "Page " + n + " of the numbered test document.",
            "This page talks about topic number " + n + " and nothing else.",
            "Keyword" + n + " appears only on page " + n + "." });
    }
    return pdf.write(path);
}

} // namespace vbtest
