#pragma once

#include <string>
#include <vector>

namespace vbtest {

// Writes small, real PDFs for tests: pages of text (Helvetica, so poppler reads the text back), pages that hold
// only a picture of text (for OCR; the picture is the text page rendered by pdftoppm), and blank pages.
//
//   TestPdf().textPage({"First line", "Second line"}).imagePage({"SCANNED WORDS"}).write(path);
class TestPdf final {
public:
    // Lines longer than about 90 characters are wrapped; very long pages get a smaller font to stay on the page.
    TestPdf& textPage(const std::vector<std::string>& lines);
    TestPdf& textBlock(const std::string& text); // one page, lines split on newlines
    TestPdf& imagePage(const std::vector<std::string>& lines, int dpi = 150);
    TestPdf& blankPage();

    [[nodiscard]] size_t pageCount() const { return m_pages.size(); }

    // Returns false when the file cannot be written (or an image page cannot be rendered).
    bool write(const std::string& path) const;
    [[nodiscard]] std::string bytes() const;

private:
    struct Page {
        enum class Kind { text, image, blank } kind = Kind::blank;
        std::vector<std::string> lines;
        int dpi = 150;
    };
    std::vector<Page> m_pages;
};

// A text PDF of `pages` pages, each holding a few distinct sentences that name its page number.
bool writeNumberedTextPdf(const std::string& path, int pages);

} // namespace vbtest
