/*
 * Wraps a Python module, imported through PythonInterpreter, as typed C++ calls. A caller imports
 * the module, creates a document handler for a PDF path, and then passes that handler, or none, to
 * the per-page calls for text and images. It can also cancel the handler's programs. Every call
 * goes through PythonObject::callMethod, so a Python failure is printed as a diagnostic and
 * reaches the caller as an empty vector, nullopt or false.
 */
#include "platform/python/TextSplitter.h"

#include <algorithm>
#include <limits>

namespace vb {

namespace {

// The split level that makes the whole page one passage.
constexpr int wholePage = 3;

} // namespace

std::optional<TextSplitter> TextSplitter::import()
{
    auto module = PythonInterpreter::importModule(moduleName);
    if (!module) {
        return std::nullopt;
    }
    // The wrapper exists only for a module that imported, so every later call has a module to use.
    return TextSplitter(std::move(*module));
}

TextSplitter::TextSplitter(PythonObject module)
    : m_module(std::move(module))
{
}

std::optional<PythonObject> TextSplitter::createPdfDocumentHandler(const std::string& path) const
{
    return m_module.callMethod("create_pdf_document_handler", { path });
}

std::vector<std::string> TextSplitter::getPageContent(
    const std::optional<PythonObject>& handler, int pageNo, const std::string& pageDir, const std::string& stem) const
{
    // Without a handler, the module receives None in that position.
    const PythonValue handlerArg = handler ? PythonValue(*handler) : PythonValue::none();
    // The arguments are positional: handler, page number, split level 3 (the whole page as one
    // passage), page folder, stem and false.
    const auto result
        = m_module.callMethod("get_page_content", { handlerArg, pageNo, wholePage, pageDir, stem, false });
    if (!result) {
        return {};
    }
    // A result that is not a list of texts gives an empty vector, the same as a failed call.
    return result->toStringList().value_or(std::vector<std::string>());
}

std::optional<std::vector<int>> TextSplitter::listImagePages(const PythonObject& handler) const
{
    const auto result = m_module.callMethod("list_image_pages", { PythonValue(handler) });
    const auto pages = result ? result->toIntegerList() : std::nullopt;
    if (!pages) {
        return std::nullopt;
    }
    std::vector<int> out;
    out.reserve(pages->size());
    for (const long long page : *pages) {
        // One negative page number, or one above the int range, rejects the whole list instead of
        // being truncated.
        if (page < 0 || page > std::numeric_limits<int>::max()) {
            return std::nullopt;
        }
        out.push_back(static_cast<int>(page));
    }
    // The list is sorted ascending whatever order the module returns, and duplicates are kept.
    std::sort(out.begin(), out.end());
    return out;
}

bool TextSplitter::extractPageImages(
    const std::optional<PythonObject>& handler, int pageNo, const std::string& pageDir, const std::string& stem) const
{
    const PythonValue handlerArg = handler ? PythonValue(*handler) : PythonValue::none();
    const auto result = m_module.callMethod("extract_page_images", { handlerArg, pageNo, pageDir, stem });
    // Only a nonzero integer counts as success; None or a non-integer result gives false.
    return result && result->toInteger().value_or(0) != 0;
}

void TextSplitter::cancelPrograms(const PythonObject& handler) const
{
    (void)m_module.callMethod("cancel_programs", { PythonValue(handler) });
}

} // namespace vb
