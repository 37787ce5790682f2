#pragma once

#include <stdexcept>
#include <string>

namespace vb {

// A request the server refuses before any route runs (foreign Host or Origin, a body over the limit, a request it
// cannot read). Thrown where the refusal is found; HttpApiServer turns it into the reply in one place.
class ApiError : public std::runtime_error {
public:
    ApiError(int httpStatus, const std::string& message)
        : std::runtime_error(message)
        , m_httpStatus(httpStatus)
    {
    }

    [[nodiscard]] int httpStatus() const { return m_httpStatus; }

private:
    int m_httpStatus;
};

// The JSON body of a refusal: {"Code": status, "Message": text}.
[[nodiscard]] std::string apiErrorBody(const ApiError& error);

} // namespace vb
