#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace vb {

// One reading of a recognised line, with the recogniser's confidence in it (0 to 1).
struct OcrCandidate {
    std::string text;
    float confidence = 0;
};

// A recognised line of text: its candidate readings, best first (never empty).
struct OcrLine {
    std::vector<OcrCandidate> candidates;
};

enum class OcrError {
    none,
    unreadableImage, // the file cannot be opened or decoded as an image
    recognitionFailed, // the image was decoded but recognition failed; the message says why
};

struct OcrResult {
    std::vector<OcrLine> lines; // in reading order
    OcrError error = OcrError::none;
    std::string message;

    [[nodiscard]] bool ok() const { return error == OcrError::none; }
    // The best candidate of each line, joined by single spaces.
    [[nodiscard]] std::string bestText() const;
};

// Text recognition (tesseract with the English language data) on image files: PNG, JPEG, TIFF, PNM, GIF, WebP
// and BMP, any depth, with or without transparency (composed on white).
//
// Thread contract: an engine is used by one thread at a time (it may move between threads). Use
// recognizeTextLines() to get one engine per calling thread.
class OcrEngine final {
public:
    struct Options {
        std::string dataPath; // folder of the .traineddata files; empty for tesseract's own default
        std::string language = "eng";
        std::size_t maxCandidates = 3; // per line
        // Recognition of one image ends with recognitionFailed after this long (a huge, noisy picture).
        std::chrono::milliseconds timeLimit{ 60000 };
    };

    OcrEngine();
    explicit OcrEngine(Options options);
    ~OcrEngine();
    OcrEngine(const OcrEngine&) = delete;
    OcrEngine& operator=(const OcrEngine&) = delete;

    // Recognises the text of the image at `imagePath`. The language data is loaded on the first call; when it
    // cannot be, every call fails with recognitionFailed.
    [[nodiscard]] OcrResult recognizeFile(const std::string& imagePath);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Recognises the text of an image file with the calling thread's engine, created on the thread's first call and
// kept for the thread's life. May be called from any number of threads at once.
[[nodiscard]] OcrResult recognizeTextLines(const std::string& imagePath);

} // namespace vb
