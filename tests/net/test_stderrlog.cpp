// Standard-error lines about pages: what a page sent is printed escaped, and
// a line a page can repeat at will is bounded, with counts of what was left
// out.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringList>

#include "stderrlog.h"

namespace {

TEST(StderrLog, PageTextIsPrintedEscaped) {
    const struct {
        QString in;
        QString out;
    } rows[] = {
        {QStringLiteral("https://a.example"), QStringLiteral("https://a.example")},
        {QStringLiteral("https://a\x1b]0;owned\x07.example"),
         QStringLiteral("https://a\\x1b]0;owned\\x07.example")},
        {QStringLiteral("a\r\nb\tc"), QStringLiteral("a\\x0d\\x0ab\\x09c")},
        {QStringLiteral("del\x7f c1\u0085\u009b"), QStringLiteral("del\\x7f c1\\x85\\x9b")},
        // bidi overrides and line separators reorder or split what is shown
        {QStringLiteral("x\u202egro.live\u2028y"), QStringLiteral("x\\u202egro.live\\u2028y")},
        // a backslash of the page cannot pass for an escape
        {QStringLiteral("\\x1b"), QStringLiteral("\\\\x1b")},
        // letters of other scripts are text, not controls
        {QStringLiteral("https://\u0430pple.org"), QStringLiteral("https://\u0430pple.org")},
    };
    for (const auto &row : rows)
        EXPECT_EQ(stderrlog::printable(row.in), row.out) << qPrintable(row.in.toUtf8().toHex());
}

// 199 000 refusals in 15 s, as a flooding page caused them, with another
// kind of line now and then: a few lines per window of each kind, and counts
// that add up to every line left out.
TEST(StderrLog, AFloodIsBoundedAndCounted) {
    QStringList out;
    stderrlog::Limiter limiter([&](const QString &line) { out << line; });
    const int flood = 199000;
    const qint64 spanMs = 15000;
    int written = 0;
    int otherWritten = 0;
    for (int i = 0; i < flood; ++i) {
        const qint64 now = spanMs * i / flood;
        qint64 due = -1;
        if (limiter.admit(QStringLiteral("too many"), now, &due)) {
            ++written;
            out << QStringLiteral("refused one");
        }
        EXPECT_TRUE(due < 0 || due > now);
        if (i % 20000 == 0 && limiter.admit(QStringLiteral("other"), now, &due)) {
            ++otherWritten;
            out << QStringLiteral("other");
        }
    }
    // The flood's last window is counted once it has passed, without
    // another line to carry it.
    limiter.flush(spanMs + stderrlog::Limiter::kWindowMs);

    const int windows = int(spanMs / stderrlog::Limiter::kWindowMs);
    EXPECT_LE(written, (windows + 1) * stderrlog::Limiter::kBurst);
    EXPECT_EQ(otherWritten, 10) << "one kind's flood silenced another";
    int suppressed = 0;
    int counts = 0;
    static const QRegularExpression count(
        QStringLiteral("^(\\d+) more \"too many\" lines suppressed in the last \\d+ s$"));
    for (const QString &line : out) {
        const auto m = count.match(line);
        if (m.hasMatch()) {
            suppressed += m.captured(1).toInt();
            ++counts;
        }
    }
    EXPECT_EQ(written + suppressed, flood);
    EXPECT_GE(counts, windows);
    EXPECT_LT(out.size(), 50);
}

TEST(StderrLog, QuietLinesAreNeverHeldBack) {
    QStringList out;
    stderrlog::Limiter limiter([&](const QString &line) { out << line; });
    qint64 due = 0;
    for (int i = 0; i < 20; ++i) {
        // one line a second, well under the bound
        EXPECT_TRUE(limiter.admit(QStringLiteral("refused"), i * 1000, &due)) << i;
        EXPECT_EQ(due, -1);
    }
    EXPECT_EQ(limiter.flush(60000), -1);
    EXPECT_TRUE(out.isEmpty()) << qPrintable(out.join('\n'));
}

} // namespace
