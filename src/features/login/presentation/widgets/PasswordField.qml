import QtQuick
import QtQuick.Controls.Material
import Tolvane.Login

// The password field: hides what is typed, and shows it while the person asks to see it (the toggle at its
// trailing end). Hidden again whenever the window leaves the foreground, as it does when the app goes to the
// background or another window is chosen (an app switcher's snapshot or a shared screen must not show it),
// and when hide() is called (a login submitted).
OutlinedTextField {
    id: field

    /// Whether the typed password is shown.
    property bool shown: false

    function hide() {
        field.shown = false;
    }

    // Qt Quick raises accessibility events that carry the real text only for an item whose attached role is
    // editable text, and sets that role again when the field completes and whenever accessibility starts.
    // While hidden the field keeps another role, and its own interface (claimSecret) tells of its changes,
    // masked; shown, it is an ordinary text field to assistive tools. The bus sees that interface either
    // way, in the tree from the start.
    function keepRole() {
        const role = field.shown ? Accessible.EditableText : Accessible.Client;
        if (field.Accessible.role !== role) {
            field.Accessible.role = role;
        }
    }

    echoMode: shown ? TextInput.Normal : TextInput.Password
    // The same hints shown or hidden: no prediction, no learning, no capitals.
    inputMethodHints: Qt.ImhSensitiveData + Qt.ImhNoAutoUppercase + Qt.ImhNoPredictiveText + Qt.ImhHiddenText
    rightPadding: toggle.width // the text never runs under the toggle
    Accessible.onRoleChanged: field.keepRole()
    onShownChanged: field.keepRole()
    Component.onCompleted: field.keepRole()

    Connections {
        target: field.Window.window

        function onActiveChanged() {
            if (!field.Window.active) {
                field.hide();
            }
        }
    }

    ToolButton {
        id: toggle

        objectName: "showPasswordToggle"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: 48
        height: 48
        padding: 12
        checkable: true
        checked: field.shown
        // Reached with Tab from the field; a press leaves the focus and the caret where they are.
        focusPolicy: Qt.TabFocus
        // One name, and a checked state that says whether the password is shown (Qt's AT-SPI bridge presents a
        // checkable button as a check box). Qt 6.4's button neither says so before accessibility starts, nor
        // acts on the bus's actions by itself.
        Accessible.name: qsTr("Show password")
        Accessible.checkable: true
        Accessible.checked: toggle.checked
        Accessible.onPressAction: field.shown = !field.shown
        Accessible.onToggleAction: field.shown = !field.shown
        onToggled: field.shown = toggle.checked

        // An eye, struck through while the password is hidden: drawn here, since a phone or a bare desktop
        // has no icon theme.
        contentItem: Item {
            implicitWidth: 24
            implicitHeight: 24

            Rectangle {
                anchors.centerIn: parent
                width: 22
                height: 14
                radius: 7
                color: "transparent"
                border.width: 2
                border.color: toggle.visualFocus ? toggle.Material.accentColor : toggle.Material.foreground
            }

            Rectangle {
                anchors.centerIn: parent
                width: 6
                height: 6
                radius: 3
                color: toggle.visualFocus ? toggle.Material.accentColor : toggle.Material.foreground
            }

            Rectangle {
                objectName: "strike"
                anchors.centerIn: parent
                visible: !toggle.checked
                width: 2
                height: 26
                rotation: -45
                antialiasing: true
                color: toggle.visualFocus ? toggle.Material.accentColor : toggle.Material.foreground
            }
        }
    }
}
