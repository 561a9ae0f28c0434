import QtQuick
import QtQuick.Controls.Material

// The toolkit's floor for the login screen: the same controls and style, drawn from one static file with no
// C++ behind it. The start-up benchmark measures the app against this.
ApplicationWindow {
    title: "Tolvane "
    width: 400
    height: 720
    visible: true
    Material.primary: "#6A1B9A"
    Material.accent: "#8E24AA"

    Page {
        anchors.fill: parent
        header: ToolBar {
            id: bar
            // Drawn as the app draws it: without the style's shadow layer under the software renderer.
            Binding { target: bar.background; property: "layer.enabled"; value: false; when: bar.GraphicsInfo.api === GraphicsInfo.Software }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                x: 16
                text: "Tolvane : Login"
                font.pixelSize: 20
                color: "white"
            }
        }

        Column {
            width: parent.width

            Item { width: 1; height: 10 }
            Item {
                width: parent.width
                height: 720 / 5
                Label {
                    objectName: "message"
                    width: parent.width
                    visible: !busy.visible
                    text: "Please keyin username and password to login"
                    font.pixelSize: 25
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
                // Shown on a press, as the app's status area shows its own; made after the first frame, as
                // the app makes its own, so that starting is measured alike.
                Loader {
                    id: busy
                    objectName: "busy"
                    anchors.centerIn: parent
                    visible: false
                    active: false
                    sourceComponent: BusyIndicator { running: busy.visible }
                }
                Connections {
                    target: busy.Window.window
                    enabled: !busy.active
                    function onFrameSwapped() { busy.active = true }
                }
            }
            Item { width: 1; height: 20 }
            TextField { width: parent.width; placeholderText: "username" }
            Item { width: 1; height: 10 }
            TextField {
                width: parent.width; placeholderText: "password"; echoMode: TextInput.Password; rightPadding: 48
                ToolButton {
                    anchors.right: parent.right; anchors.verticalCenter: parent.verticalCenter
                    width: 48; height: 48; padding: 12; checkable: true
                    contentItem: Item {
                        implicitWidth: 24; implicitHeight: 24
                        Rectangle { anchors.centerIn: parent; width: 22; height: 14; radius: 7; color: "transparent"; border.width: 2 }
                        Rectangle { anchors.centerIn: parent; width: 6; height: 6; radius: 3 }
                        Rectangle { anchors.centerIn: parent; width: 2; height: 26; rotation: -45; antialiasing: true }
                    }
                }
            }
            Item { width: 1; height: 10 }
            Row {
                width: parent.width
                Item { id: spacer; width: 200; height: 1 }
                Button {
                    id: button
                    width: parent.width - spacer.width; text: "Login"; Material.background: Material.accent; Material.foreground: "white"
                    Binding { target: button.background; property: "layer.enabled"; value: false; when: button.GraphicsInfo.api === GraphicsInfo.Software }
                }
            }
        }
    }
}
