// Generated from requests/results.cpp by cardsocket-results; do not edit.
//
// Every failure a reply can carry with a fixed value, with a stable name and
// an English sentence beside the service's own Chinese message(s) (the
// README lists the results whose value varies as well). A value of
// `success` means different things for different actions and messages, so
// a result is found by (action, code, message) first, then (action, code),
// then ("*", code). "%ld" and "%s" in a message stand for what the
// service fills in; an empty list means the action's own failure message.
export const RESULTS = [
  { "name": "CANCELLED", "code": -30, "actions": ["*"], "en": "The request was cancelled.", "zh": ["请求已取消"] },
  { "name": "TOO_MANY_REQUESTS", "code": -31, "actions": ["*"], "en": "The page has too many requests waiting; this one was not run. Wait for replies first.", "zh": ["请求过多"] },
  { "name": "READER_NOT_OPEN", "code": -1, "actions": ["*"], "en": "The reader is not open: open it first.", "zh": ["端口未打开"] },
  { "name": "READER_ALREADY_OPEN", "code": -1, "actions": ["open"], "en": "The reader is already open, for every page: it stays open and can be used.", "zh": ["端口未关闭"] },
  { "name": "OPEN_FAILED", "code": -1, "actions": ["open"], "en": "No reader could be opened: is it plugged in?", "zh": ["打开端口失败"] },
  { "name": "READER_ACCESS_DENIED", "code": -3, "actions": ["open"], "en": "The service may not use the reader's USB device (device permissions).", "zh": ["打开端口失败"] },
  { "name": "READER_IN_USE", "code": -6, "actions": ["open"], "en": "Another program holds the reader.", "zh": ["打开端口失败"] },
  { "name": "NOT_AVAILABLE", "code": -1, "actions": ["*"], "en": "This action is not available in this build of the service.", "zh": ["该功能尚未提供"] },
  { "name": "READER_GONE", "code": -12, "actions": ["*"], "en": "The reader's USB link was closed under the service: close and open it again.", "zh": [] },
  { "name": "READER_STATUS_FAILED", "code": -100, "actions": ["version"], "en": "The reader did not give its version.", "zh": [] },
  { "name": "BAD_PARAMETER", "code": -1, "actions": ["cardm1Auth"], "en": "keyType must be \"A\" or \"B\".", "zh": ["keyType入参不对"] },
  { "name": "BAD_PARAMETER", "code": -1, "actions": ["card44PowerOn", "card44PowerOff", "card44Read", "card44Write", "card44AuthPIN", "card44EditPIN", "card44AuthNum", "card44ReadePro", "card44WritePro"], "en": "type must be \"4442\" or \"4428\".", "zh": ["4442 4428 卡类型入参错误"] },
  { "name": "VALUE_REFUSED", "code": -14, "actions": ["cardm1NumDe", "cardm1NumRead"], "en": "The card refused the decrement, or the block holds no valid value (or a parameter was refused, as for every action).", "zh": [] },
  { "name": "BAD_PARAMETER", "code": -14, "actions": ["*"], "en": "A parameter was refused before anything reached the reader: a number that is not a decimal integer or lies outside its field (block 0-255, outTime 0-255, a range inside the card, ...), or hex text with a character that is no hex digit or an odd number of digits.", "zh": [] },
  { "name": "TRANSFER_FAILED", "code": -15, "actions": ["*"], "en": "The transfer to the reader failed, or its reply was malformed: was it unplugged? Then close and open it again.", "zh": [] },
  { "name": "TOO_LONG", "code": -16, "actions": ["*"], "en": "The request or the reader's reply was larger than its buffer.", "zh": [] },
  { "name": "READER_BUSY", "code": -18, "actions": ["*"], "en": "The reader stayed busy too long and was given up.", "zh": [] },
  { "name": "READER_STATUS_FAILED", "code": -20, "actions": ["*"], "en": "The reader reported a failure (no card, or the card refused the command).", "zh": [] },
  { "name": "READER_STATUS_FAILED", "code": -21, "actions": ["*"], "en": "The reader reported a failure (no card, or the card refused the command); mcardPowerOn and cardm1Find name the step in their message.", "zh": [] },
  { "name": "RESET_FAILED", "code": -4, "actions": ["cardClodPowerOn", "cardHotPowerOn"], "en": "The card in that slot could not be reset (no card, or a warm reset of a card that is not powered).", "zh": [] },
  { "name": "POWER_OFF_BAD_REPLY", "code": -1, "actions": ["cardPowerOff"], "en": "The reader's answer to the power-off was malformed.", "zh": [] },
  { "name": "READER_STATUS_FAILED", "code": -21, "actions": ["cardm1Find", "mcardPowerOn"], "en": "A card answered but a later step of finding or activating it failed: hold it still on the reader.", "zh": ["M1防碰撞失败", "选择M1卡失败", "设置TypeA卡失败", "TypeA 防碰撞失败", "TypeA 选卡失败", "TypeA 上电失败"] },
  { "name": "NO_CARD", "code": -21, "actions": ["cardm1Find", "mcardPowerOn"], "en": "No contactless card answered in the field.", "zh": ["请求M1卡失败", "请求TypeA卡失败"] },
  { "name": "NO_CARD", "code": -21, "actions": ["card15693Find"], "en": "No ISO 15693 tag answered in the field.", "zh": [] },
  { "name": "AUTH_FAILED", "code": -21, "actions": ["cardm1Auth"], "en": "The card refused the key for that sector (wrong key or key type), or no card was found first: cardm1Find, then authenticate.", "zh": [] },
  { "name": "SWIPE_FAILED", "code": -1, "actions": ["scardRead"], "en": "Reading the swiped card failed: the reader reported a failure, or could not be reached, while waiting.", "zh": [] },
  { "name": "SWIPE_TIMEOUT", "code": -2, "actions": ["scardRead"], "en": "No card was swiped within outTime seconds.", "zh": [] },
  { "name": "NO_SWIPE", "code": -4, "actions": ["scardRead"], "en": "No card has been swiped yet, and outTime 0 asked for no waiting.", "zh": [] },
  { "name": "NO_CARD", "code": -20, "actions": ["readIDCardUID"], "en": "No identity card in the field.", "zh": [] },
  { "name": "NO_CARD", "code": -23, "actions": ["readIDCard", "readIDCardEX"], "en": "No identity card in the field.", "zh": ["身份证寻卡失败，返回值 t_nRe = -2"] },
  { "name": "READER_GONE", "code": -23, "actions": ["readIDCard", "readIDCardEX"], "en": "The reader did not answer: was it unplugged? Then close and open it again.", "zh": ["身份证寻卡失败，返回值 t_nRe = -15", "身份证选卡失败，返回值 t_nRe = -15", "身份证读卡失败，返回值 t_nRe = -15"] },
  { "name": "CARD_READ_FAILED", "code": -23, "actions": ["readIDCard", "readIDCardEX"], "en": "The identity card could not be read whole: hold it still on the reader. The number is the reader's result, or the count of bytes that came.", "zh": ["身份证寻卡失败，返回值 t_nRe = %ld", "身份证选卡失败，返回值 t_nRe = %ld", "身份证读卡失败，返回值 t_nRe = %ld"] },
  { "name": "NO_CARD", "code": -100, "actions": ["readSci"], "en": "No social-security card answered, in the contact slot or the field.", "zh": ["未检测到社保卡", "未检测到有卡片上电成功"] },
  { "name": "CARD_READ_FAILED", "code": -200, "actions": ["readBankNO"], "en": "No chip bank card answered, or its account number could not be read.", "zh": [] },
];
