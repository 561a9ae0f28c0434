#include "core/text/media_type.h"

namespace tolvane {
namespace {

bool isTokenChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')) {
        return true;
    }
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isWhite(char c) {
    return c == ' ' || c == '\t';
}

// qdtext and the escaped character of a quoted-pair: HTAB, SP, visible ASCII and obs-text (0x80-0xFF).
bool isQuotedTextChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7f);
}

class Reader {
public:
    explicit Reader(QByteArrayView text) : m_text(text) {}

    [[nodiscard]] bool atEnd() const { return m_pos >= m_text.size(); }
    [[nodiscard]] char peek() const { return m_text[m_pos]; }
    bool take(char c) {
        if (!atEnd() && peek() == c) {
            ++m_pos;
            return true;
        }
        return false;
    }
    void skipWhite() {
        while (!atEnd() && isWhite(peek())) {
            ++m_pos;
        }
    }
    QByteArray token() {
        const auto start = m_pos;
        while (!atEnd() && isTokenChar(peek())) {
            ++m_pos;
        }
        return m_text.sliced(start, m_pos - start).toByteArray();
    }
    std::optional<QByteArray> quotedString() {
        QByteArray value;
        while (!atEnd()) {
            const char c = m_text[m_pos++];
            if (c == '"') {
                return value;
            }
            if (c == '\\') {
                if (atEnd() || !isQuotedTextChar(peek())) {
                    return std::nullopt;
                }
                value += m_text[m_pos++];
            } else if (isQuotedTextChar(c)) {
                value += c;
            } else {
                return std::nullopt;
            }
        }
        return std::nullopt; // no closing quote
    }

private:
    QByteArrayView m_text;
    qsizetype m_pos = 0;
};

} // namespace

std::optional<MediaType> MediaType::parse(QByteArrayView text) {
    Reader in(text.trimmed());
    MediaType result;
    result.type = in.token().toLower();
    if (result.type.isEmpty() || !in.take('/')) {
        return std::nullopt;
    }
    result.subtype = in.token().toLower();
    if (result.subtype.isEmpty()) {
        return std::nullopt;
    }
    while (true) {
        in.skipWhite();
        if (in.atEnd()) {
            return result;
        }
        if (!in.take(';')) {
            return std::nullopt;
        }
        in.skipWhite();
        if (in.atEnd() || in.peek() == ';') {
            continue; // an empty parameter is allowed
        }
        QByteArray name = in.token().toLower();
        if (name.isEmpty() || !in.take('=')) {
            return std::nullopt;
        }
        std::optional<QByteArray> value;
        if (in.take('"')) {
            value = in.quotedString();
        } else {
            value = in.token();
            if (value->isEmpty()) {
                value.reset();
            }
        }
        if (!value) {
            return std::nullopt;
        }
        result.parameters.emplace_back(std::move(name), std::move(*value));
    }
}

std::optional<QByteArray> MediaType::parameter(QByteArrayView name) const {
    for (const auto& [key, value] : parameters) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

} // namespace tolvane
