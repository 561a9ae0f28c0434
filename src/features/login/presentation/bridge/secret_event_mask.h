#pragma once

/// Masks a secret field's text on its way to the accessibility bus. Qt Quick's own text events carry the real
/// text removed and inserted, and Qt's AT-SPI bridge copies them into object:text-changed for every client on
/// the bus. The mask stands in front of the bridge (and of any handler installed before it) and passes every
/// event on, a secret field's text and value events with masking characters of the same lengths in place of
/// the text, however the text changed (typed, pasted, or written through the bus).
namespace tolvane::secret_event_mask {

/// Puts the mask in place for the process; once, however often it is called.
void install();

} // namespace tolvane::secret_event_mask
