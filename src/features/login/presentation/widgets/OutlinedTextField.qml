import QtQuick
import QtQuick.Controls.Material

// A single-line text field with an outline border, at least a 48-pixel touch target. Its outline and its
// hint can be seen: the style's hint colour (black at 38%) gives both 2.6:1 against the page, under the 3:1
// WCAG 1.4.11 asks of a control's boundary and the 4.5:1 of 1.4.3 for text; these greys give 3.6:1 and
// 5.4:1 against the light page (#fafafa). Focused, the outline is the accent, as before.
TextField {
    id: field

    implicitHeight: Math.max(48, contentHeight + topPadding + bottomPadding)
    leftPadding: 12
    rightPadding: 12
    placeholderTextColor: "#676767"

    background: Rectangle {
        color: "transparent"
        radius: 4
        border.width: field.activeFocus ? 2 : 1
        border.color: field.activeFocus ? field.Material.accentColor : "#848484"
    }
}
