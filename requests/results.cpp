#include "results.h"

#include <QRegularExpression>
#include <QStringList>

#include <cstring>
#include <functional>

#include "resultcodes.h"

using namespace morvek;

namespace results {

namespace {

const std::vector<const char *> kEvery{"*"};

// The identity-card read's failures, with the failing step's result.
constexpr const char *kIdFindFailed = "身份证寻卡失败，返回值 t_nRe = %ld";
constexpr const char *kIdSelectFailed = "身份证选卡失败，返回值 t_nRe = %ld";
constexpr const char *kIdReadFailed = "身份证读卡失败，返回值 t_nRe = %ld";
const std::vector<const char *> kIdCardReads{"readIDCard", "readIDCardEX"};
const std::vector<const char *> kMemoryCards{"card44PowerOn", "card44PowerOff", "card44Read",
                                             "card44Write",   "card44AuthPIN",  "card44EditPIN",
                                             "card44AuthNum", "card44ReadePro", "card44WritePro"};

} // namespace

const std::vector<Row> &table() {
    static const std::vector<Row> rows{
        {Id::Ok, "OK", MORVEK_OK, kEvery, "The action succeeded.", {}},
        {Id::Cancelled,
         "CANCELLED",
         MORVEK_CANCELLED,
         kEvery,
         "The request was cancelled.",
         {"请求已取消"}},
        {Id::TooManyRequests,
         "TOO_MANY_REQUESTS",
         MORVEK_TOO_MANY,
         kEvery,
         "The page has too many requests waiting; this one was not run. Wait for replies first.",
         {"请求过多"}},

        /* the reader as a whole */
        {Id::ReaderNotOpen,
         "READER_NOT_OPEN",
         -1,
         kEvery,
         "The reader is not open: open it first.",
         {"端口未打开"}},
        {Id::ReaderAlreadyOpen,
         "READER_ALREADY_OPEN",
         -1,
         {"open"},
         "The reader is already open, for every page: it stays open and can be used.",
         {"端口未关闭"}},
        {Id::ReaderNotFound,
         "OPEN_FAILED",
         MORVEK_NOT_FOUND,
         {"open"},
         "No reader could be opened: is it plugged in?",
         {"打开端口失败"}},
        {Id::Other,
         "READER_ACCESS_DENIED",
         -3,
         {"open"},
         "The service may not use the reader's USB device (device permissions).",
         {"打开端口失败"}},
        {Id::Other,
         "READER_IN_USE",
         -6,
         {"open"},
         "Another program holds the reader.",
         {"打开端口失败"}},
        {Id::NotAvailable,
         "NOT_AVAILABLE",
         -1,
         kEvery,
         "This action is not available in this build of the service.",
         {"该功能尚未提供"}},
        {Id::Other,
         "READER_GONE",
         MORVEK_NOT_OPEN,
         kEvery,
         "The reader's USB link was closed under the service: close and open it again.",
         {}},
        {Id::Other,
         "READER_STATUS_FAILED",
         MORVEK_BAD_REPLY,
         {"version"},
         "The reader did not give its version.",
         {}},

        /* parameters */
        {Id::BadKeyType,
         "BAD_PARAMETER",
         -1,
         {"cardm1Auth"},
         "keyType must be \"A\" or \"B\".",
         {"keyType入参不对"}},
        {Id::BadCardType,
         "BAD_PARAMETER",
         -1,
         kMemoryCards,
         "type must be \"4442\" or \"4428\".",
         {"4442 4428 卡类型入参错误"}},
        {Id::Other,
         "VALUE_REFUSED",
         MORVEK_PARAM,
         {"cardm1NumDe", "cardm1NumRead"},
         "The card refused the decrement, or the block holds no valid value (or a parameter "
         "was refused, as for every action).",
         {}},
        {Id::BadParameter,
         "BAD_PARAMETER",
         MORVEK_PARAM,
         kEvery,
         "A parameter was refused before anything reached the reader: a number that is not a "
         "decimal integer or lies outside its field (block 0-255, outTime 0-255, a range "
         "inside the card, ...), or hex text with a character that is no hex digit or an odd "
         "number of digits.",
         {}},

        /* the link to the reader */
        {Id::Other,
         "TRANSFER_FAILED",
         MORVEK_TRANSFER,
         kEvery,
         "The transfer to the reader failed, or its reply was malformed: was it unplugged? "
         "Then close and open it again.",
         {}},
        {Id::Other,
         "TOO_LONG",
         MORVEK_TOO_LONG,
         kEvery,
         "The request or the reader's reply was larger than its buffer.",
         {}},
        {Id::Other,
         "READER_BUSY",
         MORVEK_BUSY_LIMIT,
         kEvery,
         "The reader stayed busy too long and was given up.",
         {}},
        {Id::Other,
         "READER_STATUS_FAILED",
         MORVEK_STATUS,
         kEvery,
         "The reader reported a failure (no card, or the card refused the command).",
         {}},
        {Id::Other,
         "READER_STATUS_FAILED",
         MORVEK_STATUS_SINGLE,
         kEvery,
         "The reader reported a failure (no card, or the card refused the command); "
         "mcardPowerOn and cardm1Find name the step in their message.",
         {}},

        /* contact CPU card */
        {Id::Other,
         "RESET_FAILED",
         MORVEK_RESET_FAILED,
         {"cardClodPowerOn", "cardHotPowerOn"},
         "The card in that slot could not be reset (no card, or a warm reset of a card "
         "that is not powered).",
         {}},
        {Id::Other,
         "POWER_OFF_BAD_REPLY",
         MORVEK_POWER_OFF_BAD_REPLY,
         {"cardPowerOff"},
         "The reader's answer to the power-off was malformed.",
         {}},

        /* contactless finds: a card that does not answer the request is no card */
        {Id::Other,
         "READER_STATUS_FAILED",
         MORVEK_STATUS_SINGLE,
         {"cardm1Find", "mcardPowerOn"},
         "A card answered but a later step of finding or activating it failed: hold it "
         "still on the reader.",
         {"M1防碰撞失败", "选择M1卡失败", "设置TypeA卡失败", "TypeA 防碰撞失败", "TypeA 选卡失败",
          "TypeA 上电失败"}},
        {Id::Other,
         "NO_CARD",
         MORVEK_STATUS_SINGLE,
         {"cardm1Find", "mcardPowerOn"},
         "No contactless card answered in the field.",
         {"请求M1卡失败", "请求TypeA卡失败"}},
        {Id::Other,
         "NO_CARD",
         MORVEK_STATUS_SINGLE,
         {"card15693Find"},
         "No ISO 15693 tag answered in the field.",
         {}},

        /* Mifare Classic */
        {Id::Other,
         "AUTH_FAILED",
         MORVEK_STATUS_SINGLE,
         {"cardm1Auth"},
         "The card refused the key for that sector (wrong key or key type), or no card was "
         "found first: cardm1Find, then authenticate.",
         {}},

        /* magnetic stripe */
        {Id::Other,
         "SWIPE_FAILED",
         MORVEK_SWIPE_FAILED,
         {"scardRead"},
         "Reading the swiped card failed: the reader reported a failure, or could not be "
         "reached, while waiting.",
         {}},
        {Id::Other,
         "SWIPE_TIMEOUT",
         MORVEK_SWIPE_TIMEOUT,
         {"scardRead"},
         "No card was swiped within outTime seconds.",
         {}},
        {Id::Other,
         "NO_SWIPE",
         MORVEK_SWIPE_NOT_YET,
         {"scardRead"},
         "No card has been swiped yet, and outTime 0 asked for no waiting.",
         {}},

        /* identity card */
        {Id::Other,
         "NO_CARD",
         MORVEK_STATUS,
         {"readIDCardUID"},
         "No identity card in the field.",
         {}},
        {Id::Other,
         "NO_CARD",
         MORVEK_ID_READ_FAILED,
         kIdCardReads,
         "No identity card in the field.",
         {"身份证寻卡失败，返回值 t_nRe = -2"}},
        {Id::Other,
         "READER_GONE",
         MORVEK_ID_READ_FAILED,
         kIdCardReads,
         "The reader did not answer: was it unplugged? Then close and open it again.",
         {"身份证寻卡失败，返回值 t_nRe = -15", "身份证选卡失败，返回值 t_nRe = -15",
          "身份证读卡失败，返回值 t_nRe = -15"}},
        {Id::Other,
         "CARD_READ_FAILED",
         MORVEK_ID_READ_FAILED,
         kIdCardReads,
         "The identity card could not be read whole: hold it still on the reader. The number "
         "is the reader's result, or the count of bytes that came.",
         {kIdFindFailed, kIdSelectFailed, kIdReadFailed}},

        /* social-security card and bank card */
        {Id::Other,
         "NO_CARD",
         MORVEK_SS_NO_CARD,
         {"readSci"},
         "No social-security card answered, in the contact slot or the field.",
         {"未检测到社保卡", "未检测到有卡片上电成功"}},
        {Id::Other,
         "CARD_READ_FAILED",
         MORVEK_BANK_FAILED,
         {"readBankNO"},
         "No chip bank card answered, or its account number could not be read.",
         {}},

        /* values that vary: the README shows them, the web client's table cannot */
        {Id::Other,
         "SS_CARD_REFUSED",
         std::nullopt,
         {"readSci"},
         "The card or the security module answered with a failure status word; the value is "
         "minus that word (-27266 for 6A82).",
         {"社保卡状态码:%s", "SAM卡状态码:%s", "SAM状态码:%s", "社保卡校验失败，状态码:%s"}},
        {Id::Other,
         "SS_EXCHANGE_FAILED",
         std::nullopt,
         {"readSci"},
         "An exchange with the card or the security module failed; the value is the "
         "exchange's (-15, -16, -18, -20), the message names the command.",
         {"%s 执行失败", "%s APDU命令执行失败", "%s APDU命令执行失败\r\n",
          "三代社保卡执行APDU命令:%s 失败"}},
        {Id::Other,
         "POWER_OFF_REFUSED",
         std::nullopt,
         {"cardPowerOff"},
         "The reader refused the power-off; the value is the reason byte it gave (1 to 255).",
         {}},
        {Id::Other,
         "PROTECTION_WRITE_ANSWERED",
         std::nullopt,
         {"card44WritePro"},
         "The reader answered the protection write with data; the value is their count.",
         {}},
        {Id::Other,
         "OPEN_FAILED",
         std::nullopt,
         {"open"},
         "Opening the reader failed with another USB library error; the value is that error.",
         {"打开端口失败"}},
    };
    return rows;
}

const std::vector<ActionTexts> &actionTable() {
    static const std::vector<ActionTexts> rows{
        {"open", "", "打开端口失败", "打开端口成功"},
        {"beep", "", "蜂鸣器调用失败", "蜂鸣器调用成功"},
        {"close", "", "端口关闭失败", "端口关闭成功"},
        {"version", "", "获取版本信息失败", "获取版本信息成功"},
        {"cardClodPowerOn", "", "CPU卡冷复位失败", "CPU卡冷复位成功"},
        {"cardHotPowerOn", "", "CPU卡热复位失败", "CPU卡热复位成功"},
        {"cardPowerOff", "", "CPU卡下电失败", "CPU卡下电成功"},
        {"cardRun", "", "CPU卡执行APDU命令失败", "CPU卡执行APDU命令成功"},
        {"mcardPowerOn", "set", "设置TypeA卡失败", ""},
        {"mcardPowerOn", "request", "请求TypeA卡失败", ""},
        {"mcardPowerOn", "anticollision", "TypeA 防碰撞失败", ""},
        {"mcardPowerOn", "select", "TypeA 选卡失败", ""},
        {"mcardPowerOn", "", "TypeA 上电失败", "TypeA 上电成功"},
        {"mcardRun", "", "非接触CPU卡执行APDU命令失败", "非接触CPU卡执行APDU命令成功"},
        {"openAnt", "", "打开射频天线失败", "打开射频天线成功"},
        {"closeAnt", "", "关闭射频天线失败", "关闭射频天线成功"},
        {"card15693Find", "", "15693卡寻卡失败", "15693卡寻卡成功"},
        {"card15693Read", "", "15693读卡失败", "1593读卡成功"},
        {"card15693Write", "", "1593写卡失败", "1593写卡成功"},
        {"card15693WriteAFI", "", "1593写AFI失败", "1593写AFI成功"},
        {"card15693LockAFI", "", "15693锁AFI失败", "15693锁AFI成功"},
        {"card15693WriteDSFID", "", "1593写DSFID失败", "1593写DSFID成功"},
        {"card15693LockDSFID", "", "15693锁DSFID失败", "15693锁DSFID成功"},
        {"card15693Lock", "", "15693锁定块失败", "15693锁定块成功"},
        {"card15693Info", "", "获取15693卡信息失败", "获取15693卡信息成功"},
        {"readIDCardUID", "", "获取身份证UID失败", "获取身份证UID信息成功"},
        {"readIDCard", "find", kIdFindFailed, ""},
        {"readIDCard", "select", kIdSelectFailed, ""},
        {"readIDCard", "read", kIdReadFailed, ""},
        {"readIDCard", "", "", "获取身份证信息成功"},
        {"readIDCardEX", "find", kIdFindFailed, ""},
        {"readIDCardEX", "select", kIdSelectFailed, ""},
        {"readIDCardEX", "read", kIdReadFailed, ""},
        {"readIDCardEX", "", "", "获取身份证信息成功"},
        {"readBankNO", "", "获取银行卡号失败", "获取银行卡号成功"},
        {"readSci", "", "", "获取社保卡信息成功"},
        {"card44PowerOn", "4442", "4442卡上电失败", "4442卡上电成功"},
        {"card44PowerOn", "4428", "4428卡上电失败", "4428卡上电成功"},
        {"card44PowerOff", "4442", "4442卡下电失败", "4442卡下电成功"},
        {"card44PowerOff", "4428", "4428卡下电失败", "4428卡下电成功"},
        {"card44Read", "4442", "4442卡读卡失败", "4442卡读卡成功"},
        {"card44Read", "4428", "4428卡读卡失败", "4428卡读卡成功"},
        {"card44Write", "4442", "4442卡写卡失败", "4442卡写卡成功"},
        {"card44Write", "4428", "4428卡写卡失败", "4428卡写卡成功"},
        {"card44AuthPIN", "4442", "4442卡认证PIN卡失败", "4442卡认证PIN成功"},
        {"card44AuthPIN", "4428", "4428卡认证PIN失败", "4428卡认证PIN成功"},
        {"card44EditPIN", "4442", "4442卡修改PIN卡失败", "4442卡修改PIN成功"},
        {"card44EditPIN", "4428", "4428卡修改PIN失败", "4428卡修改PIN成功"},
        {"card44AuthNum", "4442", "4442卡获取PIN剩余认证数次失败", "4442卡获取PIN剩余认证数次成功"},
        {"card44AuthNum", "4428", "4428卡获取PIN剩余认证数次失败", "4428卡获取PIN剩余认证数次成功"},
        {"card44ReadePro", "4442", "4442卡读卡失败", "4442卡读卡成功"},
        {"card44ReadePro", "4428", "4428卡读卡失败", "4428卡读卡成功"},
        {"card44WritePro", "4442", "4442卡写卡失败", "4442卡写卡成功"},
        {"card44WritePro", "4428", "4428卡写卡失败", "4428卡写卡成功"},
        {"cardm1Find", "request", "请求M1卡失败", "M1卡寻卡成功"},
        {"cardm1Find", "anticollision", "M1防碰撞失败", "M1卡寻卡成功"},
        {"cardm1Find", "select", "选择M1卡失败", "M1卡寻卡成功"},
        {"cardm1Auth", "", "M1卡PIN认证失败", "M1卡PIN认证成功"},
        {"cardm1Read", "", "M1卡读卡失败", "M1卡读卡成功"},
        {"cardm1Write", "", "M1卡写卡失败", "M1卡写卡成功"},
        {"cardm1NumInit", "", "M1卡初始化值失败", "M1卡初始化值成功"},
        {"cardm1NumAdd", "", "M1卡增值失败", "M1卡增值成功"},
        {"cardm1NumDe", "", "M1卡减值失败", "M1卡减值成功"},
        {"cardm1NumRead", "", "M1卡读值失败", "M1卡读值成功"},
        {"scardSet", "", "设置磁条卡失败", "设置磁条卡成功"},
        {"scardGet", "", "磁条卡读取设置失败", "磁条卡读取设置成功"},
        {"scardRead", "", "磁条卡刷卡失败", "磁条卡刷卡成功"},
    };
    return rows;
}

ActionTexts actionTexts(const QString &action, const char *variant) {
    for (const ActionTexts &t : actionTable())
        if (action == QLatin1String(t.action) && std::strcmp(variant, t.variant) == 0)
            return t;
    return {"", "", "", ""};
}

int code(Id id) {
    return row(id).code.value_or(0);
}

const Row &row(Id id) {
    for (const Row &r : table())
        if (r.id == id)
            return r;
    return table().front();
}

QString message(Id id) {
    const Row &r = row(id);
    return r.zh.size() == 1 ? QString::fromUtf8(r.zh.front()) : QString();
}

namespace {

// A message of the table against a reply's: "%ld", "%d" and "%s" stand
// for whatever the service filled in.
bool messageMatches(const char *pattern, const QString &msg) {
    static const QRegularExpression placeholder(QStringLiteral("%l?d|%s"));
    const QStringList parts = QString::fromUtf8(pattern).split(placeholder);
    if (parts.size() == 1)
        return parts.front() == msg;
    QStringList escaped;
    for (const QString &part : parts)
        escaped << QRegularExpression::escape(part);
    const QRegularExpression expression(QLatin1Char('^') + escaped.join(QLatin1String(".*?")) +
                                            QLatin1Char('$'),
                                        QRegularExpression::DotMatchesEverythingOption);
    return expression.match(msg).hasMatch();
}

bool names(const Row &r, const char *action) {
    for (const char *a : r.actions)
        if (QLatin1String(a) == QLatin1String(action))
            return true;
    return false;
}

} // namespace

const Row *lookup(const QString &action, int success, const QString &msg) {
    const QByteArray act = action.toUtf8();
    std::vector<const Row *> own, every;
    for (const Row &r : table()) {
        if (!r.code || *r.code != success)
            continue;
        if (names(r, act.constData()))
            own.push_back(&r);
        if (names(r, "*"))
            every.push_back(&r);
    }
    auto exact = [&](const Row *r) {
        for (const char *z : r->zh)
            if (QString::fromUtf8(z) == msg)
                return true;
        return false;
    };
    auto patterned = [&](const Row *r) {
        for (const char *z : r->zh)
            if (messageMatches(z, msg))
                return true;
        return false;
    };
    for (const auto &group : {own, every}) {
        for (const auto &test :
             {std::function<bool(const Row *)>(exact), std::function<bool(const Row *)>(patterned)})
            for (const Row *r : group)
                if (test(r))
                    return r;
    }
    if (!own.empty())
        return own.front();
    return every.empty() ? nullptr : every.front();
}

namespace {

// A JSON string literal; the non-ASCII text stays as it is.
QString jsonString(const QString &text) {
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out + QLatin1Char('"');
}

QString jsonList(const std::vector<const char *> &items) {
    QStringList parts;
    for (const char *item : items)
        parts << jsonString(QString::fromUtf8(item));
    return QLatin1Char('[') + parts.join(QLatin1String(", ")) + QLatin1Char(']');
}

// Control characters shown as their escapes; a bar would end the cell.
QString markdownCell(const QString &text) {
    QString out = text;
    out.replace(QLatin1String("\r"), QLatin1String("\\r"));
    out.replace(QLatin1String("\n"), QLatin1String("\\n"));
    out.replace(QLatin1String("|"), QLatin1String("\\|"));
    return out;
}

QString codeText(const Row &r) {
    return r.code ? QString::number(*r.code) : QStringLiteral("varies");
}

const char kBegin[] = "<!-- results:begin -->";
const char kEnd[] = "<!-- results:end -->";

} // namespace

QString markdown() {
    QString out;
    out += QLatin1String("| `success` | Name | Actions | Meaning | `msg` |\n");
    out += QLatin1String("|---|---|---|---|---|\n");
    for (const Row &r : table()) {
        QStringList actions;
        for (const char *a : r.actions)
            actions << (QLatin1String(a) == QLatin1String("*")
                            ? QStringLiteral("every action")
                            : QStringLiteral("`%1`").arg(QLatin1String(a)));
        QStringList texts;
        for (const char *z : r.zh)
            texts << QStringLiteral("\"%1\"").arg(markdownCell(QString::fromUtf8(z)));
        const QString zh = !texts.isEmpty()         ? texts.join(QLatin1String(", "))
                           : r.code && *r.code == 0 ? QStringLiteral("the action's success text")
                                                    : QStringLiteral("the action's failure text");
        out += QStringLiteral("| %1 | `%2` | %3 | %4 | %5 |\n")
                   .arg(codeText(r), QLatin1String(r.name), actions.join(QLatin1String(", ")),
                        markdownCell(QString::fromUtf8(r.en)), zh);
    }
    return out;
}

QString javascript() {
    QString out;
    out += QLatin1String(
        "// Generated from requests/results.cpp by cardsocket-results; do not edit.\n"
        "//\n"
        "// Every failure a reply can carry with a fixed value, with a stable name and\n"
        "// an English sentence beside the service's own Chinese message(s) (the\n"
        "// README lists the results whose value varies as well). A value of\n"
        "// `success` means different things for different actions and messages, so\n"
        "// a result is found by (action, code, message) first, then (action, code),\n"
        "// then (\"*\", code). \"%ld\" and \"%s\" in a message stand for what the\n"
        "// service fills in; an empty list means the action's own failure message.\n"
        "export const RESULTS = [\n");
    for (const Row &r : table()) {
        if (!r.code || *r.code >= 0)
            continue;
        out += QStringLiteral("  { \"name\": %1, \"code\": %2, \"actions\": %3, \"en\": %4, "
                              "\"zh\": %5 },\n")
                   .arg(jsonString(QLatin1String(r.name)), QString::number(*r.code),
                        jsonList(r.actions), jsonString(QString::fromUtf8(r.en)), jsonList(r.zh));
    }
    out += QLatin1String("];\n");
    return out;
}

bool replaceReadmeSection(QString *readme, const QString &section) {
    const int begin = readme->indexOf(QLatin1String(kBegin));
    const int end = readme->indexOf(QLatin1String(kEnd));
    if (begin < 0 || end < begin)
        return false;
    const int from = begin + int(qstrlen(kBegin));
    readme->replace(from, end - from, QLatin1Char('\n') + section);
    return true;
}

} // namespace results
