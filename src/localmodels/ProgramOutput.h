#pragma once

// Reading what the model programs and the listing program print.
//
// Thread contract: pure functions, callable from any thread.

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace vb::localmodels {

// The answer of the download program's repository listing.
struct ListingAnswer {
    enum class Kind { unrecognised, empty, modelNotExist, pytorch, gguf, mulGGUF };
    Kind kind = Kind::unrecognised;
    std::vector<QString> files; // for gguf (one) and mulGGUF (two or more), in the program's order
};

// "empty", "model_not_exist", "pytorch", "gguf:<file>" or "mul_gguf:<file>:<file>[:<file>...]", compared exactly;
// line breaks after the answer are ignored. An answer that is not UTF-8, matches none of these, or names a file
// that is not a plain GGUF file name is unrecognised.
[[nodiscard]] ListingAnswer parseListingAnswer(const std::string& output);

// The size query's answer in bytes: a decimal integer with line breaks around it; 0 for anything else (nothing
// printed, not UTF-8, not a number).
[[nodiscard]] double parseSizeAnswer(const std::string& output);

// The size field (the fifth blank-separated field) of one "ls -l" line; 0 when there is none.
[[nodiscard]] double parseListedFileSize(const std::string& output);

// The download percentage to publish: only when both sizes are known (> 0), clamped to 0..100.
[[nodiscard]] std::optional<double> downloadPercent(double receivedBytes, double totalBytes);

} // namespace vb::localmodels
