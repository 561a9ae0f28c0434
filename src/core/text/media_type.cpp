#include "core/text/media_type.h"

#include "core/text/ascii_case.h"

#include <array>
#include <string_view>

namespace tolvane {
namespace {

// tchar: letters, digits and "!#$%&'*+-.^_`|~", looked up per byte.
constexpr auto kTokenChars = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) {
        table[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
    for (const char c : std::string_view("!#$%&'*+-.^_`|~")) {
        table[static_cast<unsigned char>(c)] = true;
    }
    return table;
}();

bool isTokenChar(char c) {
    return kTokenChars[static_cast<unsigned char>(c)];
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
    QByteArrayView token() {
        const char* const begin = m_text.data() + m_pos;
        const char* const end = m_text.data() + m_text.size();
        const char* p = begin;
        while (p != end && isTokenChar(*p)) {
            ++p;
        }
        m_pos += p - begin;
        return {begin, p - begin};
    }
    // After the opening quote. The value is a view of the text, or of `unescaped` when it had escapes.
    std::optional<QByteArrayView> quotedString(QByteArray& unescaped) {
        const auto start = m_pos;
        bool escaped = false;
        while (!atEnd()) {
            const char c = m_text[m_pos++];
            if (c == '"') {
                if (!escaped) {
                    return m_text.sliced(start, m_pos - 1 - start);
                }
                unescaped.clear();
                for (auto i = start; i < m_pos - 1; ++i) {
                    i += m_text[i] == '\\' ? 1 : 0;
                    unescaped += m_text[i];
                }
                return QByteArrayView(unescaped);
            }
            if (c == '\\') {
                if (atEnd() || !isQuotedTextChar(peek())) {
                    return std::nullopt;
                }
                escaped = true;
                ++m_pos;
            } else if (!isQuotedTextChar(c)) {
                return std::nullopt;
            }
        }
        return std::nullopt; // no closing quote
    }

private:
    QByteArrayView m_text;
    qsizetype m_pos = 0;
};

// Reads the text as a media type without copying it: hands the type and subtype, then each parameter
// (name as sent, value unescaped) to the callbacks. The views live only during the call. False when the
// text is not a valid media type; the callbacks may already have been called by then.
template <typename OnType, typename OnParameter>
bool read(QByteArrayView text, OnType&& onType, OnParameter&& onParameter) {
    Reader in(text.trimmed());
    const auto type = in.token();
    if (type.isEmpty() || !in.take('/')) {
        return false;
    }
    const auto subtype = in.token();
    if (subtype.isEmpty()) {
        return false;
    }
    onType(type, subtype);
    QByteArray unescaped;
    while (true) {
        in.skipWhite();
        if (in.atEnd()) {
            return true;
        }
        if (!in.take(';')) {
            return false;
        }
        in.skipWhite();
        if (in.atEnd() || in.peek() == ';') {
            continue; // an empty parameter is allowed
        }
        const auto name = in.token();
        if (name.isEmpty() || !in.take('=')) {
            return false;
        }
        std::optional<QByteArrayView> value;
        if (in.take('"')) {
            value = in.quotedString(unescaped);
        } else if (const auto token = in.token(); !token.isEmpty()) {
            value = token;
        }
        if (!value) {
            return false;
        }
        onParameter(name, *value);
    }
}

} // namespace

std::optional<MediaType> MediaType::parse(QByteArrayView text) {
    MediaType result;
    const bool valid = read(
        text,
        [&](QByteArrayView typeText, QByteArrayView subtypeText) {
            result.type = typeText.toByteArray().toLower();
            result.subtype = subtypeText.toByteArray().toLower();
        },
        [&](QByteArrayView name, QByteArrayView value) {
            result.parameters.emplace_back(name.toByteArray().toLower(), value.toByteArray());
        });
    return valid ? std::optional(std::move(result)) : std::nullopt;
}

bool MediaType::forEachParameter(QByteArrayView text,
                                 const std::function<void(QByteArrayView, QByteArrayView)>& visit) {
    return read(
        text, [](QByteArrayView, QByteArrayView) {}, visit);
}

std::optional<QByteArray> MediaType::parameter(QByteArrayView name) const {
    for (const auto& [key, value] : parameters) {
        if (equalsIgnoringAsciiCase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

} // namespace tolvane
