// Every action against a hostile reader: the first input byte picks the
// action, the rest are the reply reports, 32 bytes each.
#include <cstddef>
#include <cstdint>

#include "harness.h"
#include "processor.h"
#include "requests.h"
#include "simreader.h"

static_assert(fuzzing::kTypicalRequestCount == 47, "one typical request per action");

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzzing::processor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    const fuzzing::TypicalRequest &rq = fuzzing::kTypicalRequests[data[0] % 47];
    // Bit 7 of the first byte picks the second memory-card type for the
    // actions that take one.
    QString params = QString::fromLatin1(rq.params);
    if (data[0] & 0x80)
        params.replace(QLatin1String("\"4442\""), QLatin1String("\"4428\""));

    fuzzing::ensureOpen();
    sim::device().setHostileReplies(data + 1, size - 1);
    const QString text = QStringLiteral(R"({"_act":"%1","_tflag":"f"%2%3})")
                             .arg(QLatin1String(rq.act), params.isEmpty() ? "" : ",", params);
    fuzzing::processChecked(QLatin1String(rq.act), text);
    sim::device().clearHostileReplies();
    return 0;
}
