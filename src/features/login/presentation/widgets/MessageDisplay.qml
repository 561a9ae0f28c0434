import QtQuick
import QtQuick.Controls.Material

// One message in large type, in a box one fifth of the window high; a longer text scrolls inside the box.
Item {
    id: display

    /// The text to show, or undefined for none (an empty box of the usual height).
    required property var message

    height: Window.height / 5

    Accessible.role: Accessible.StaticText
    Accessible.name: text.text

    Flickable {
        anchors.fill: parent
        contentHeight: text.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ScrollIndicator.vertical: ScrollIndicator {}

        Label {
            id: text

            objectName: "messageText"
            width: parent.width
            text: display.message ?? ""
            font.pixelSize: 25
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
    }
}
