// Every result code of the reader driver, named once.  Several codes share
// a value (-1, -2, -4, -100 each mean different things in different
// routines); the names say which routine returns which meaning, and the
// service's table of reply results tells them apart by action and message.
#pragma once

namespace morvek {

enum Result : int {
    MORVEK_OK = 0,

    /* common to every routine */
    MORVEK_NOT_OPEN = -12,      // handle is null
    MORVEK_PARAM = -14,         // parameter out of range or badly formed
    MORVEK_TRANSFER = -15,      // transfer failed, or wrong flag/marker
    MORVEK_TOO_LONG = -16,      // request or announced reply exceeds its buffer
    MORVEK_BUSY_LIMIT = -18,    // reader stayed busy past the polling bound
    MORVEK_STATUS = -20,        // failure status, chunked receive
    MORVEK_STATUS_SINGLE = -21, // failure status, single-report exchange
    MORVEK_BAD_REPLY = -100,    // reply is not a valid success reply

    /* open: the USB library's codes, mapped once where the reader is opened */
    MORVEK_NOT_FOUND = -1,     // no usable reader with the expected USB ids
    MORVEK_ACCESS_DENIED = -3, // no permission for the reader's USB device
    MORVEK_IN_USE = -6,        // another program claimed the reader

    /* contact CPU card */
    MORVEK_RESET_FAILED = -4,        // cold or warm reset: reader status not 0
    MORVEK_POWER_OFF_BAD_REPLY = -1, // power-off reply flag or marker wrong

    /* contactless Type A */
    MORVEK_ACTIVATION_FAILED = -1, // a step of the activation chain failed

    /* magnetic stripe swipe */
    MORVEK_SWIPE_FAILED = -1,  // reader failure or failed transfer while waiting
    MORVEK_SWIPE_TIMEOUT = -2, // the time limit passed without a swipe
    MORVEK_SWIPE_NOT_YET = -4, // no swipe, and no waiting was asked for

    /* identity card */
    MORVEK_ID_NOT_READY = -2,    // find or select rejected by the reader
    MORVEK_ID_READ_FAILED = -23, // find, select or read failed; the message says which

    /* social-security card */
    MORVEK_SS_NO_CARD = -100, // no card answered, in the slot or the field

    /* bank card number */
    MORVEK_BANK_FAILED = -200, // any failure of the account-number read

    /* the service's own */
    MORVEK_CANCELLED = -30, // the request was cancelled before it ran to its end
    MORVEK_TOO_MANY = -31,  // the page has too many requests waiting; refused unrun
};

} // namespace morvek
