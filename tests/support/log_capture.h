/*
 * Takes over Qt's process-wide message handler for the lifetime of an object and stores what
 * arrives in one static list, which the static queries then filter. Construction empties the list,
 * so a capture starts without the lines of an earlier one. Destruction puts the previous handler
 * back but leaves the list, so the queries still answer afterwards. Captures that overlap share
 * the list and have to end in reverse order of creation, or a handler already replaced comes back.
 */
#pragma once

#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <iterator>

namespace tolvane::test {

/// Every message logged while it lives, with debug output of the app's categories turned on.
class LogCapture {
public:
    struct Line {
        QtMsgType type;
        QString category;
        QString text;
    };

    LogCapture() {
        s_lines.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("tolvane.*=true"));
        // Qt takes a plain function pointer here, so the lambda can capture nothing; that is why
        // the lines are static rather than a member of the object.
        m_previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
                s_lines.append({type, QString::fromUtf8(context.category), text});
            });
    }
    ~LogCapture() {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    LogCapture(LogCapture&&) = delete;
    LogCapture& operator=(LogCapture&&) = delete;

    [[nodiscard]] static QList<Line> warnings() {
        QList<Line> found;
        std::copy_if(s_lines.begin(), s_lines.end(), std::back_inserter(found),
                     [](const Line& line) { return line.type == QtWarningMsg; });
        return found;
    }
    [[nodiscard]] static bool anyContains(const QString& text) {
        return std::any_of(s_lines.begin(), s_lines.end(),
                           [&](const Line& line) { return line.text.contains(text); });
    }

    /// Every line logged in that category so far, in order.
    [[nodiscard]] static QStringList linesOf(const QString& category) {
        QStringList found;
        for (const auto& line : s_lines) {
            if (line.category == category) {
                found.append(line.text);
            }
        }
        return found;
    }

private:
    static inline QList<Line> s_lines;
    QtMessageHandler m_previous = nullptr;
};

} // namespace tolvane::test
