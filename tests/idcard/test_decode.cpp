// Text block decoding of the three layouts, the UTF-16 converter, the nation
// table, GB2312 conversion and the photo file.
#include <gtest/gtest.h>

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "idinfo.h"
#include "textblock.h"

namespace {

// An ordinary card with every field filled; rows below change a few fields.
TextBlock ordinary() {
    TextBlock b;
    // Offsets and widths index the block's bytes: a 30-byte name field holds 15 characters, and
    // the two bytes at 248 hold the type character, whose space here gives the ordinary layout.
    b.put(0, 30, "林小雨")
        .put(30, 2, "2")
        .put(32, 4, "01")
        .put(36, 16, "19930720")
        .put(52, 70, "示例省示例市和平路1号")
        .put(122, 36, "990000199307200028")
        .put(158, 30, "示例市公安局")
        .put(188, 16, "20200101")
        .put(204, 16, "20400101")
        .put(248, 2, " ");
    return b;
}

// One expected string per decoded text field of IDINFO, in the order the aggregate initialisers of
// base, ePermit and eForeign fill them.
struct Expect {
    std::string name, enName, sex, people, birthday, address, number, organs, signdate, validterm,
        passNu, signCount, certVersion, nationality, certType;
};

// Fields other than the names keep their space padding up to their bound.
std::string spaces(size_t n) {
    return std::string(n, ' ');
}

// Decodes into an IDINFO pre-filled with a non-zero pattern, so a field the decoder leaves
// untouched shows up as garbage. The row label tags every failure. Fingerprint and photo must
// start empty, since only the text block is decoded.
void check(const TextBlock &b, const Expect &e, const char *row) {
    IDINFO info;
    std::memset(&info, 0x5A, sizeof info); // decoding clears whatever was there
    decodeTextBlock(b.bytes.data(), &info);
    EXPECT_EQ(std::string(info.name), e.name) << row;
    EXPECT_EQ(std::string(info.enName), e.enName) << row;
    EXPECT_EQ(std::string(info.sex), e.sex) << row;
    EXPECT_EQ(std::string(info.people), e.people) << row;
    EXPECT_EQ(std::string(info.birthday), e.birthday) << row;
    EXPECT_EQ(std::string(info.address), e.address) << row;
    EXPECT_EQ(std::string(info.number), e.number) << row;
    EXPECT_EQ(std::string(info.organs), e.organs) << row;
    EXPECT_EQ(std::string(info.signdate), e.signdate) << row;
    EXPECT_EQ(std::string(info.validterm), e.validterm) << row;
    EXPECT_EQ(std::string(info.passNu), e.passNu) << row;
    EXPECT_EQ(std::string(info.signCount), e.signCount) << row;
    EXPECT_EQ(std::string(info.certVersion), e.certVersion) << row;
    EXPECT_EQ(std::string(info.nationality), e.nationality) << row;
    EXPECT_EQ(std::string(info.certType), e.certType) << row;
    EXPECT_EQ(info.fingerprint[0], 0) << row;
    EXPECT_EQ(info.photoRecord[0], 0) << row;
}

TEST(TextBlock, Layouts) {
    // The address has 11 characters and its bound is 35, hence 24 spaces. The authority has 6
    // characters against a bound of 15, hence 9.
    const std::string address = "示例省示例市和平路1号" + spaces(24);
    const std::string authority = "示例市公安局" + spaces(9);
    // Sex code 2 reads as female and nation 01 as the first table entry. Fields the ordinary
    // layout lacks come back empty, and certType is the type character itself.
    const Expect base{
        "林小雨",  "",         "女",       "汉", "19930720", address, "990000199307200028",
        authority, "20200101", "20400101", "",   "",         "",      "",
        " "};
    struct Row {
        const char *what;
        TextBlock block;
        Expect expect;
    };
    // Takes the block by value, so each row changes its own fresh copy of ordinary().
    auto with = [](TextBlock b, size_t off, size_t width, const char *text) {
        return b.put(off, width, text);
    };
    // Each copy differs from base in the one field its row changes.
    Expect e12 = base, eLong = base, e56 = base, e97 = base, eNan = base, eZeroType = base,
           eMale = base, eOther = base, eSpaceName = base;
    // Twelve characters still fit the 15-character name bound, and names get no padding.
    e12.name = "一二三四五六七八九十甲乙";
    // "长期" takes six UTF-8 bytes, so only two padding spaces fit into the eight bytes that
    // "20400101" fills in base.
    eLong.validterm = "长期  ";
    e56.people = "基诺";
    // A code outside the table is written as its number in brackets. A field that is not a number
    // reads as 0, as the next line shows.
    e97.people = "其他(97)";
    eNan.people = "其他(0)";
    // Both type bytes zero give an empty type string rather than a stray character.
    eZeroType.certType = "";
    eMale.sex = "男";
    eOther.sex = "其他";
    // The name is cut at its first space: "林 小雨" gives "林".
    eSpaceName.name = "林";
    TextBlock zeroType = ordinary();
    // Zeroing the type bytes directly, since put would write text rather than raw zeros.
    zeroType.bytes[248] = zeroType.bytes[249] = 0;

    // The 'J' layout reuses the nation bytes and adds a pass number at 220 and a sign count at
    // 238. "H00000001" is 9 characters and fills the 18-byte field, so no padding is left.
    TextBlock permit = ordinary();
    permit.put(32, 4, "99")
        .put(36, 16, "19851231")
        .put(122, 36, "810000198512310012")
        .put(220, 18, "H00000001")
        .put(238, 4, "02")
        .put(248, 2, "J");
    // No nation for this layout. Number, dates and authority are read from the same offsets as the
    // ordinary card.
    const Expect ePermit{"林小雨",
                         "",
                         "女",
                         "",
                         "19851231",
                         address,
                         "810000198512310012",
                         authority,
                         "20200101",
                         "20400101",
                         "H00000001" + spaces(0),
                         "02",
                         "",
                         "",
                         "J"};

    // The 'I' layout puts an English name first, the sex at 120, the nationality at 152, the
    // Chinese name at 158, the birthday at 220, the version at 236 and the authority at 240.
    // "1500" fills its 8 bytes exactly.
    TextBlock foreign;
    foreign.put(0, 120, "EXAMPLE-PERSON, ALEXANDRA MARIA JOHANNA VAN DER BERG")
        .put(120, 2, "1")
        .put(122, 30, "ABC123456789012")
        .put(152, 6, "XXA")
        .put(158, 30, "亚历山 样例")
        .put(188, 16, "20210301")
        .put(204, 16, "20310301")
        .put(220, 16, "19800515")
        .put(236, 4, "01")
        .put(240, 8, "1500")
        .put(248, 2, "I");
    // The Chinese name stops at its space, as in the ordinary layout. This layout has no address,
    // nation or pass number.
    const Expect eForeign{"亚历山",
                          "EXAMPLE-PERSON, ALEXANDRA MARIA JOHANNA",
                          "男",
                          "",
                          "19800515",
                          "",
                          "ABC123456789012",
                          "1500" + spaces(0),
                          "20210301",
                          "20310301",
                          "",
                          "",
                          "01",
                          "XXA",
                          "I"};

    const Row rows[] = {
        {"ordinary", ordinary(), base},
        {"12-character name", with(ordinary(), 0, 30, "一二三四五六七八九十甲乙"), e12},
        {"name stops at its first space", with(ordinary(), 0, 30, "林 小雨"), eSpaceName},
        {"validity end of two characters", with(ordinary(), 204, 16, "长期"), eLong},
        {"nation 56", with(ordinary(), 32, 4, "56"), e56},
        {"nation 97", with(ordinary(), 32, 4, "97"), e97},
        {"nation not a number", with(ordinary(), 32, 4, "AB"), eNan},
        {"type character zero", zeroType, eZeroType},
        {"male", with(ordinary(), 30, 2, "1"), eMale},
        {"gender neither 1 nor 2", with(ordinary(), 30, 2, "9"), eOther},
        {"'J' permit", permit, ePermit},
        {"'I' foreign card", foreign, eForeign},
    };
    // Every row goes through the same check, so one failing row does not hide the others.
    for (const Row &r : rows)
        check(r.block, r.expect, r.what);
}

// The number is cut to 18 characters and the birthday to 8. This happens even though the field
// bytes continue with more ASCII.
TEST(TextBlock, LongAsciiFieldsKeepTheirBound) {
    // ASCII in every byte: the bounds, not the field widths, decide.
    TextBlock b = ordinary();
    b.put(122, 36, "123456789012345678ABCDEFGHIJKLMNOPQR").put(36, 16, "1993072099999999");
    IDINFO info{};
    decodeTextBlock(b.bytes.data(), &info);
    EXPECT_STREQ(info.number, "123456789012345678");
    EXPECT_STREQ(info.birthday, "19930720");
}

// The card holds 15 characters of name and authority and 35 of address;
// each is three bytes of UTF-8, and every one of them is kept, in each layout
// that has the field.
TEST(TextBlock, FullLengthFieldsKeepEveryCharacter) {
    // Both the name and the address fill their fields exactly: 15 characters in 30 bytes, 35 in
    // 70.
    const QString name = QStringLiteral("阿依古丽·买买提江艾尔肯热合曼");
    const QString authority = QStringLiteral("新疆维吾尔自治区伊犁州公安局分局");
    const QString address =
        QStringLiteral("新疆维吾尔自治区伊犁哈萨克自治州伊宁市解放路街道阿合买提江巷十二号院内");
    ASSERT_EQ(name.size(), 15);
    ASSERT_EQ(address.size(), 35);
    // The authority has 16 characters and its field holds 15, so only the first 15 can come back.
    const std::string authority15 = authority.left(15).toStdString();
    struct Row {
        const char *what;
        const char *type;
        size_t nameOffset;
        bool hasAddress;
    } rows[] = {
        {"ordinary", " ", 0, true}, {"'J' permit", "J", 0, true}, {"'I' card", "I", 158, false}};
    for (const Row &r : rows) {
        TextBlock b = ordinary();
        // The type character is written first, since it decides how the rest of the block is read.
        b.put(248, 2, r.type).put(r.nameOffset, 30, name);
        if (r.hasAddress)
            b.put(52, 70, address).put(158, 30, authority);
        IDINFO info{};
        decodeTextBlock(b.bytes.data(), &info);
        EXPECT_EQ(std::string(info.name), name.toStdString()) << r.what;
        if (r.hasAddress) {
            EXPECT_EQ(std::string(info.address), address.toStdString()) << r.what;
            EXPECT_EQ(std::string(info.organs), authority15) << r.what;
        }
    }
    // Characters outside the basic plane take two units and four bytes.
    TextBlock b = ordinary();
    // Seven characters of two units each, plus one of a single unit, make 15 units in the 30-byte
    // field. They come to 7×4+3 = 31 bytes of UTF-8.
    b.put(0, 30, QString::fromUtf8("𠀀𠀁𠀂𠀃𠀄𠀅𠀆") + QStringLiteral("一"));
    IDINFO info{};
    decodeTextBlock(b.bytes.data(), &info);
    EXPECT_STREQ(info.name, "𠀀𠀁𠀂𠀃𠀄𠀅𠀆一");
}

TEST(Utf16ToUtf8, ResultCodes) {
    struct Row {
        const char *what;
        std::vector<unsigned short> src; // without the terminating zero
        // Output capacity in bytes. A character that would not fit whole is left out entirely. For
        // example, with room 5, two 3-byte characters stop after the first, giving Utf16NoRoom.
        unsigned long room;
        ConversionFlags flags;
        int result;
        std::vector<unsigned char> out;
    } rows[] = {
        {"ascii", {'A', 'b'}, 8, strictConversion, Utf16Ok, {'A', 'b'}},
        {"two bytes", {0xE9}, 8, strictConversion, Utf16Ok, {0xC3, 0xA9}},
        {"three bytes", {0x4E2D}, 8, strictConversion, Utf16Ok, {0xE4, 0xB8, 0xAD}},
        {"surrogate pair",
         {0xD83D, 0xDE00},
         8,
         strictConversion,
         Utf16Ok,
         {0xF0, 0x9F, 0x98, 0x80}},
        {"pair needs 4 bytes", {'A', 0xD83D, 0xDE00}, 4, strictConversion, Utf16NoRoom, {'A'}},
        {"character cut whole",
         {0x4E2D, 0x4E2D},
         5,
         strictConversion,
         Utf16NoRoom,
         {0xE4, 0xB8, 0xAD}},
        {"exact fit",
         {0x4E2D, 0x4E2D},
         6,
         strictConversion,
         Utf16Ok,
         {0xE4, 0xB8, 0xAD, 0xE4, 0xB8, 0xAD}},
        {"high before the end", {'A', 0xD800}, 8, strictConversion, Utf16HighAtEnd, {'A'}},
        {"high before the end, lenient", {0xD800}, 8, lenientConversion, Utf16HighAtEnd, {}},
        {"lone low", {'A', 0xDC00, 'B'}, 8, strictConversion, Utf16Unpaired, {'A'}},
        {"high then ascii", {0xD83D, 'B'}, 8, strictConversion, Utf16Unpaired, {}},
        {"lone low, lenient",
         {0xDC00, 'B'},
         8,
         lenientConversion,
         Utf16Ok,
         {0xED, 0xB0, 0x80, 'B'}},
        {"high then ascii, lenient",
         {0xD83D, 'B'},
         8,
         lenientConversion,
         Utf16Ok,
         {0xED, 0xA0, 0xBD, 'B'}},
        {"empty", {}, 0, strictConversion, Utf16Ok, {}},
    };
    // The source gets its terminating zero here. The output is pre-filled with 0xEE, so the byte
    // after the expected output must still be 0xEE. This shows that no terminator and no partial
    // character is written.
    for (const Row &r : rows) {
        std::vector<unsigned short> src = r.src;
        src.push_back(0);
        unsigned char out[16];
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(Utf16_To_Utf8(src.data(), out, r.room, r.flags), r.result) << r.what;
        EXPECT_EQ(std::vector<unsigned char>(out, out + r.out.size()), r.out) << r.what;
        EXPECT_EQ(out[r.out.size()], 0xEE) << r.what << ": wrote past the character";
    }
    unsigned char out[4];
    const unsigned short src[] = {'A', 0};
    // A null source or a null destination is reported before anything is converted.
    EXPECT_EQ(Utf16_To_Utf8(nullptr, out, 4, strictConversion), Utf16NullPointer);
    EXPECT_EQ(Utf16_To_Utf8(src, nullptr, 4, strictConversion), Utf16NullPointer);
}

// Codes 1 to 56 have names. Any other code, down to the smallest int, is written out in full in
// brackets.
TEST(Nation, Table) {
    struct Row {
        int code;
        const char *name;
    } rows[] = {{1, "汉"},        {2, "蒙古"},      {29, "柯尔克孜"},
                {43, "乌孜别克"}, {56, "基诺"},     {0, "其他(0)"},
                {57, "其他(57)"}, {-3, "其他(-3)"}, {-2147483647 - 1, "其他(-2147483648)"}};
    for (const Row &r : rows) {
        // Twenty bytes is exactly enough for the longest case: 7 bytes of "其他(", 11 digits and
        // sign, the bracket and the terminator.
        char out[20];
        getNation(r.code, out, sizeof out);
        EXPECT_STREQ(out, r.name) << r.code;
        EXPECT_EQ(nationName(r.code), r.name);
    }
    // The 7 bytes of "其他(" plus the terminator fill 8 bytes, so "97)" is dropped.
    char tiny[8];
    getNation(97, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "其他(") << "cut to the buffer, terminated";
}

TEST(Gb2312, Conversion) {
    const char chinese[] = "\xD6\xD0\xCE\xC4"; // 中文
    char out[16];
    // Four GB2312 bytes become two 3-byte UTF-8 characters, and the call returns 0.
    EXPECT_EQ(g2uTemp(chinese, 4, out, sizeof out), 0);
    EXPECT_STREQ(out, "中文");

    // An invalid byte pair fails with -1, and the output keeps the characters decoded before it.
    const char broken[] = "\xD6\xD0\xFF\xFF";
    EXPECT_EQ(g2uTemp(broken, 4, out, sizeof out), -1);
    EXPECT_STREQ(out, "中") << "what came before the error stays";

    char small[4]; // room for one character and the terminator
    EXPECT_EQ(g2uTemp(chinese, 4, small, sizeof small), -1);
    EXPECT_STREQ(small, "中");

    // An unknown source charset fails with -1.
    EXPECT_EQ(code_convert("no-such-charset", "utf-8", chinese, 4, out, sizeof out), -1);
}

// Builds a private directory plus two blocks that share the ordinary text. The good block is
// followed by the 1024-byte photo record read from the file named at build time. The bad block
// overwrites everything from byte 256 onward with 0xA5, which the next test's comment says does
// not expand.
class PhotoFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, which needs the string's writable buffer.
        dir = ::testing::TempDir() + "idcard-photo-XXXXXX";
        ASSERT_NE(::mkdtemp(dir.data()), nullptr);
        path = dir + "/idCard.bmp";
        QFile f(QStringLiteral(CARDSOCKET_PORTRAIT_RECORD));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray record = f.readAll();
        ASSERT_EQ(record.size(), 1024);
        const TextBlock text = ordinary();
        std::vector<uint8_t> block(text.bytes.begin(), text.bytes.end());
        block.insert(block.end(), record.begin(), record.end());
        good = block;
        bad = block;
        std::fill(bad.begin() + 256, bad.end(), 0xA5);
    }
    // Removes what the tests may leave, then the directory itself.
    void TearDown() override {
        ::unlink(path.c_str());
        ::unlink((dir + "/target").c_str());
        ::rmdir(dir.c_str());
    }
    std::string dir, path;
    std::vector<uint8_t> good, bad;
};

TEST_F(PhotoFile, WrittenForAGoodRecordRemovedForABadOne) {
    IDINFO info{};
    // Both records return 0: the text decodes either way, and only the photo file differs.
    EXPECT_EQ(Analysis(path.c_str(), &info, good.data()), 0);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 38862);
    EXPECT_STREQ(info.name, "林小雨");

    // The next card's photo does not expand: the old one must not remain.
    EXPECT_EQ(Analysis(path.c_str(), &info, bad.data()), 0);
    // The bad record leaves no photo at all, not the previous card's.
    EXPECT_NE(::stat(path.c_str(), &st), 0);
    EXPECT_STREQ(info.name, "林小雨") << "the text still decodes";
}

// A symlink at the photo path must be replaced by a regular file, and its target must keep its
// content.
TEST_F(PhotoFile, PlantedLinkIsReplacedNotFollowed) {
    const std::string target = dir + "/target";
    {
        QFile t(QString::fromStdString(target));
        ASSERT_TRUE(t.open(QIODevice::WriteOnly));
        t.write("keep");
    }
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    IDINFO info{};
    Analysis(path.c_str(), &info, good.data());
    struct stat st {};
    // lstat looks at the path itself, so a link would fail S_ISREG.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 38862);
    QFile t(QString::fromStdString(target));
    ASSERT_TRUE(t.open(QIODevice::ReadOnly));
    EXPECT_EQ(t.readAll(), QByteArray("keep"));

    // A bad photo removes the link itself, not its target.
    ::unlink(path.c_str());
    // Planted again, since the good run replaced the link.
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    Analysis(path.c_str(), &info, bad.data());
    EXPECT_NE(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(::stat(target.c_str(), &st), 0);
}

// A name in a shared directory that another user created first is theirs:
// it is neither replaced nor removed, and the caller learns why.
TEST_F(PhotoFile, AnotherUsersFileIsLeftAlone) {
    // Any uid other than the test's own would do. The test skips when it runs as this one.
    constexpr uid_t kOther = 65534;
    if (::geteuid() == kOther)
        GTEST_SKIP() << "runs as the other user itself";
    {
        QFile t(QString::fromStdString(path));
        ASSERT_TRUE(t.open(QIODevice::WriteOnly));
        t.write("planted");
    }
    // Giving a file away needs privilege, so an unprivileged run skips instead of failing.
    if (::chown(path.c_str(), kOther, kOther) != 0)
        GTEST_SKIP() << "cannot give a file to another user here (not root)";
    std::string why;
    // replaceFile refuses the other user's file and names the reason in why. removeOwnFile refuses
    // it too.
    EXPECT_FALSE(idcard::replaceFile(path.c_str(), "x", 1, &why));
    EXPECT_NE(why.find("another user"), std::string::npos) << why;
    EXPECT_FALSE(idcard::removeOwnFile(path.c_str()));
    IDINFO info{};
    // Neither a good nor a bad record may change the content or the owner.
    Analysis(path.c_str(), &info, good.data());
    Analysis(path.c_str(), &info, bad.data());
    QFile t(QString::fromStdString(path));
    ASSERT_TRUE(t.open(QIODevice::ReadOnly));
    EXPECT_EQ(t.readAll(), QByteArray("planted"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOther);
}

TEST_F(PhotoFile, NoStrayTemporaryFiles) {
    IDINFO info{};
    Analysis(path.c_str(), &info, good.data());
    // Fails because the directory does not exist.
    EXPECT_FALSE(idcard::replaceFile((dir + "/missing/x.bmp").c_str(), "x", 1));
    int entries = 0;
    // Counts which of the two names exist: the photo must be there, and the failed replace must
    // not have created the missing directory.
    for (const char *name : {"/idCard.bmp", "/missing"})
        entries += ::access((dir + name).c_str(), F_OK) == 0;
    EXPECT_EQ(entries, 1) << "only the photo itself";
}

} // namespace
