import QtQuick
import QtQuick.Controls.Material

// The busy indicator, centred in a box one quarter of the window high. To the accessibility bus it is one
// progress bar without a value, named for what is going on, and only while shown; so is its animation.
Item {
    id: busy

    height: Window.height / 4

    Accessible.role: Accessible.ProgressBar
    Accessible.name: qsTr("Signing in")
    Accessible.ignored: !busy.visible

    BusyIndicator {
        objectName: "busyIndicator"
        anchors.centerIn: parent
        // Material draws its stroke at one twelfth of this size: 48 gives a stroke of 4.
        implicitWidth: 48 + leftPadding + rightPadding
        implicitHeight: 48 + topPadding + bottomPadding
        running: busy.visible
        Accessible.ignored: true // an indicator has no role on the bus; the box speaks for it
    }
}
