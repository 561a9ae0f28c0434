import QtQuick
import QtQuick.Controls.Material
import Tolvane.Login

// The login page: app bar, then a scrolling column of the status area and the credentials form.
// It owns one LoginBloc, made on first use and closed when the page goes away.
Page {
    id: page

    objectName: "loginPage"

    header: ToolBar {
        id: bar

        objectName: "appBar"

        // The style draws the bar's shadow in a layer through a shader, which the software renderer cannot
        // run: there the layer would hide the bar, so it goes without.
        Binding {
            target: bar.background
            property: "layer.enabled"
            value: false
            when: bar.GraphicsInfo.api === GraphicsInfo.Software
        }

        Label {
            anchors.verticalCenter: parent.verticalCenter
            x: 16
            text: qsTr("Tolvane : Login")
            font.pixelSize: 20
            font.weight: Font.Medium
            color: "white"
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
    }

    LoginBlocProvider {
        id: blocProvider
    }

    Flickable {
        id: flick

        anchors.fill: parent
        contentHeight: column.height
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        // Made only once the page is taller than the window: nothing else scrolls.
        ScrollIndicator.vertical: indicator.item as ScrollIndicator

        Loader {
            id: indicator

            active: flick.contentHeight > flick.height
            sourceComponent: ScrollIndicator {
                Accessible.ignored: true // drawn only while scrolling; nothing to say
            }
        }

        Column {
            id: column

            width: parent.width

            Item {
                width: 1
                height: 10
            }

            StatusArea {
                objectName: "statusArea"
                width: column.width
                provider: blocProvider
            }

            Item {
                width: 1
                height: 20
            }

            LoginControl {
                objectName: "loginControl"
                width: column.width
                provider: blocProvider
            }
        }
    }
}
