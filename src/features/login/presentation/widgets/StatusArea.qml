import QtQuick
import Tolvane.Login

// Shows the state it holds: the prompt, the busy indicator, "Login Success" or the failure's message.
// Both views stay alive and one is shown at a time: the message keeps its identity, so a screen reader
// hears every new message as a change of that one element's name. The busy view is made once, after the
// window's first frame (its type and the style's busy indicator are no part of starting), and from then on
// only shown and hidden: nothing is made or destroyed when the state changes, so a press goes straight on
// to the login.
Item {
    id: area

    required property LoginBlocProvider provider
    readonly property alias status: status
    readonly property bool busy: status.kind === LoginStatus.Loading
    /// The view shown now (the message's, while the busy view is not made yet).
    readonly property Item item: area.busy && loadingView.item ? loadingView.item as Item : messageView

    height: area.item.height

    /// The message the held state shows (undefined for an error without one).
    function shownText(): var {
        switch (area.status.kind) {
        case LoginStatus.Initial:
            return qsTr("Please keyin username and password to login");
        case LoginStatus.Loaded:
            return qsTr("Login Success");
        default:
            return area.status.message;
        }
    }

    LoginStatus {
        id: status

        provider: area.provider
        // An outcome is told to a screen reader wherever the focus is; being busy is not told at every press.
        onStateChanged: {
            if (status.kind === LoginStatus.Loaded || status.kind === LoginStatus.Error) {
                Announcement.tell(area, area.shownText() ?? "");
            }
        }
    }

    MessageDisplay {
        id: messageView

        width: area.width
        visible: area.item === messageView
        message: undefined

        // While busy the hidden message keeps its last text, so it changes once per outcome.
        Binding on message {
            when: !area.busy
            restoreMode: Binding.RestoreNone
            value: area.shownText()
        }
    }

    Loader {
        id: loadingView

        objectName: "loadingView"
        width: area.width
        visible: area.busy
        active: false
        // By its file, not an inline component: its type is read only when it is made.
        source: "LoadingWidget.qml"
    }

    // After the first frame, the busy view is made: at once if a login is already on its way.
    Connections {
        target: area.Window.window
        enabled: !loadingView.active

        function onFrameSwapped() {
            loadingView.active = true;
        }
    }
}
