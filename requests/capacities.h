// How much text each kind of reader answer can fill in a reply, named once
// for the handlers; the frame layouts that decide them live in reader/.
#pragma once

#include <cstddef>

#include "morvekcard.h"

namespace capacity {

// Hex text of `bytes` bytes and its NUL.
constexpr size_t hexText(size_t bytes) {
    return 2 * bytes + 1;
}

// The data of one short reply (UIDs, answers to reset, 15693 data).
constexpr size_t kShortReplyHex = hexText(morvek::kMaxShortData);
// A contact APDU response is passed on as at most 1032 hex characters,
// though the driver receives more.
constexpr size_t kContactResponseBytes = 516;
static_assert(kContactResponseBytes <= morvek::cpu::kMaxResponse,
              "within what the driver receives");
constexpr size_t kContactResponseHex = hexText(kContactResponseBytes);
// A contactless APDU response is passed on as the driver receives it.
constexpr size_t kContactlessResponseHex = hexText(morvek::typea::kMaxReply);
// The identity card's UID.
constexpr size_t kIdCardUidHex = hexText(morvek::identity::kMaxUidBytes);
// Track 2 equivalent data of a bank card: a one-byte length.
constexpr size_t kTrack2Hex = hexText(255);
constexpr size_t kM1BlockHex = hexText(morvekCard::kM1BlockBytes);
// The whole memory of the larger memory card.
constexpr size_t kMemoryHex = hexText(morvekCard::k4428Size);
// One "00" or "01" per protection flag.
constexpr size_t kProtectFlagsText = hexText(morvekCard::kProtectFlags);
// Swipe data come with a one-byte count.
constexpr size_t kSwipeHex = hexText(morvekCard::kMaxSwipeBytes);
// The settings record arrives in the first report of a reply.
constexpr size_t kMagSettings = morvek::kFirstDataBytes;
// The reader's version text, and a NUL.
constexpr size_t kVersionText = 512 + 1;

static_assert(kShortReplyHex == morvekCard::kShortHexCapacity, "one short reply, one size");

} // namespace capacity
