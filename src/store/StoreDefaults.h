#pragma once

// The real services of the document store, as the application wires them.

#include "store/StoreServices.h"

#include <memory>

namespace vb {
class PdfWorkerPool;
}

namespace vb::store {

// The store file's cipher: AES under the machine-bound key text, built anew at every use and never kept.
[[nodiscard]] std::shared_ptr<StoreCipher> machineBoundCipher();

// The English sentence embedding (512 values, or none for a text without a word).
[[nodiscard]] EmbeddingFunction sentenceEmbedding();

// The vector-table library.
[[nodiscard]] std::shared_ptr<VectorLayer> vectorTables();

// PDFs read in the worker processes of the shared pool, or of `pool`.
[[nodiscard]] std::shared_ptr<PdfReader> workerPdfReader();
[[nodiscard]] std::shared_ptr<PdfReader> workerPdfReader(std::shared_ptr<vb::PdfWorkerPool> pool);
// Text recognition with one engine per calling thread.
[[nodiscard]] std::shared_ptr<ImageTextReader> tesseractImageTextReader();

// Every service the application's store uses: the data directory (initPersistRootDir), the machine-bound cipher,
// the vector tables, the sentence embedding, the PDF worker pool, text recognition and the embedded interpreter.
// The start-up hook is left empty for the application to set.
[[nodiscard]] StoreServices defaultStoreServices();

} // namespace vb::store
