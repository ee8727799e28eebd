// Every result a failure reply can carry, with a stable name and an English
// sentence beside the service's own Chinese message(s). A value of `success`
// means different things for different actions and messages, so a result is
// found by (action, code, message) first, then (action, code), then ("*", code).
// "%ld" in a message stands for a number the service fills in.
export const RESULTS = [
    {
        "name" : "READER_NOT_OPEN",
        "code" : -1,
        "actions" : [ "*" ],
        "en" : "The reader is not open: open it first.",
        "zh" : [ "端口未打开" ]
    },
    {
        "name" : "READER_ALREADY_OPEN",
        "code" : -1,
        "actions" : [ "open" ],
        "en" : "The reader is already open.",
        "zh" : [ "端口未关闭" ]
    },
    {
        "name" : "OPEN_FAILED",
        "code" : -1,
        "actions" : [ "open" ],
        "en" : "No reader could be opened: is it plugged in?",
        "zh" : [ "打开端口失败" ]
    },
    {
        "name" : "SWIPE_FAILED",
        "code" : -1,
        "actions" : [ "scardRead" ],
        "en" : "Reading the swiped card failed.",
        "zh" : [ "磁条卡刷卡失败" ]
    },
    {
        "name" : "SWIPE_TIMEOUT",
        "code" : -2,
        "actions" : [ "scardRead" ],
        "en" : "No card was swiped in time.",
        "zh" : [ "磁条卡刷卡失败" ]
    },
    {
        "name" : "NO_SWIPE",
        "code" : -4,
        "actions" : [ "scardRead" ],
        "en" : "No card has been swiped yet.",
        "zh" : [ "磁条卡刷卡失败" ]
    },
    {
        "name" : "BAD_PARAMETER",
        "code" : -1,
        "actions" : [ "cardm1Auth" ],
        "en" : "keyType must be A or B.",
        "zh" : [ "keyType入参不对" ]
    },
    {
        "name" : "BAD_PARAMETER",
        "code" : -1,
        "actions" : [
            "card44PowerOn", "card44PowerOff", "card44Read", "card44Write", "card44AuthPIN",
            "card44EditPIN", "card44AuthNum", "card44ReadePro", "card44WritePro"
        ],
        "en" : "The card type must be 4442 or 4428.",
        "zh" : [ "4442 4428 卡类型入参错误" ]
    },
    {
        "name" : "NOT_AVAILABLE",
        "code" : -1,
        "actions" : [ "*" ],
        "en" : "This action is not available in this build of the service.",
        "zh" : [ "该功能尚未提供" ]
    },
    {
        "name" : "READER_GONE",
        "code" : -12,
        "actions" : [ "*" ],
        "en" : "The reader is not open inside the driver: close and open it again.",
        "zh" : []
    },
    {
        "name" : "BAD_PARAMETER",
        "code" : -14,
        "actions" :
            [ "cardm1Auth", "cardm1NumInit", "cardm1NumAdd", "cardm1NumDe", "cardm1NumRead" ],
        "en" : "A parameter is out of range, or the block is not a value block.",
        "zh" : []
    },
    {
        "name" : "TRANSFER_FAILED",
        "code" : -15,
        "actions" : [ "*" ],
        "en" : "The transfer to the reader failed: was it unplugged?",
        "zh" : []
    },
    {
        "name" : "READER_STATUS_FAILED",
        "code" : -20,
        "actions" : [ "*" ],
        "en" : "The reader reported a failure.",
        "zh" : []
    },
    {
        "name" : "READER_STATUS_FAILED",
        "code" : -21,
        "actions" : [ "*" ],
        "en" : "The reader reported a failure.",
        "zh" : []
    },
    {
        "name" : "NO_CARD",
        "code" : -23,
        "actions" : [ "readIDCard", "readIDCardEX" ],
        "en" : "No identity card in the field.",
        "zh" : [ "身份证寻卡失败，返回值 t_nRe = -2" ]
    },
    {
        "name" : "READER_GONE",
        "code" : -23,
        "actions" : [ "readIDCard", "readIDCardEX" ],
        "en" : "The reader did not answer: was it unplugged?",
        "zh" : [ "身份证寻卡失败，返回值 t_nRe = -15" ]
    },
    {
        "name" : "CARD_READ_FAILED",
        "code" : -23,
        "actions" : [ "readIDCard", "readIDCardEX" ],
        "en" : "The identity card could not be read: hold it still on the reader.",
        "zh" : [
            "身份证寻卡失败，返回值 t_nRe = %ld", "身份证选卡失败，返回值 t_nRe = %ld",
            "身份证读卡失败，返回值 t_nRe = %ld"
        ]
    },
    {
        "name" : "CANCELLED",
        "code" : -30,
        "actions" : [ "*" ],
        "en" : "The request was cancelled.",
        "zh" : [ "请求已取消" ]
    },
    {
        "name" : "NO_CARD",
        "code" : -100,
        "actions" : [ "readSci" ],
        "en" : "No social-security card found.",
        "zh" : [ "未检测到有卡片上电成功", "未检测到社保卡" ]
    },
    {
        "name" : "READER_STATUS_FAILED",
        "code" : -100,
        "actions" : [ "version" ],
        "en" : "The reader did not give its version.",
        "zh" : [ "获取版本信息失败" ]
    },
    {
        "name" : "CARD_READ_FAILED",
        "code" : -200,
        "actions" : [ "readBankNO" ],
        "en" : "No bank card number could be read.",
        "zh" : [ "获取银行卡号失败" ]
    },
];
