// A text PDF for benchmarks, written with the tests' PDF writer (link vb_testsupport).
#pragma once

#include "support/TestPdf.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vbbench {

// Writes `pages` pages of `linesPerPage` lines of English-like prose each, the same on every run, to `path`. With
// `imageDpi` the pages are scans: each page is a picture of its lines at that resolution, with no text of its own.
// With `keep`, only the pages it keeps (by zero-based number) are written, each with the text it has in the whole
// document. Returns whether the file was written.
inline bool writeProsePdf(const std::string& path, int pages, int linesPerPage = 45, int imageDpi = 0,
    const std::function<bool(int page)>& keep = {})
{
    static const char* const words[] = { "the", "harbour", "records", "show", "that", "keepers", "of", "light",
        "measured", "weather", "every", "morning", "before", "ships", "left", "port", "and", "wrote", "tides", "winds",
        "visibility", "into", "ledgers", "which", "survive", "today", "in", "archives", "across", "coastal", "towns",
        "where", "historians", "compare", "them", "with", "modern", "satellite", "data", "finding" };
    constexpr std::size_t wordCount = sizeof words / sizeof words[0];
    std::uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    vbtest::TestPdf pdf;
    for (int p = 0; p < pages; ++p) {
        std::vector<std::string> lines;
        for (int l = 0; l < linesPerPage; ++l) {
            std::string line;
            while (line.size() < 80) {
                line += words[next() % wordCount];
                line += next() % 9 == 0 ? ". " : " ";
            }
            lines.push_back(line);
        }
        if (keep && !keep(p)) {
            continue;
        }
        if (imageDpi > 0) {
            pdf.imagePage(lines, imageDpi);
        } else {
            pdf.textPage(lines);
        }
    }
    return pdf.write(path);
}

// The prose PDF of writeProsePdf kept in the temporary folder under a name that says its shape: written once, then
// found there on later runs. An empty path when it cannot be written.
inline std::string cachedProsePdf(int pages, int linesPerPage = 45, int imageDpi = 0)
{
    std::string name = "vb-prose-" + std::to_string(pages) + "x" + std::to_string(linesPerPage);
    if (imageDpi > 0) {
        name += "-scanned-" + std::to_string(imageDpi);
    }
    const std::string path = (std::filesystem::temp_directory_path() / (name + ".pdf")).string();
    if (std::filesystem::exists(path)) {
        return path;
    }
    return writeProsePdf(path, pages, linesPerPage, imageDpi) ? path : std::string();
}

} // namespace vbbench
