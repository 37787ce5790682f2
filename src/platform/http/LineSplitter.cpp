/*
 * Keeps the unterminated tail of the body in m_pending between feed calls, so a line split across
 * pieces is joined before delivery, while lines lying wholly inside one piece are passed straight
 * from that piece. finish hands over the tail once the whole body has arrived.
 */
#include "platform/http/LineSplitter.h"

namespace vb::http {

namespace {

bool deliver(std::string_view line, const LineSplitter::LineHandler& onLine)
{
    // Removes one "\r" only: "a\r" becomes "a", "a\r\r" becomes "a\r".
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    // A null handler counts as going on.
    return !onLine || onLine(line);
}

} // namespace

LineSplitter::Outcome LineSplitter::feed(std::string_view bytes, const LineHandler& onLine)
{
    std::size_t start = 0;
    for (std::size_t eol; (eol = bytes.find('\n', start)) != std::string_view::npos; start = eol + 1) {
        bool goOn = true;
        if (m_pending.empty()) {
            goOn = deliver(bytes.substr(start, eol - start), onLine);
        } else {
            m_pending.append(bytes.substr(start, eol - start));
            goOn = deliver(m_pending, onLine);
            m_pending.clear();
        }
        // On a stop the rest of the piece is neither delivered nor kept.
        if (!goOn) {
            return Outcome::stopped;
        }
    }
    m_pending.append(bytes.substr(start));
    // The limit is checked on the open tail only, after every completed line has been delivered.
    return m_pending.size() > m_maxLineBytes ? Outcome::tooLong : Outcome::more;
}

bool LineSplitter::finish(const LineHandler& onLine)
{
    if (m_pending.empty()) {
        return true;
    }
    // Moved out first and cleared, since a moved-from string is valid but not certainly empty; the
    // splitter is empty whatever the handler returns.
    const std::string last = std::move(m_pending);
    m_pending.clear();
    return deliver(last, onLine);
}

} // namespace vb::http
