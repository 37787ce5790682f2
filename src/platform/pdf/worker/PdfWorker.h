#pragma once

// The PDF worker's request handling, apart from its process set-up, so the same code serves the worker program and
// can be driven in-process. Poppler stays behind the private implementation.
//
// Thread contract: one Worker serves one connection from one thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vb::pdfworker {

struct Reply {
    std::uint8_t status = 0; // a pdfwire::Status
    std::string payload;
};

class Worker final {
public:
    Worker();
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Answers one request (`op` is a pdfwire::Op byte; any other byte is answered as failed). Never throws.
    Reply handle(std::uint8_t op, const std::string& payload);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Reads requests from `in` and answers them on `out` through `handle`, in order (a close request gets no answer),
// until the input ends or a frame is malformed. False when an answer could not be written.
using RequestHandler = std::function<Reply(std::uint8_t op, const std::string& payload)>;
bool serve(int in, int out, const RequestHandler& handle);

} // namespace vb::pdfworker
