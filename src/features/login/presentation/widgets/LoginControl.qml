import QtQuick
import QtQuick.Controls.Material
import Tolvane.Login

// The credentials form. Keeps the fields' texts: undefined until a field is first changed, the empty text
// after it has been cleared. They are never reset after a login. Every change of a field's content is kept,
// however it was made: typed, pasted, or set by an assistive tool or a password filler.
Column {
    id: control

    required property LoginBlocProvider provider
    property var username
    property var password

    /// Submits the stored values exactly as they are, each field's word still being composed included, and
    /// hides the password if it was shown. Every way of submitting comes here.
    function dispatchLogin() {
        Composing.commit(usernameField);
        Composing.commit(passwordField);
        passwordField.hide();
        control.provider.dispatchLogin(control.username, control.password);
    }

    OutlinedTextField {
        id: usernameField

        objectName: "usernameField"
        width: control.width
        placeholderText: qsTr("username")
        // No auto-capitalisation or predictive text: "admin" must not become "Admin". The flags are distinct
        // bits, so + is |; Qt 6.4's QML compiler compiles + to C++ but leaves | to the interpreter.
        inputMethodHints: Qt.ImhNoAutoUppercase + Qt.ImhNoPredictiveText
        Accessible.role: Accessible.EditableText // in the tree from the start; named where it is claimed
        onTextChanged: {
            control.username = text;
            Announcement.withdraw(); // the person types again: the last outcome is told
        }
        onAccepted: passwordField.forceActiveFocus()
        // Qt 6.4's own interface offers the bus no way to write the field: a form filler could not set it.
        // Its accessible name is the one given here.
        Component.onCompleted: AccessibleFields.claimText(usernameField, qsTr("Username"))
    }

    Item {
        width: 1
        height: 10
    }

    PasswordField {
        id: passwordField

        objectName: "passwordField"
        width: control.width
        placeholderText: qsTr("password")
        onTextChanged: {
            control.password = text;
            Announcement.withdraw();
        }
        onAccepted: control.dispatchLogin()
        // Qt 6.4 would let the bus read the password, and hear it in text events, and drop this field's name.
        // Its accessible name is the one given here.
        Component.onCompleted: AccessibleFields.claimSecret(passwordField, qsTr("Password"))
    }

    Item {
        width: 1
        height: 10
    }

    Row {
        width: control.width

        Item {
            id: spacer

            objectName: "buttonSpacer"
            width: control.Window.width / 2
            height: 1
        }

        Button {
            id: button

            objectName: "loginButton"
            width: parent.width - spacer.width
            implicitHeight: Math.max(48, implicitContentHeight + topPadding + bottomPadding)
            text: qsTr("Login")
            font.capitalization: Font.MixedCase // the label reads exactly "Login"
            Material.background: Material.accent
            Material.foreground: "white"
            Accessible.name: qsTr("Login")
            // Qt 6.4's button does not act on the bus's press action by itself.
            Accessible.onPressAction: control.dispatchLogin()
            onClicked: control.dispatchLogin()

            // As the app bar's: without the layer the software renderer cannot draw, not hidden by it.
            Binding {
                target: button.background
                property: "layer.enabled"
                value: false
                when: button.GraphicsInfo.api === GraphicsInfo.Software
            }
        }
    }
}
