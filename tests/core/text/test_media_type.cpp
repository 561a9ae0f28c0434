/*
 * Runs the shared media type rows through two readers, one that builds a value and one that only
 * walks the parameters, and requires the same verdict from both and the same parameter names in
 * the same order.
 */
#include "core/text/media_type.h"
#include "support/text_rows.h"

#include <QTest>

using namespace tolvane;

class TestMediaType : public QObject {
    Q_OBJECT

private slots:
    void parsesMediaTypes_data() { test::addMediaTypeRows(); }
    void parsesMediaTypes() {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        QFETCH(QByteArray, charset);
        const auto mediaType = MediaType::parse(text);
        QCOMPARE(mediaType.has_value(), valid);
        if (valid) {
            // Asked for in capitals, so the lookup has to ignore case; an absent charset counts as
            // empty.
            QCOMPARE(mediaType->parameter("CHARSET").value_or(QByteArray()), charset);
        }
        // Checking without building agrees with parsing.
        QList<QByteArray> names;
        QCOMPARE(MediaType::forEachParameter(text,
                                             [&](QByteArrayView name, QByteArrayView) {
                                                 names.append(name.toByteArray().toLower());
                                             }),
                 valid);
        // For invalid text only the verdict counts, and names gathered before the walk failed are
        // not compared.
        if (valid) {
            QList<QByteArray> parsedNames;
            for (const auto& parameter : mediaType->parameters) {
                parsedNames.append(parameter.first);
            }
            QCOMPARE(names, parsedNames);
        }
    }
};

QTEST_GUILESS_MAIN(TestMediaType)
#include "test_media_type.moc"
