import QtQuick
import QtQuick.Controls.Material
import Tolvane.Login

// The application shell: title, theme, the one locale, and the login page as its only screen.
ApplicationWindow {
    id: app

    /// The locales the app supports: exactly one.
    readonly property var supportedLocales: ["en_US"]

    title: "Tolvane "
    width: 400
    height: 720
    visible: true
    // qmllint disable type
    // Qt 6.4's type information for ApplicationWindow lacks the QLocale type of this property.
    locale: Qt.locale("en_US")
    // qmllint enable type

    Material.theme: Material.Light
    Material.primary: "#6A1B9A"
    Material.accent: "#8E24AA"

    LoginPage {
        anchors.fill: parent
    }
}
