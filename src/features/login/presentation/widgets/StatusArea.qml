import QtQuick
import Tolvane.Login

// Shows the state it holds: the prompt, the busy indicator, "Login Success" or the failure's message.
// Both views stay alive and one is shown at a time: the message keeps its identity, so a screen reader
// hears every new message as a change of that one element's name.
Item {
    id: area

    required property LoginBlocProvider provider
    readonly property alias status: status
    /// The view shown now.
    readonly property Item item: status.kind === LoginStatus.Loading ? loadingView.item as Item : messageView

    height: area.item.height

    LoginStatus {
        id: status

        provider: area.provider
    }

    MessageDisplay {
        id: messageView

        width: area.width
        visible: area.item === messageView
        message: undefined

        // While busy the hidden message keeps its last text, so it changes once per outcome.
        Binding on message {
            when: area.status.kind !== LoginStatus.Loading
            restoreMode: Binding.RestoreNone
            value: {
                switch (area.status.kind) {
                case LoginStatus.Initial:
                    return qsTr("Please keyin username and password to login");
                case LoginStatus.Loaded:
                    return qsTr("Login Success");
                default:
                    return area.status.message;
                }
            }
        }
    }

    // Made only while busy, so the bus shows the busy element only then.
    Loader {
        id: loadingView

        width: area.width
        active: area.status.kind === LoginStatus.Loading
        sourceComponent: LoadingWidget {}
    }
}
