// The primary account number of a chip bank card: payment system
// environment, one of the two payment applications, and the Track 2
// equivalent data (tag 57) of the application's first record.
#include "bankcard.h"

#include <cctype>
#include <cstring>

#include "cpu.h"
#include "hex.h"
#include "link.h"
#include "statuswords.h"
#include "typea.h"

using namespace morvek;

namespace {

constexpr char kSelectPse[] = "00a404000e315041592e5359532e4444463031"; // 1PAY.SYS.DDF01
constexpr char kReadRecord[] = "00b2010c00";                            // record 1, SFI 1
constexpr char kSelectDebit[] = "00a4040008a000000333010101";
constexpr char kSelectCredit[] = "00a4040008a000000333010102";
constexpr char kTrack2Tag[] = "57";
// The card in the contact slot: slot selector 1.
constexpr int kContactSelector = 0x01;
constexpr size_t kResponseSize = 1024;
constexpr int kNotDigit = 1000;

// 1-based position of the first "57" that starts on a byte boundary of the
// hex text; 0 when there is none.  A "57" straddling two bytes is no tag.
int findTrack2Tag(const char *response) {
    for (size_t i = 0; response[i] != '\0' && response[i + 1] != '\0'; i += 2)
        if (response[i] == kTrack2Tag[0] && response[i + 1] == kTrack2Tag[1])
            return int(i) + 1;
    return 0;
}

// Copies the value of the tag found at 1-based position `p`: two length
// characters, then 2 * length characters of value, which must all be there.
long extractValue(const char *response, int p, char *out, size_t capacity) {
    const size_t textLength = std::strlen(response);
    const size_t lengthAt = size_t(p) + 1; // 0-based, after the tag's two characters
    if (lengthAt + 2 > textLength)
        return MORVEK_BANK_FAILED;
    const int hi = chartoint2(response[lengthAt]);
    const int lo = chartoint2(response[lengthAt + 1]);
    if (hi == kNotDigit || lo == kNotDigit)
        return MORVEK_BANK_FAILED;
    const size_t valueAt = lengthAt + 2;
    const size_t valueLength = size_t(16 * hi + lo) * 2;
    if (valueAt + valueLength > textLength || out == nullptr || valueLength + 1 > capacity)
        return MORVEK_BANK_FAILED;
    std::memcpy(out, response + valueAt, valueLength);
    out[valueLength] = '\0';
    return MORVEK_OK;
}

// Results no card gives: a request given up, and a link to the reader that
// failed (pulled out, closed under the service, busy past its bound).
bool passedOn(long rc) {
    return rc == MORVEK_CANCELLED || rc == MORVEK_NOT_OPEN || rc == MORVEK_TRANSFER ||
           rc == MORVEK_BUSY_LIMIT;
}

} // namespace

int strstrTemp(const char *text, const char *pattern) {
    if (text == nullptr || pattern == nullptr || *pattern == '\0')
        return 0;
    const char *hit = std::strstr(text, pattern);
    return hit == nullptr ? 0 : int(hit - text) + 1;
}

int chartoint2(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) ? util_C2I(c) : kNotDigit;
}

namespace morvek::bankcard {

long readCardNumber(ReaderLink &link, char *pszBankCardNo, size_t capacity) {
    char response[kResponseSize] = {};
    char scratch[kShortHexCapacity] = {};

    // A step that gave up because the page cancelled ends the read as
    // cancelled, and a failed link to the reader is told as such: neither
    // says anything about the card. Every other failure is the bank read's own.
    auto failure = [](long rc) { return passedOn(rc) ? rc : long(MORVEK_BANK_FAILED); };

    // The contactless preparation is tried blindly; activation decides.
    const long steps[] = {typea::setTypeA(link), typea::request(link),
                          typea::anticollision(link, scratch, sizeof scratch),
                          typea::select(link, 'A'), typea::activate(link, scratch, sizeof scratch)};
    for (long rc : steps)
        if (rc == MORVEK_CANCELLED)
            return rc;
    const bool contactless = steps[4] == MORVEK_OK;
    long rc = MORVEK_OK;
    if (!contactless &&
        (rc = cpu::coldReset(link, kContactSelector, scratch, sizeof scratch)) != MORVEK_OK)
        return failure(rc);

    auto exchange = [&](const char *apdu) {
        std::memset(response, 0, sizeof response);
        return contactless ? typea::apdu(link, apdu, response, sizeof response)
                           : cpu::apdu(link, kContactSelector, apdu, response, sizeof response);
    };
    // The two paths try the applications in opposite orders.
    const char *first = contactless ? kSelectCredit : kSelectDebit;
    const char *second = contactless ? kSelectDebit : kSelectCredit;

    if ((rc = exchange(kSelectPse)) != 0 || (rc = exchange(kReadRecord)) != 0)
        return failure(rc);
    if ((rc = exchange(first)) != 0 || (rc = exchange(kReadRecord)) != 0)
        return failure(rc);
    int p = findTrack2Tag(response);
    if (p == 0) {
        if ((rc = exchange(second)) != 0 || (rc = exchange(kReadRecord)) != 0)
            return failure(rc);
        if (!endsWithStatus(response, kSwOk) || (p = findTrack2Tag(response)) == 0)
            return MORVEK_BANK_FAILED;
    }
    return extractValue(response, p, pszBankCardNo, capacity);
}

} // namespace morvek::bankcard
