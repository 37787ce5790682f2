#pragma once

// The real services of the document store, as the application wires them.

#include "store/StoreServices.h"

#include <memory>

namespace vb::store {

// The store file's cipher: AES under the machine-bound key text, built anew at every use and never kept.
[[nodiscard]] std::shared_ptr<StoreCipher> machineBoundCipher();

// Every service the application's store uses: the data directory (initPersistRootDir), the machine-bound cipher,
// the vector tables, the sentence embedding, the PDF worker pool, text recognition and the embedded interpreter.
// The start-up hook is left empty for the application to set.
[[nodiscard]] StoreServices defaultStoreServices();

} // namespace vb::store
