// Generated from server/results.cpp by cardsocket-results; do not edit.
//
// Every result a reply can carry. A reply has the result of the first row
// whose code equals its `success` (a null code: the value varies), whose
// actions include its `functionName` (or are ["*"]), and whose zh texts
// include its `msg` (an empty list: the action's own failure text, or its
// success text for code 0; "{...}" in a text stands for a number or text
// filled in).
export const RESULTS = [
  { "name": "OK", "code": 0, "actions": ["*"], "en": "The action succeeded.", "zh": [] },
  { "name": "CANCELLED", "code": -30, "actions": ["*"], "en": "The request was cancelled before it ran to its end.", "zh": ["请求已取消"] },
  { "name": "READER_NOT_OPEN", "code": -1, "actions": ["*"], "en": "The reader is not open: send open first.", "zh": ["端口未打开"] },
  { "name": "READER_ALREADY_OPEN", "code": -1, "actions": ["open"], "en": "The reader is already open, for every page: it stays open and can be used.", "zh": ["端口未关闭"] },
  { "name": "READER_NOT_FOUND", "code": -1, "actions": ["open"], "en": "No reader is connected.", "zh": ["打开端口失败"] },
  { "name": "READER_ACCESS_DENIED", "code": -3, "actions": ["open"], "en": "The service may not use the reader's USB device (device permissions).", "zh": ["打开端口失败"] },
  { "name": "READER_IN_USE", "code": -6, "actions": ["open"], "en": "Another program holds the reader.", "zh": ["打开端口失败"] },
  { "name": "READER_NOT_OPEN_IN_DRIVER", "code": -12, "actions": ["*"], "en": "The reader's USB link was closed under the service; close and open again.", "zh": [] },
  { "name": "VERSION_BAD_REPLY", "code": -100, "actions": ["version"], "en": "The reader's answer to the version request was no valid success reply.", "zh": [] },
  { "name": "BAD_KEY_TYPE", "code": -1, "actions": ["cardm1Auth"], "en": "keyType must be \"A\" or \"B\".", "zh": ["keyType入参不对"] },
  { "name": "BAD_CARD_TYPE", "code": -1, "actions": ["card44PowerOn", "card44PowerOff", "card44Read", "card44Write", "card44AuthPIN", "card44EditPIN", "card44AuthNum", "card44ReadePro", "card44WritePro"], "en": "type must be \"4442\" or \"4428\".", "zh": ["4442 4428 卡类型入参错误"] },
  { "name": "VALUE_REFUSED", "code": -14, "actions": ["cardm1NumDe", "cardm1NumRead"], "en": "The card refused the decrement, or the block holds no valid value (or a parameter was refused, as for every action).", "zh": [] },
  { "name": "BAD_PARAMETER", "code": -14, "actions": ["*"], "en": "A parameter was refused before anything reached the reader: a number that is not a decimal integer or lies outside its field (block 0-255, outTime 0-255, a range inside the card, ...), or hex text with a character that is no hex digit or an odd number of digits.", "zh": [] },
  { "name": "TRANSFER_FAILED", "code": -15, "actions": ["*"], "en": "A USB transfer failed or the reader's reply was malformed; after the reader was pulled out, close and open again.", "zh": [] },
  { "name": "TOO_LONG", "code": -16, "actions": ["*"], "en": "The request or the reader's reply was larger than its buffer.", "zh": [] },
  { "name": "READER_BUSY", "code": -18, "actions": ["*"], "en": "The reader stayed busy too long and was given up.", "zh": [] },
  { "name": "READER_FAILED", "code": -20, "actions": ["*"], "en": "The reader reported a failure (no card, or the card refused the command).", "zh": [] },
  { "name": "READER_REFUSED", "code": -21, "actions": ["*"], "en": "The reader reported a failure (no card, or the card refused the command); mcardPowerOn and cardm1Find name the step in their message.", "zh": [] },
  { "name": "RESET_FAILED", "code": -4, "actions": ["cardClodPowerOn", "cardHotPowerOn"], "en": "The card in that slot could not be reset (no card, or a warm reset of a card that is not powered).", "zh": [] },
  { "name": "POWER_OFF_BAD_REPLY", "code": -1, "actions": ["cardPowerOff"], "en": "The reader's answer to the power-off was malformed.", "zh": [] },
  { "name": "SWIPE_FAILED", "code": -1, "actions": ["scardRead"], "en": "The reader reported a failure, or could not be reached, while waiting for a swipe.", "zh": [] },
  { "name": "SWIPE_TIMEOUT", "code": -2, "actions": ["scardRead"], "en": "No card was swiped within outTime seconds.", "zh": [] },
  { "name": "NO_SWIPE_YET", "code": -4, "actions": ["scardRead"], "en": "No card had been swiped, and outTime 0 asked for no waiting.", "zh": [] },
  { "name": "NO_CARD", "code": -23, "actions": ["readIDCard", "readIDCardEX"], "en": "No identity card in the field.", "zh": ["身份证寻卡失败，返回值 t_nRe = -2"] },
  { "name": "READER_GONE", "code": -23, "actions": ["readIDCard", "readIDCardEX"], "en": "The reader could not be reached (pulled out?): close and open again.", "zh": ["身份证寻卡失败，返回值 t_nRe = -15", "身份证选卡失败，返回值 t_nRe = -15", "身份证读卡失败，返回值 t_nRe = -15"] },
  { "name": "CARD_NOT_SELECTED", "code": -23, "actions": ["readIDCard", "readIDCardEX"], "en": "The identity card did not answer the selection (moved away?).", "zh": ["身份证选卡失败，返回值 t_nRe = -2"] },
  { "name": "CARD_READ_FAILED", "code": -23, "actions": ["readIDCard", "readIDCardEX"], "en": "The identity card's data could not be read whole; the number is the reader's result or the count of bytes that came.", "zh": ["身份证寻卡失败，返回值 t_nRe = {n}", "身份证选卡失败，返回值 t_nRe = {n}", "身份证读卡失败，返回值 t_nRe = {n}"] },
  { "name": "NO_SS_CARD", "code": -100, "actions": ["readSci"], "en": "No social-security card answered, in the contact slot or the field.", "zh": ["未检测到社保卡", "未检测到有卡片上电成功"] },
  { "name": "BANK_CARD_NOT_READ", "code": -200, "actions": ["readBankNO"], "en": "No chip bank card answered, or its account number could not be read.", "zh": [] },
  { "name": "SS_CARD_REFUSED", "code": null, "actions": ["readSci"], "en": "The card or the security module answered with a failure status word; the code is minus that word (-27266 for 6A82).", "zh": ["社保卡状态码:{sw}", "SAM卡状态码:{sw}", "SAM状态码:{sw}", "社保卡校验失败，状态码:{sw}"] },
  { "name": "SS_EXCHANGE_FAILED", "code": null, "actions": ["readSci"], "en": "An exchange with the card or the security module failed; the code and the command are the exchange's.", "zh": ["{apdu} 执行失败", "{apdu} APDU命令执行失败", "{apdu} APDU命令执行失败\r\n", "三代社保卡执行APDU命令:{apdu} 失败"] },
  { "name": "POWER_OFF_REFUSED", "code": null, "actions": ["cardPowerOff"], "en": "The reader refused the power-off; the code is the reason byte it gave (1 to 255).", "zh": [] },
  { "name": "PROTECTION_WRITE_ANSWERED", "code": null, "actions": ["card44WritePro"], "en": "The reader answered the protection write with data; the code is their count.", "zh": [] },
  { "name": "OPEN_FAILED", "code": null, "actions": ["open"], "en": "Opening the reader failed with another USB library error; the code is that error.", "zh": ["打开端口失败"] },
];
