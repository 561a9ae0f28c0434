import QtQuick
import QtQuick.Controls.Material

// One message in large type, in a box one fifth of the window high; a longer text scrolls inside the box.
// The text itself is the one accessible element: static text whose name is what the box shows.
Item {
    id: display

    /// The text to show, or undefined for none (an empty box of the usual height).
    required property var message

    height: Window.height / 5

    Flickable {
        id: flick

        anchors.fill: parent
        contentHeight: text.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        // Made only for a message taller than its box: nothing else scrolls.
        ScrollIndicator.vertical: indicator.item as ScrollIndicator

        Loader {
            id: indicator

            active: flick.contentHeight > flick.height
            sourceComponent: ScrollIndicator {
                Accessible.ignored: true // drawn only while scrolling; nothing to say
            }
        }

        Label {
            id: text

            objectName: "messageText"
            width: parent.width
            text: display.message ?? ""
            // The service's words, shown as sent: markup in them is text, never rich text that could
            // restyle the screen or fetch an image from anywhere.
            textFormat: Text.PlainText
            font.pixelSize: 25
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text.text
        }
    }
}
