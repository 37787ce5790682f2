#pragma once

namespace tig_gamma {
class Engine;
}

namespace vb::store {

// The opaque handle of an open vector table. The vector layer owns the table for the life of the process; a null
// handle means the table could not be opened.
using VectorEngine = tig_gamma::Engine*;

} // namespace vb::store
