// The magnetic-stripe head: output settings, and the swipe read that waits
// for a person within a time limit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "resultcodes.h"

namespace morvek {

class ReaderLink;

namespace magstripe {

// Results of the swipe read besides 0, -12 and -16.
constexpr int kFailed = MORVEK_SWIPE_FAILED;
constexpr int kTimeOut = MORVEK_SWIPE_TIMEOUT;
constexpr int kNoSwipe = MORVEK_SWIPE_NOT_YET;
constexpr int kSettingsSize = 4;
// Swipe data come with a one-byte count.
constexpr size_t kMaxSwipeBytes = 255;
// The swipe wait's budget counts this much per poll, whatever it sleeps.
constexpr int kPollBudgetMs = 200;

long setSettings(ReaderLink &link, int outType, const unsigned char *settings);
long readSettings(ReaderLink &link, unsigned char *settings, size_t capacity);
// Waits up to `timeout` seconds for a swipe, sleeping `pollMs` between
// polls; the data go to `dataHex` as text.
long readSwipe(ReaderLink &link, unsigned char timeout, int tracks, char *dataHex, size_t capacity,
               int pollMs = kPollBudgetMs);
// The swipe read command, one poll of the wait, and the end of the wait.
int swipeRead(ReaderLink &link, unsigned char timeout, int tracks, unsigned char *count,
              unsigned char *data, size_t capacity);
int pollSwipe(ReaderLink &link, unsigned char *count, unsigned char *data, size_t capacity);
int endWait(ReaderLink &link, unsigned char code);

} // namespace magstripe
} // namespace morvek
