#pragma once

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>

namespace tolvane::test {

/// The real shell, loaded from the QML module into a window on the offscreen platform, and the few acts
/// a person performs on it.
class AppWindow {
public:
    AppWindow();
    ~AppWindow();
    AppWindow(const AppWindow&) = delete;
    AppWindow& operator=(const AppWindow&) = delete;

    [[nodiscard]] QQuickWindow* window() const { return m_window; }
    [[nodiscard]] bool isLoaded() const { return m_window != nullptr; }

    /// The item with that objectName, inside the window's content.
    [[nodiscard]] QQuickItem* item(const QString& objectName) const;
    /// The text the status area shows, or "<busy>" while it shows the indicator.
    [[nodiscard]] QString statusText() const;
    /// The status area's box: its current view item.
    [[nodiscard]] QQuickItem* statusBox() const;

    void click(const QString& objectName);
    void type(const QString& objectName, const QString& text);
    /// Types ASCII text into whatever has the focus.
    void keys(const QString& text);
    void key(Qt::Key key);
    void resize(int width, int height);
    /// Saves what is drawn now as a PNG.
    bool save(const QString& path);
    /// The QML errors and warnings the engine reported, in order.
    [[nodiscard]] QStringList qmlWarnings() const;

private:
    QQmlApplicationEngine m_engine;
    QList<QQmlError> m_warnings;
    QQuickWindow* m_window = nullptr;
};

} // namespace tolvane::test
