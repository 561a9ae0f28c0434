#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <functional>
#include <optional>
#include <utility>

namespace tolvane {

/// A media type as HTTP writes it: type "/" subtype *( OWS ";" OWS [ name "=" ( token / quoted-string ) ] ).
struct MediaType {
    QByteArray type;    ///< lower-cased
    QByteArray subtype; ///< lower-cased
    /// Names lower-cased, values as sent (quoted strings unescaped), in their order.
    QList<std::pair<QByteArray, QByteArray>> parameters;

    /// nullopt when the text is not a valid media type.
    static std::optional<MediaType> parse(QByteArrayView text);

    /// Checks the text as parse() does but builds nothing: hands each parameter, its name as sent and its
    /// value unescaped, to `visit` (views valid only during the call). False when the text is not a valid
    /// media type.
    static bool forEachParameter(QByteArrayView text,
                                 const std::function<void(QByteArrayView name, QByteArrayView value)>& visit);

    /// The first parameter of that name, found without regard to case.
    [[nodiscard]] std::optional<QByteArray> parameter(QByteArrayView name) const;
};

} // namespace tolvane
