// Renders the table of reply results into the README and web/results.js, or
// checks that both still show the table.
//
//   cardsocket-results --write SOURCE_DIR    rewrites both views
//   cardsocket-results --check SOURCE_DIR    exit 1 when either differs
#include <QFile>
#include <QString>

#include <cstdio>
#include <cstring>

#include "results.h"

namespace {

// Reads the whole file as UTF-8 into *text and returns false only when the file cannot be opened,
// in which case *text is left untouched.
bool readFile(const QString &path, QString *text) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *text = QString::fromUtf8(file.readAll());
    return true;
}

// Truncates the file and rewrites it; succeeds only when the open works and every UTF-8 byte is
// written, so a short write also counts as failure.
bool writeFile(const QString &path, const QString &text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(text.toUtf8()) == text.toUtf8().size();
}

} // namespace

// Exit codes: 0 when the views were written or already match, 1 when --check finds a stale view,
// and 2 for usage, read, marker or write errors.
int main(int argc, char **argv) {
    if (argc != 3 ||
        (std::strcmp(argv[1], "--write") != 0 && std::strcmp(argv[1], "--check") != 0)) {
        std::fprintf(stderr, "usage: cardsocket-results --write|--check SOURCE_DIR\n");
        return 2;
    }
    const bool write = std::strcmp(argv[1], "--write") == 0;
    const QString root = QString::fromLocal8Bit(argv[2]);
    const QString readmePath = root + QLatin1String("/README.md");
    const QString jsPath = root + QLatin1String("/web/results.js");

    QString readme;
    if (!readFile(readmePath, &readme)) {
        std::fprintf(stderr, "cardsocket-results: cannot read %s\n", qPrintable(readmePath));
        return 2;
    }
    // The README is patched in a copy so that --check can compare it with the text read from disk.
    QString wantedReadme = readme;
    if (!results::replaceReadmeSection(&wantedReadme, results::markdown())) {
        std::fprintf(stderr, "cardsocket-results: %s has no results markers\n",
                     qPrintable(readmePath));
        return 2;
    }
    const QString wantedJs = results::javascript();

    if (write) {
        // The README is written first, so if writing the JS then fails, the README has already
        // changed.
        if (!writeFile(readmePath, wantedReadme) || !writeFile(jsPath, wantedJs)) {
            std::fprintf(stderr, "cardsocket-results: cannot write the views\n");
            return 2;
        }
        return 0;
    }
    QString js;
    const bool readmeSame = readme == wantedReadme;
    // A missing or unreadable results.js counts as differing, not as an error.
    const bool jsSame = readFile(jsPath, &js) && js == wantedJs;
    if (readmeSame && jsSame)
        return 0;
    // " and " appears only when both files differ; a stale README alone gives "README.md no longer
    // show…".
    std::fprintf(stderr,
                 "cardsocket-results: %s%s%s no longer show the table in requests/results.cpp.\n"
                 "Regenerate them with:\n  cardsocket-results --write %s\n"
                 "(built as tools/results/cardsocket-results in the build directory)\n",
                 readmeSame ? "" : "README.md", readmeSame || jsSame ? "" : " and ",
                 jsSame ? "" : "web/results.js", qPrintable(root));
    return 1;
}
