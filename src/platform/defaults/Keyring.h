#pragma once

#include <QString>

namespace vb {

// The desktop keyring as the secret store uses it: KeyringClient is the real one; a test gives one of its own to
// make the keyring take or refuse a key.
//
// Thread contract: every member may be called from any thread, several at once.
class Keyring {
public:
    enum class Outcome { ok, notFound, unavailable };
    struct Reply {
        Outcome outcome = Outcome::unavailable;
        QString text;
    };

    virtual ~Keyring() = default;

    [[nodiscard]] virtual Reply read(const QString& name) = 0;
    [[nodiscard]] virtual Outcome write(const QString& name, const QString& secret) = 0;
    virtual Outcome remove(const QString& name) = 0;
};

} // namespace vb
