// Request texts from the fuzzer, processed with the virtual reader open and
// holding the demo deck's cards.
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

#include "harness.h"
#include "processor.h"

namespace {

// The action the processor will find in `text` (read the way it reads it),
// and the text to run: a swipe read waits as long as the request asks, which
// with no card swiped would stall the run, so its wait is set to 0.
QString prepare(const QString &text, QString *act) {
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QLatin1Char('"'));
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(quoted.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return text;
    QJsonObject object = doc.object();
    *act = CTextMessageProcessor::jsonText(object.value(QLatin1String("_act")));
    if (*act != QLatin1String("scardRead"))
        return text;
    object.insert(QStringLiteral("outTime"), QStringLiteral("0"));
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzzing::processor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzing::reloadDeck();
    fuzzing::ensureOpen();
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    QString act;
    const QString run = prepare(text, &act);
    fuzzing::processChecked(act, run);
    return 0;
}
