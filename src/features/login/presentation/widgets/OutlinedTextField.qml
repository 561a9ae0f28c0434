import QtQuick
import QtQuick.Controls.Material

// A single-line text field with an outline border, at least a 48-pixel touch target.
TextField {
    id: field

    implicitHeight: Math.max(48, contentHeight + topPadding + bottomPadding)
    leftPadding: 12
    rightPadding: 12

    background: Rectangle {
        color: "transparent"
        radius: 4
        border.width: field.activeFocus ? 2 : 1
        border.color: field.activeFocus ? field.Material.accentColor : field.Material.hintTextColor
    }
}
