#include "platform/ocr/OcrEngine.h"

#include "platform/core/Result.h"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <leptonica/allheaders.h>

#include <algorithm>
#include <mutex>
#include <optional>

namespace vb {

namespace {

// Pictures beyond this many pixels are refused before decoding: no page image needs them, a hostile file may ask.
constexpr double maxPixels = 150.0e6;

struct PixDeleter {
    void operator()(Pix* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

// Leptonica reports every unreadable file on stderr; the caller gets the failure as a result instead.
void quietLeptonica()
{
    static std::once_flag once;
    std::call_once(once, [] { setMsgSeverity(L_SEVERITY_NONE); });
}

// Decodes the image and brings it to a depth tesseract takes (1, 8 or 32 bits, no colour map, no transparency).
Result<PixPtr> loadImage(const std::string& path)
{
    quietLeptonica();
    l_int32 format = 0;
    l_int32 width = 0;
    l_int32 height = 0;
    l_int32 bps = 0;
    l_int32 spp = 0;
    l_int32 colormap = 0;
    if (pixReadHeader(path.c_str(), &format, &width, &height, &bps, &spp, &colormap) != 0) {
        FILE* probe = std::fopen(path.c_str(), "rb");
        if (!probe) {
            return ResultFailure{ "the file cannot be opened" };
        }
        std::fclose(probe);
        return ResultFailure{ "not an image this recogniser can decode" };
    }
    if (width <= 0 || height <= 0 || static_cast<double>(width) * height > maxPixels) {
        return ResultFailure{ "image size " + std::to_string(width) + "x" + std::to_string(height) + " refused" };
    }
    PixPtr pix(pixRead(path.c_str()));
    if (!pix) {
        return ResultFailure{ "the image data cannot be decoded" };
    }
    if (pixGetColormap(pix.get())) {
        pix.reset(pixRemoveColormap(pix.get(), REMOVE_CMAP_BASED_ON_SRC));
    }
    if (pix && pixGetSpp(pix.get()) == 4) {
        pix.reset(pixAlphaBlendUniform(pix.get(), 0xFFFFFF00));
    }
    if (pix) {
        const l_int32 depth = pixGetDepth(pix.get());
        if (depth != 1 && depth != 8 && depth != 32) {
            pix.reset(pixConvertTo8(pix.get(), 0));
        }
    }
    if (!pix) {
        return ResultFailure{ "the image cannot be converted for recognition" };
    }
    return pix;
}

// Tesseract splits its network evaluation over an OpenMP team of its own. With one engine on each of several
// ingestion threads those teams oversubscribe the cores and their spinning workers slow every recognition down
// tenfold; the calling thread is the unit of parallelism here, so its recognition gets a team of one. (The limit
// applies to this thread for the duration of the call only.)
int recognizeOnThisThreadOnly(tesseract::TessBaseAPI& api, tesseract::ETEXT_DESC& monitor)
{
    int rc = -1;
#pragma omp teams num_teams(1) thread_limit(1)
    {
        rc = api.Recognize(&monitor);
    }
    return rc;
}

std::string trimLine(const char* text)
{
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) {
        s.pop_back();
    }
    return s;
}

struct Symbol {
    std::string best;
    std::string second; // empty when the recogniser offered no other reading
    float margin = 100; // confidence of best minus that of second
    bool spaceBefore = false;
};

// Builds a line's candidates: the line as recognised, then readings with one uncertain symbol swapped for the
// recogniser's next choice, least certain first.
std::vector<OcrCandidate> lineCandidates(
    const std::string& best, float confidence, const std::vector<Symbol>& symbols, std::size_t maxCandidates)
{
    std::vector<OcrCandidate> out{ { best, confidence / 100.0f } };
    std::vector<std::size_t> uncertain;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        if (!symbols[i].second.empty()) {
            uncertain.push_back(i);
        }
    }
    std::stable_sort(uncertain.begin(), uncertain.end(),
        [&](std::size_t a, std::size_t b) { return symbols[a].margin < symbols[b].margin; });
    for (const std::size_t swap : uncertain) {
        if (out.size() >= maxCandidates) {
            break;
        }
        std::string text;
        for (std::size_t i = 0; i < symbols.size(); ++i) {
            if (symbols[i].spaceBefore && !text.empty()) {
                text += ' ';
            }
            text += i == swap ? symbols[i].second : symbols[i].best;
        }
        const bool seen = std::any_of(out.begin(), out.end(), [&](const OcrCandidate& c) { return c.text == text; });
        if (!seen) {
            const float c = std::clamp(confidence - symbols[swap].margin, 0.0f, confidence) / 100.0f;
            out.push_back({ std::move(text), std::min(c, out.back().confidence) });
        }
    }
    return out;
}

} // namespace

std::string OcrResult::bestText() const
{
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            out += ' ';
        }
        out += lines[i].candidates.empty() ? std::string() : lines[i].candidates.front().text;
    }
    return out;
}

struct OcrEngine::Impl {
    Options options;
    std::unique_ptr<tesseract::TessBaseAPI> api;
    std::optional<std::string> initError; // set once the language data failed to load

    bool ensureStarted()
    {
        if (api) {
            return true;
        }
        if (initError) {
            return false;
        }
        auto engine = std::make_unique<tesseract::TessBaseAPI>();
        const char* dataPath = options.dataPath.empty() ? nullptr : options.dataPath.c_str();
        int rc = 0;
        {
            // Loading touches tesseract's process-wide parameters, so engines load one at a time; the global
            // "debug_file" (where tesseract's own chatter goes: nowhere, failures come back as results) is set by
            // the first load only, before any engine can be reading it.
            static std::mutex loadMutex;
            static bool quieted = false;
            std::lock_guard lock(loadMutex);
            std::vector<std::string> names;
            std::vector<std::string> values;
            if (!quieted) {
                names.emplace_back("debug_file");
                values.emplace_back("/dev/null");
            }
            rc = engine->Init(
                dataPath, options.language.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false);
            quieted = quieted || rc == 0;
        }
        if (rc != 0) {
            initError = "cannot load the OCR language data \"" + options.language + "\""
                + (options.dataPath.empty() ? std::string() : " from " + options.dataPath);
            return false;
        }
        engine->SetPageSegMode(tesseract::PSM_AUTO);
        // Keep the recogniser's other readings of each symbol, for the candidates of a line.
        engine->SetVariable("lstm_choice_mode", "2");
        api = std::move(engine);
        return true;
    }

    OcrResult recognize(const std::string& path)
    {
        OcrResult result;
        auto pix = loadImage(path);
        if (!pix) {
            result.error = OcrError::unreadableImage;
            result.message = path + ": " + pix.error();
            return result;
        }
        if (!ensureStarted()) {
            result.error = OcrError::recognitionFailed;
            result.message = *initError;
            return result;
        }
        if (pixGetWidth(pix->get()) < 4 || pixGetHeight(pix->get()) < 4) {
            return result; // too small to hold a letter
        }
        api->SetImage(pix->get());
        const l_int32 dpi = pixGetXRes(pix->get());
        api->SetSourceResolution(dpi >= 70 && dpi <= 2400 ? dpi : 300);
        tesseract::ETEXT_DESC monitor;
        monitor.set_deadline_msecs(static_cast<int>(options.timeLimit.count()));
        const int rc = recognizeOnThisThreadOnly(*api, monitor);
        if (rc != 0 || monitor.deadline_exceeded()) {
            result.error = OcrError::recognitionFailed;
            result.message = monitor.deadline_exceeded()
                ? "recognition took longer than " + std::to_string(options.timeLimit.count()) + " ms"
                : "the recogniser could not process the image";
            api->Clear();
            return result;
        }
        collect(result);
        api->Clear();
        return result;
    }

    void collect(OcrResult& result)
    {
        std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
        if (!it || it->Empty(tesseract::RIL_SYMBOL)) {
            return;
        }
        std::string line;
        float confidence = 0;
        std::vector<Symbol> symbols;
        auto finishLine = [&] {
            if (!line.empty()) {
                result.lines.push_back({ lineCandidates(line, confidence, symbols, options.maxCandidates) });
            }
            line.clear();
            symbols.clear();
        };
        do {
            if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
                finishLine();
                std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
                line = trimLine(text.get());
                confidence = it->Confidence(tesseract::RIL_TEXTLINE);
            }
            Symbol symbol;
            symbol.spaceBefore = it->IsAtBeginningOf(tesseract::RIL_WORD);
            std::unique_ptr<char[]> best(it->GetUTF8Text(tesseract::RIL_SYMBOL));
            symbol.best = best ? best.get() : "";
            tesseract::ChoiceIterator choices(*it);
            const float bestConfidence = choices.Confidence();
            while (choices.Next()) {
                const char* alternative = choices.GetUTF8Text();
                if (alternative && *alternative && symbol.best != alternative) {
                    symbol.second = alternative;
                    symbol.margin = bestConfidence - choices.Confidence();
                    break;
                }
            }
            symbols.push_back(std::move(symbol));
        } while (it->Next(tesseract::RIL_SYMBOL));
        finishLine();
    }
};

OcrEngine::OcrEngine()
    : OcrEngine(Options())
{
}

OcrEngine::OcrEngine(Options options)
    : m_impl(std::make_unique<Impl>())
{
    if (options.maxCandidates == 0) {
        options.maxCandidates = 1;
    }
    m_impl->options = std::move(options);
}

OcrEngine::~OcrEngine() = default;

OcrResult OcrEngine::recognizeFile(const std::string& imagePath)
{
    try {
        return m_impl->recognize(imagePath);
    } catch (const std::exception& e) {
        m_impl->api.reset();
        return { {}, OcrError::recognitionFailed, e.what() };
    }
}

OcrResult recognizeTextLines(const std::string& imagePath)
{
    thread_local OcrEngine engine;
    return engine.recognizeFile(imagePath);
}

} // namespace vb
