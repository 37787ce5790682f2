/*
 * Three retrieval helpers: a field lookup on a packed hit, fitting an embedding to the query
 * width, and a stable longest-text-first ordering of hits.
 */
#include "chat/Retrieval.h"

#include <algorithm>

namespace vb {

const std::string* SearchHit::value(std::string_view name) const
{
    // Stops at the shorter list, so a hit with more names than values, or the reverse, is never
    // read past its end.
    const std::size_t count = std::min(names.size(), values.size());
    for (std::size_t k = 0; k < count; ++k) {
        if (names[k] == name) {
            return &values[k];
        }
    }
    return nullptr;
}

std::vector<float> toQueryVector(const std::vector<float>& vector)
{
    std::vector<float> query(kEmbeddingDimension, 0.0f);
    // Copies at most 512 floats: a 300-float input gets 212 trailing zeros, and a 600-float input
    // loses its last 88.
    std::copy_n(vector.begin(), std::min(vector.size(), query.size()), query.begin());
    return query;
}

void sortLongestTextFirst(SearchResult& hits)
{
    const auto textLength = [](const SearchHit& hit) {
        const auto* text = hit.value("text");
        return text ? text->size() : std::size_t{ 0 };
    };
    std::stable_sort(hits.begin(), hits.end(),
        [&](const SearchHit& a, const SearchHit& b) { return textLength(a) > textLength(b); });
}

} // namespace vb
