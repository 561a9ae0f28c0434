#include "features/login/data/datasources/login_answer.h"

#include "core/error/exception.h"
#include "core/text/charset.h"
#include "features/login/data/models/json_fields.h"

#include <cstring>

namespace tolvane {
namespace {

nlohmann::json parseJson(const QByteArray& utf8) {
    // The parser takes a NUL byte outside a string for the end of its input and leaves the rest unread. No
    // JSON text holds one (inside a string it must be escaped), so a NUL anywhere is not JSON.
    if (std::memchr(utf8.constData(), 0, static_cast<std::size_t>(utf8.size())) != nullptr) {
        throw FormatException("the answer is not JSON: it holds a NUL byte");
    }
    try {
        // No callback and no comments: strict RFC 8259.
        return nlohmann::json::parse(utf8.begin(), utf8.end());
    } catch (const nlohmann::json::parse_error& error) {
        // The parser's own text quotes the bytes it last read, which may be part of a token: only the place.
        throw FormatException("the answer is not JSON: a syntax error at byte " + std::to_string(error.byte));
    } catch (const nlohmann::json::exception&) {
        // out_of_range: a number too large for a double (1E400) cannot be read either.
        throw FormatException("the answer is not JSON: a number out of range");
    }
}

} // namespace

QString encodeLoginRequest(const std::optional<QString>& username, const std::optional<QString>& password) {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["username"] = textOrNull(username);
    body["password"] = textOrNull(password);
    return QString::fromStdString(body.dump());
}

std::shared_ptr<const UserModel> readLoginAnswer(const HttpResponse& answer) {
    if (answer.statusCode != 200) {
        throw LoginException(QStringLiteral("Server Error %1").arg(answer.statusCode));
    }
    // From here on the answer is UTF-8, whatever charset it came in.
    const QByteArray utf8 = utf8Body(answer.header("content-type"), answer.body);
    const auto json = parseJson(utf8);
    if (json.is_null()) {
        // The body as sent, blanks and any byte-order mark kept.
        throw LoginException(QStringLiteral("Invalid ServerResponse Body :  ") +
                             decodeText(utf8, Charset::Utf8));
    }
    if (!json.is_object()) {
        throw TypeError(std::string("the answer is a ") + json.type_name() + ", not an object");
    }
    const auto status = json.find("status");
    if (status != json.end() && status->is_string() &&
        std::string_view(status->get_ref<const std::string&>()) == "OK") {
        const auto user = json.find("user");
        if (user != json.end() && !user->is_object() && !user->is_null()) {
            throw TypeError(std::string("\"user\" is a ") + user->type_name() + ", not an object");
        }
        // Both arms are lvalues, so the member is read in place, not copied.
        static const nlohmann::json kAbsent;
        return std::make_shared<const UserModel>(UserModel::fromJson(user == json.end() ? kAbsent : *user));
    }
    // A refusal: the message is a text, or absent when missing or null.
    throw LoginException(optionalTextMember(json, "message"));
}

} // namespace tolvane
