#include "features/login/presentation/bridge/composing.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>

namespace tolvane {

Composing::Composing(QObject* parent) : QObject(parent) {}

void Composing::commit(QQuickItem* field) {
    if (!field) {
        return;
    }
    if (field->hasActiveFocus()) {
        QGuiApplication::inputMethod()->commit();
    }
    const QString composed = field->property("preeditText").toString();
    if (composed.isEmpty()) {
        return;
    }
    QInputMethodEvent committed;
    committed.setCommitString(composed);
    QCoreApplication::sendEvent(field, &committed);
    if (field->hasActiveFocus()) {
        QGuiApplication::inputMethod()->reset(); // it composes nothing the field has not taken now
    }
}

} // namespace tolvane
