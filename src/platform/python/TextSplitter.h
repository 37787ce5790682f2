#pragma once

#include "platform/python/PythonInterpreter.h"

#include <optional>
#include <string>
#include <vector>

namespace vb {

// The application's interpreter module "all_text_splitter" (resources/python/all_text_splitter.py), which reads a
// page's text and extracts its images with the poppler-utils programs.
//
// Thread contract: as PythonObject: any thread, any number at once; each call holds the GIL except while the module
// waits for a program.
class TextSplitter final {
public:
    static constexpr const char* moduleName = "all_text_splitter";

    // Imports the module; nullopt (with the Python error printed) when the interpreter is not running or the
    // import fails.
    [[nodiscard]] static std::optional<TextSplitter> import();

    explicit TextSplitter(PythonObject module);

    [[nodiscard]] const PythonObject& module() const { return m_module; }

    // create_pdf_document_handler(path): the module's handle for a PDF file; nullopt, with the Python error
    // printed, when the call fails (for example because the file is gone).
    [[nodiscard]] std::optional<PythonObject> createPdfDocumentHandler(const std::string& path) const;

    // get_page_content(handler or None, pageNo, 3, pageDir, stem, False): the page's text as passages in page
    // order (the whole page as one passage), after the page's images were put into `pageDir` with their marker
    // "extract.done". A failed call, or a result that is not a list of texts, gives no passage.
    [[nodiscard]] std::vector<std::string> getPageContent(const std::optional<PythonObject>& handler, int pageNo,
        const std::string& pageDir, const std::string& stem) const;

    // list_image_pages(handler): lists the file's pages that draw images ahead of extractPageImages; their
    // zero-based numbers in order, or nullopt when they are not known.
    [[nodiscard]] std::optional<std::vector<int>> listImagePages(const PythonObject& handler) const;

    // extract_page_images(handler, pageNo, pageDir, stem): the page's images put into `pageDir` with their marker,
    // without reading the page text. True when the marker is there; a failure is printed by the module.
    [[nodiscard]] bool extractPageImages(const std::optional<PythonObject>& handler, int pageNo,
        const std::string& pageDir, const std::string& stem) const;

    // cancel_programs(handler): ends the programs running for the handler's file; its later calls fail.
    void cancelPrograms(const PythonObject& handler) const;

private:
    PythonObject m_module;
};

} // namespace vb
