import QtQuick
import Tolvane

// Shows the state it holds: the prompt, the busy indicator, "Login Success" or the failure's message.
Loader {
    id: area

    required property LoginBlocProvider provider
    readonly property alias status: status

    sourceComponent: status.kind === LoginStatus.Loading ? loading : message

    LoginStatus {
        id: status

        provider: area.provider
    }

    Component {
        id: loading

        LoadingWidget {}
    }

    Component {
        id: message

        MessageDisplay {
            message: {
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
}
