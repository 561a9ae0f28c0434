import QtQuick
import QtQuick.Controls.Material

// The busy indicator, centred in a box one quarter of the window high.
Item {
    height: Window.height / 4

    Accessible.role: Accessible.Indicator
    Accessible.name: qsTr("Signing in")

    BusyIndicator {
        objectName: "busyIndicator"
        anchors.centerIn: parent
        // Material draws its stroke at one twelfth of this size: 48 gives a stroke of 4.
        implicitWidth: 48 + leftPadding + rightPadding
        implicitHeight: 48 + topPadding + bottomPadding
        running: true
    }
}
